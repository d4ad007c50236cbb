#pragma once
// What proof of play keeps per screen and per section while the engine runs. The section values
// are written by the packet build (one worker per section); the screen values only by the
// queueing thread.

#include <array>
#include <cstdint>

namespace tavrel {

struct ProofCounters {
    std::uint64_t frames = 0;
    std::array<std::int32_t, 4> counts{};

    ProofCounters& operator+=(const ProofCounters& o)
    {
        frames += o.frames;
        for (std::size_t i = 0; i < counts.size(); ++i)
            counts[i] += o.counts[i];
        return *this;
    }
};

struct SectionProofState {
    bool unchanged = true;     // every tile hash equals the previous frame's
    std::uint64_t hash = 0;    // XOR of the tile hashes
    ProofCounters counters;
};

struct ScreenProofState {
    std::int32_t staticCount = 0; // frames the picture has stood still
    double staticStart = 0;       // programClock seconds
    double staticDuration = 0;
    std::uint64_t frameHash = 0;
    ProofCounters counters;
    bool allUnchanged = true;
};

} // namespace tavrel
