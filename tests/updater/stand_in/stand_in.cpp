// A stand-in for one of the system's programs in updater tests. It notes each start in the
// file named by TAV_STAND_IN_LOG ("<name> started in <folder>"), and with --wait it keeps
// running until a signal ends it (--ignore-term: SIGTERM does not). --ready=FILE is written once
// it is set up, so a test never signals it too early.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

int main(int argc, char** argv)
{
    bool wait = false;
    std::string ready;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--wait") == 0)
            wait = true;
        else if (std::strcmp(argv[i], "--ignore-term") == 0)
            std::signal(SIGTERM, SIG_IGN);
        else if (std::strncmp(argv[i], "--ready=", 8) == 0)
            ready = argv[i] + 8;
    }
    if (const char* log = std::getenv("TAV_STAND_IN_LOG"); log && *log) {
        char folder[4096] = "?";
        if (!::getcwd(folder, sizeof folder))
            std::strcpy(folder, "?");
        const char* name = std::strrchr(argv[0], '/');
        if (FILE* file = std::fopen(log, "a")) {
            std::fprintf(file, "%s started in %s\n", name ? name + 1 : argv[0], folder);
            std::fclose(file);
        }
    }
    if (!ready.empty()) {
        std::string partial = ready + ".partial";
        if (FILE* file = std::fopen(partial.c_str(), "w")) {
            std::fclose(file);
            std::rename(partial.c_str(), ready.c_str());
        }
    }
    while (wait)
        ::pause();
    return 0;
}
