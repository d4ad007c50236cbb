/*
 * Moves threads into a namespace through the file that ip netns add leaves in /run/netns, leaving
 * the other threads on the host.
 */
#include "tests/support/netns_thread.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace tavrel::test {

std::string enterNetNamespace(const std::string& name)
{
    const std::string path = "/run/netns/" + name;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "open " + path + ": " + std::strerror(errno);
    int result = ::setns(fd, CLONE_NEWNET);
    // Saved before close, which may change errno.
    int error = errno;
    ::close(fd);
    if (result != 0)
        return "setns " + path + ": " + std::strerror(error);
    return {};
}

std::string runInNetNamespace(const std::string& name, const std::function<void()>& body)
{
    std::string error;
    // The thread never leaves the namespace; it ends at join, and an exception escaping body calls
    // std::terminate.
    std::thread thread([&] {
        error = enterNetNamespace(name);
        if (error.empty())
            body();
    });
    thread.join();
    return error;
}

} // namespace tavrel::test
