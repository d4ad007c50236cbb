#pragma once
// What proof of play keeps per screen and per section while the engine runs. The section values
// are written by the packet build (one worker per section); the screen values only by the
// queueing thread.

#include <array>
#include <cstdint>
#include <map>
#include <tuple>

namespace tavrel {

// Luma of the hashed pixels: their sum and how many fall in each quarter of 0..255.
struct LumaStats {
    std::uint64_t lumaSum = 0;
    std::array<std::int32_t, 4> buckets{}; // luma <= 63, 64..127, 128..191, >= 192

    LumaStats& operator+=(const LumaStats& o)
    {
        lumaSum += o.lumaSum;
        for (std::size_t i = 0; i < buckets.size(); ++i)
            buckets[i] += o.buckets[i];
        return *this;
    }
};

// A tile's place on its screen; ordered row by row over the screen.
struct TileKey {
    std::int32_t x = 0; // screen pixels
    std::int32_t y = 0;
    std::int32_t sectionIndex = 0; // in the global section list

    friend bool operator<(const TileKey& a, const TileKey& b)
    {
        return std::tie(a.y, a.x, a.sectionIndex) < std::tie(b.y, b.x, b.sectionIndex);
    }
    friend bool operator==(const TileKey& a, const TileKey& b)
    {
        return a.x == b.x && a.y == b.y && a.sectionIndex == b.sectionIndex;
    }
};

// The picture a packet builder cut this frame's packets from, as proof of play hashes it: 3 (8-bit
// RGB), 6 (16-bit RGB) or 2 (4:2:2, luma first) bytes a pixel. Empty for the formats not hashed.
struct ProofPicture {
    const std::uint8_t* pixels = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t bytesPerPixel = 0;
};

struct SectionProofState {
    bool unchanged = true;     // every tile hash equals the previous frame's
    std::uint64_t hash = 0;    // XOR of the tile hashes
    LumaStats counters;
    std::map<TileKey, std::uint64_t> lastTileHashes; // 0 for a tile first seen
    ProofPicture picture; // set by the build of each frame
};

// What the health checks of a screen's proof read of proof of play's settings.
struct ProofCheckSettings {
    bool proofRunning = false;
    bool fileMatching = false;
    bool detectBlank = false;
    bool detectFrozen = false;
    double blankSeconds = 300;
    double frozenSeconds = 60;
};

struct ScreenProofState {
    std::int32_t staticCount = 0; // frames the picture has stood still
    double staticStart = 0;       // programClock seconds
    double staticDuration = 0;
    std::uint64_t frameHash = 0;
    LumaStats counters;
    bool allUnchanged = true;
};

} // namespace tavrel
