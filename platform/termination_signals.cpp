#include "platform/termination_signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>

namespace tavrel::platform {

namespace {

std::atomic<int> writeEnd{-1};
// Lock-free, so the handler may touch them.
std::atomic<int> lastSignal{0};
std::atomic<bool> taken{false};
std::atomic<long long> graceMilliseconds{0};
sem_t delivered; // posted by the handler (sem_post is async-signal-safe) for the watchdog

void onSignal(int signal)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    const int fd = writeEnd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        // A full pipe already holds a pending request; nothing is lost by dropping this one.
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    lastSignal.store(signal);
    ::sem_post(&delivered);
    errno = savedErrno;
}

// Waits for the first delivered signal; when the loop has not taken it within the grace, the
// process ends by the signal as it would have without a handler.
void watchdog()
{
    while (::sem_wait(&delivered) != 0) {
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMilliseconds.load());
    while (!taken.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (taken.load())
        return; // closing by itself
    const int signal = lastSignal.load();
    std::fprintf(stderr, "%s: signal %d not taken within %lld ms, the program is held up: it ends now\n",
                 program_invocation_short_name, signal, graceMilliseconds.load());
    std::fflush(stderr);
    ::signal(signal, SIG_DFL);
    ::kill(::getpid(), signal);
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
        ::sem_init(&delivered, 0, 0);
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
        if (n == 1) {
            taken.store(true);
            return byte;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return 0;
    }
}

void endUntakenTerminationSignalsAfter(std::chrono::milliseconds grace)
{
    graceMilliseconds.store(grace.count());
    static std::once_flag once;
    std::call_once(once, [] { std::thread(watchdog).detach(); });
}

} // namespace tavrel::platform
