#include "scripting/background_command.h"

#include "foundation/message_hub.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/wait.h>

namespace tavrel {

namespace {

// The workers' way to the log. Exit destroys the holder (a function-local static made after the
// log hub, so destroyed before it): from then on no worker logs, and none is logging once the
// destructor has taken the mutex.
struct Outlet {
    std::mutex mutex;
    bool closed = false;

    void log(const std::string& text, LogLevel level)
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (!closed)
            tavrel::log(text, level);
    }
};

struct OutletHolder {
    std::shared_ptr<Outlet> outlet = std::make_shared<Outlet>();
    ~OutletHolder()
    {
        std::lock_guard<std::mutex> guard(outlet->mutex);
        outlet->closed = true;
    }
};

std::shared_ptr<Outlet> outlet()
{
    static OutletHolder holder;
    return holder.outlet;
}

// The shell's way of reporting how a command ended: its exit code, or 128 + the signal.
int exitCode(int status)
{
    if (status == -1)
        return -1;
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

void runCommand(const std::string& command, Outlet& out)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return;
    char chunk[128];
    while (std::fgets(chunk, sizeof chunk, pipe))
        out.log(chunk, LogLevel::Notice);
    if (std::ferror(pipe)) {
        ::pclose(pipe);
        out.log("Error: Failed to read the pipe to the end.", LogLevel::Warning);
        return;
    }
    const int status = ::pclose(pipe);
    out.log("\nProcess returned: " + std::to_string(exitCode(status)), LogLevel::Info);
}

} // namespace

void runInBackground(std::string command)
{
    std::thread([command = std::move(command), out = outlet()] {
        try {
            runCommand(command, *out);
        } catch (...) {
            // Nothing of it may end the program: the output lines already logged say enough.
        }
    }).detach();
}

} // namespace tavrel
