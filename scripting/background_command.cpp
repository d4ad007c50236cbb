/*
 * Runs a shell command on a detached worker and copies its output into the log. runInBackground
 * moves the command into the worker. runCommand starts /bin/sh -c with inherited input and
 * captured output, reads the pipe to its end, waits for the child, and then reports the exit code
 * in the shell's form.
 */
#include "scripting/background_command.h"

#include "foundation/message_hub.h"
#include "model/detached_workers.h"
#include "platform/process.h"

#include <cstdio>
#include <string>

#include <unistd.h>

namespace tavrel {

namespace {

// The shell's way of reporting how a command ended: its exit code, or 128 + the signal.
int exitCode(const platform::ProcessHandle& child)
{
    // Example: a child killed by signal 9 reports 137, and one that exited with status 2 reports
    // 2.
    if (child.exitSignal() != 0)
        return 128 + child.exitSignal();
    return child.exitStatus();
}

void runCommand(const std::string& command)
{
    platform::SpawnOptions options;
    options.inheritInput = true;
    options.captureOutput = true;
    platform::ProcessHandle child = platform::ProcessHandle::start({"/bin/sh", "-c", command}, options);
    if (!child.valid())
        return;
    const int fd = child.takeOutput();
    FILE* pipe = ::fdopen(fd, "r");
    // If the descriptor cannot be wrapped in a FILE, it is closed and the child is still waited
    // for before returning.
    if (!pipe) {
        ::close(fd);
        child.waitForExit(-1);
        return;
    }
    char chunk[128];
    // fgets reads at most 127 characters at a time, so a longer line reaches the log as several
    // entries.
    while (std::fgets(chunk, sizeof chunk, pipe)) {
        // The line's own end is not part of its text.
        std::string line(chunk);
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        // A carriage return before the line feed is also dropped, so CRLF output is logged without
        // it.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        log(std::move(line), LogLevel::Notice);
    }
    const bool readFailed = std::ferror(pipe);
    std::fclose(pipe);
    // The child is waited for only after the pipe is closed. A read error logs a warning and skips
    // the exit report.
    child.waitForExit(-1);
    if (readFailed) {
        log("Error: Failed to read the pipe to the end.", LogLevel::Warning);
        return;
    }
    logLines({"", "Process returned: " + std::to_string(exitCode(child))}, LogLevel::Info);
}

} // namespace

void runInBackground(std::string command)
{
    startDetachedWorker([command = std::move(command)] { runCommand(command); });
}

} // namespace tavrel
