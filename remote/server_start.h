#pragma once

#include <mutex>

namespace tavrel {

// Serialises the starts of the WebSocket server and the telnet console.
inline std::mutex& serverStartMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace tavrel
