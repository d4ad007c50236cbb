/*
 * Keeps the single script queue, made on first use, and queues bare Lua texts as local work.
 */
#include "scripting/script_queue.h"

#include <utility>

namespace tavrel {

ScriptQueue& scriptQueue()
{
    static ScriptQueue queue(6 * ScriptQueue::BLOCK_SIZE);
    return queue;
}

void runScript(std::string text)
{
    // No requester, no acknowledgement and no native call: only the text runs.
    Scriptlet scriptlet;
    scriptlet.text = std::move(text);
    scriptQueue().enqueue(std::move(scriptlet));
}

} // namespace tavrel
