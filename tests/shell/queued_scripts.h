#pragma once
// The texts waiting in the script queue (no script thread runs in these tests), and whole files.

#include "scripting/script_queue.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tavrel::test {

inline std::vector<std::string> takeQueuedScripts()
{
    std::vector<std::string> texts;
    Scriptlet item;
    while (scriptQueue().try_dequeue(item))
        texts.push_back(item.text);
    return texts;
}

inline std::string readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace tavrel::test
