#include "scripting/background_command.h"

#include "foundation/message_hub.h"
#include "model/detached_workers.h"

#include <cstdio>
#include <string>

#include <sys/wait.h>

namespace tavrel {

namespace {

// The shell's way of reporting how a command ended: its exit code, or 128 + the signal.
int exitCode(int status)
{
    if (status == -1)
        return -1;
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

void runCommand(const std::string& command)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return;
    char chunk[128];
    while (std::fgets(chunk, sizeof chunk, pipe)) {
        // The line's own end is not part of its text.
        std::string line(chunk);
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        log(std::move(line), LogLevel::Notice);
    }
    if (std::ferror(pipe)) {
        ::pclose(pipe);
        log("Error: Failed to read the pipe to the end.", LogLevel::Warning);
        return;
    }
    const int status = ::pclose(pipe);
    logLines({"", "Process returned: " + std::to_string(exitCode(status))}, LogLevel::Info);
}

} // namespace

void runInBackground(std::string command)
{
    startDetachedWorker([command = std::move(command)] { runCommand(command); });
}

} // namespace tavrel
