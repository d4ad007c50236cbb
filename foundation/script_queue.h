#pragma once
// Work for the script thread: Lua texts and native calls queued by any thread.

#include <concurrentqueue/concurrentqueue.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace tavrel {

// A shared handle to the remote session a piece of work was asked for; the script engine only
// stores and copies it.
using connection_hdl = std::shared_ptr<void>;

struct Scriptlet {
    connection_hdl requester; // empty for local work
    bool ack = false;         // post a SocketAck event once the text has run
    std::string text;         // Lua source to run; empty for none
    std::function<void()> call; // native work to run on the script thread; empty for none
};

// Texts that may wait behind a busy script: beyond either bound runScript refuses new ones, so a
// flood costs bounded memory while a long script runs.
constexpr std::size_t MaxQueuedScripts = 1000;
constexpr std::size_t MaxQueuedScriptBytes = 64u << 20;

// Lock-free with several producers: items of one producing thread come out in the order they
// went in. Only the script thread dequeues. Keeps count of the text bytes waiting in it.
class ScriptQueue {
public:
    // Always takes the item (runScript is the bounded way in for texts).
    bool enqueue(Scriptlet item);
    bool try_dequeue(Scriptlet& item);
    std::size_t size_approx() const { return queue_.size_approx(); }
    // Never below the bytes actually waiting.
    std::size_t textBytes() const { return textBytes_.load(std::memory_order_relaxed); }

private:
    moodycamel::ConcurrentQueue<Scriptlet> queue_{6 * moodycamel::ConcurrentQueueDefaultTraits::BLOCK_SIZE};
    std::atomic<std::size_t> textBytes_{0};
};

ScriptQueue& scriptQueue();

// Queues a Lua text for the script thread and returns at once; false when the queue is full
// (logged once for each run of refusals).
bool runScript(std::string text);

} // namespace tavrel
