#pragma once
// Work for the script thread: Lua texts and native calls queued by any thread.

#include <concurrentqueue/concurrentqueue.h>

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

// Unbounded and lock-free with several producers: items of one producing thread come out in the
// order they went in. Only the script thread dequeues. Starts empty with 6 blocks of 32 items.
using ScriptQueue = moodycamel::ConcurrentQueue<Scriptlet>;

ScriptQueue& scriptQueue();

// Queues a Lua text for the script thread and returns at once.
void runScript(std::string text);

} // namespace tavrel
