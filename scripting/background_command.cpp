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
    while (std::fgets(chunk, sizeof chunk, pipe))
        log(chunk, LogLevel::Notice);
    if (std::ferror(pipe)) {
        ::pclose(pipe);
        log("Error: Failed to read the pipe to the end.", LogLevel::Warning);
        return;
    }
    const int status = ::pclose(pipe);
    log("\nProcess returned: " + std::to_string(exitCode(status)), LogLevel::Info);
}

} // namespace

void runInBackground(std::string command)
{
    startDetachedWorker([command = std::move(command)] { runCommand(command); });
}

} // namespace tavrel
