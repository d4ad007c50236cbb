/*
 * Prepares the calling thread as an engine thread. It logs the thread's creation, names it for the
 * system and the fault handler, and applies the requested priority and, when the mask is not 0,
 * the processor mask. It logs a warning when either cannot be had. A process-wide flag limits the
 * real-time fallback warning to the first time-critical thread that falls back.
 */
#include "engine/realtime/engine_threads.h"

#include "foundation/message_hub.h"
#include "platform/fault_handler.h"

#include <atomic>
#include <cstring>
#include <string>

namespace tavrel {

namespace {
std::atomic<bool> fallbackReported{false};
}

bool priorityFallbackReported()
{
    return fallbackReported.load();
}

platform::PriorityOutcome nameThread(const char* name, platform::ThreadPriority priority,
                                     unsigned long long affinityMask, const platform::PriorityCalls& calls)
{
    log(std::string(name) + " thread created...", LogLevel::Plain);
    platform::setCurrentThreadName(name);
    platform::installFaultHandler(name);
    const platform::PriorityOutcome outcome = platform::setCurrentThreadPriority(priority, calls);
    // The exchange tests and sets the flag in one step, so only one of several threads falling
    // back at once logs. A non-real-time outcome at any lower priority is never reported.
    if (priority == platform::ThreadPriority::TimeCritical &&
        outcome.kind != platform::PriorityOutcome::Kind::RealTime && !fallbackReported.exchange(true)) {
        std::string text = std::string("Real-time scheduling is not permitted (") + std::strerror(outcome.fifoError) +
                           "): " + name + " thread ";
        if (outcome.kind == platform::PriorityOutcome::Kind::Nice)
            text += "runs at nice " + std::to_string(outcome.niceValue) + " instead...";
        else
            text += "runs at normal priority (" + std::string(std::strerror(outcome.niceError)) + ")...";
        log(text, LogLevel::Warning);
    }
    if (affinityMask != 0 && !platform::setCurrentThreadAffinity(affinityMask))
        log(std::string(name) + " thread could not be kept to its processors...", LogLevel::Warning);
    return outcome;
}

} // namespace tavrel
