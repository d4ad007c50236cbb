#pragma once
// Keeps the timer thread's sleeps waking on time while it runs: the thread's timer slack at its
// smallest, and every processor kept out of deep idle states (/dev/cpu_dma_latency) where the
// process may ask for that. A sleep on an idle processor otherwise wakes up to a few
// milliseconds late, which the spin before a tick would have to cover.

#include <string>

namespace tavrel {

class PromptWakeups {
public:
    // Says once per process in the log when the idle states cannot be held.
    PromptWakeups();
    ~PromptWakeups();
    PromptWakeups(const PromptWakeups&) = delete;
    PromptWakeups& operator=(const PromptWakeups&) = delete;

    bool idleStatesHeld() const { return latencyFd_ >= 0; }
    // Why they are not (empty when they are).
    const std::string& idleStatesRefusal() const { return refusal_; }

private:
    int latencyFd_ = -1;
    long previousSlack_ = -1;
    std::string refusal_;
};

} // namespace tavrel
