#pragma once
// The texts waiting in the script queue (no script thread runs in these tests); native work
// shows as "<native call>".

#include "foundation/script_queue.h"

#include <string>
#include <vector>

namespace tavrel::test {

inline std::vector<std::string> takeQueuedScripts()
{
    std::vector<std::string> texts;
    Scriptlet item;
    while (scriptQueue().try_dequeue(item))
        texts.push_back(item.call ? "<native call>" : item.text);
    return texts;
}

} // namespace tavrel::test
