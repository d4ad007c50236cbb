#pragma once
#include <cstdint>

namespace tavrel {

// Busy: a stopped engine borrowed by an operation that holds its start/stop mutex.
enum class EngineState : std::int32_t {
    Stopped = 0,
    Starting = 1,
    Enumerating = 2,
    Running = 3,
    Stopping = 4,
    Busy = 5,
};

} // namespace tavrel
