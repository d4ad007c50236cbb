#pragma once
// The texts waiting in the process-wide script queue, taken out in order.

#include "scripting/script_queue.h"

#include <string>
#include <vector>

namespace tavrel::test {

inline std::vector<std::string> takeScripts()
{
    std::vector<std::string> texts;
    Scriptlet s;
    while (scriptQueue().try_dequeue(s))
        texts.push_back(s.text);
    return texts;
}

} // namespace tavrel::test
