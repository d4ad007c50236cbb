#pragma once
// A screen's test-pattern state.

#include <cstdint>

namespace tavrel {

struct PatternRenderer {
    std::int32_t pattern = 0;
    std::int32_t angle = 0;
    std::int32_t motion = 100;
    bool heat = false;
};

} // namespace tavrel
