#include "platform/termination_signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace tavrel::platform {

namespace {

std::atomic<int> writeEnd{-1};

void onSignal(int signal)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    const int fd = writeEnd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        // A full pipe already holds a pending request; nothing is lost by dropping this one.
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

int watchTerminationSignals()
{
    static std::once_flag once;
    static int readEnd = -1;
    std::call_once(once, [] {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        readEnd = fds[0];
        writeEnd.store(fds[1]);
        struct sigaction action {};
        action.sa_handler = &onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
    });
    return readEnd;
}

int takeTerminationSignal(int fd)
{
    unsigned char byte = 0;
    for (;;) {
        const ssize_t n = ::read(fd, &byte, 1);
        if (n == 1)
            return byte;
        if (n < 0 && errno == EINTR)
            continue;
        return 0;
    }
}

} // namespace tavrel::platform
