#include "scripting/script_queue.h"

namespace tavrel {

ScriptQueue& scriptQueue()
{
    static ScriptQueue queue(6 * ScriptQueue::BLOCK_SIZE);
    return queue;
}

} // namespace tavrel
