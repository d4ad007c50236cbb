/*
 * Keeps the calling thread's sleeps prompt for the lifetime of the object. The constructor saves
 * the thread's timer slack and sets it to 1 ns, then opens /dev/cpu_dma_latency and writes a zero
 * latency request into it. The destructor closes that file, which ends the request, and restores
 * the saved slack. Timer slack belongs to a single thread, so the destructor resets it on
 * whichever thread runs it.
 */
#include "engine/realtime/prompt_wakeups.h"

#include "foundation/message_hub.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tavrel {

namespace {
// Shared by every instance, so the warning is logged once per process.
std::atomic<bool> refusalLogged{false};
}

PromptWakeups::PromptWakeups()
{
    // 1 ns: a slack of 0 would restore the thread's default (50 us) instead.
    previousSlack_ = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    prctl(PR_SET_TIMERSLACK, 1ul, 0, 0, 0);

    // The request holds while the file stays open.
    latencyFd_ = open("/dev/cpu_dma_latency", O_WRONLY | O_CLOEXEC);
    const std::int32_t none = 0;
    // A failed or short write counts as a refusal and closes the file.
    if (latencyFd_ >= 0 && write(latencyFd_, &none, sizeof none) != static_cast<ssize_t>(sizeof none)) {
        refusal_ = std::strerror(errno);
        close(latencyFd_);
        latencyFd_ = -1;
    } else if (latencyFd_ < 0) {
        refusal_ = std::strerror(errno);
    }
    if (latencyFd_ < 0 && !refusalLogged.exchange(true))
        log("Processors may sleep deeply while the wall runs (/dev/cpu_dma_latency: " + refusal_ +
                "): frame ticks may come later...",
            LogLevel::Warning);
}

PromptWakeups::~PromptWakeups()
{
    if (latencyFd_ >= 0)
        close(latencyFd_);
    // A failed read of the slack returned -1, so nothing is restored then.
    if (previousSlack_ > 0)
        prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(previousSlack_), 0, 0, 0);
}

} // namespace tavrel
