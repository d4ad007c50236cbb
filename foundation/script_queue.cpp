/*
 * Wraps the script queue with a running total of the text bytes waiting in it, which enqueue and
 * try_dequeue keep in step. runScript refuses a script when the count or the byte total would pass
 * its limits, logs the first refusal of a run of refusals, and logs the number refused once a
 * script is accepted again.
 */
#include "foundation/script_queue.h"

#include "foundation/message_hub.h"

#include <utility>

namespace tavrel {

namespace {

// The flag makes the full-queue warning appear once per run of refusals, and the counter holds how
// many scripts were turned away meanwhile.
std::atomic<bool> refusing{false};
std::atomic<std::uint64_t> refused{0};

std::string megabytes(std::size_t bytes)
{
    // Rounds up to whole megabytes: 1 byte reads "1 MB", 0 reads "0 MB".
    return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB";
}

} // namespace

bool ScriptQueue::enqueue(Scriptlet item)
{
    // Counted before it can be taken, so the count never runs below what waits.
    const std::size_t bytes = item.text.size();
    textBytes_.fetch_add(bytes, std::memory_order_relaxed);
    bool queued = false;
    try {
        // A throwing queue counts as not queued.
        queued = queue_.enqueue(std::move(item));
    } catch (...) {
    }
    if (!queued)
        textBytes_.fetch_sub(bytes, std::memory_order_relaxed);
    return queued;
}

bool ScriptQueue::try_dequeue(Scriptlet& item)
{
    if (!queue_.try_dequeue(item))
        return false;
    textBytes_.fetch_sub(item.text.size(), std::memory_order_relaxed);
    return true;
}

ScriptQueue& scriptQueue()
{
    static ScriptQueue queue;
    return queue;
}

bool runScript(std::string text)
{
    ScriptQueue& queue = scriptQueue();
    const std::size_t waiting = queue.size_approx();
    const std::size_t bytes = queue.textBytes();
    // The min keeps the subtraction from wrapping when the bytes already reach the limit, which
    // leaves no room for any text that is not empty.
    if (waiting >= MaxQueuedScripts || text.size() > MaxQueuedScriptBytes - std::min(bytes, MaxQueuedScriptBytes)) {
        refused.fetch_add(1, std::memory_order_relaxed);
        if (!refusing.exchange(true))
            log("Script queue full: " + std::to_string(waiting) + " scripts (" + megabytes(bytes) +
                    ") wait behind a running script; new scripts are refused until it drains",
                LogLevel::Warning);
        return false;
    }
    // The first script accepted after a refusal ends the run and reports its count.
    if (refusing.exchange(false))
        log("Script queue takes scripts again; " + std::to_string(refused.exchange(0)) + " were refused",
            LogLevel::Warning);
    Scriptlet scriptlet;
    scriptlet.text = std::move(text);
    return queue.enqueue(std::move(scriptlet));
}

} // namespace tavrel
