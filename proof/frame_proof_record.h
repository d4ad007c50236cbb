#pragma once
// A picture as a grid of tile hashes: what one screen showed during a stable stretch (a live
// record) or what a media file would look like on one screen in one fitting (a media record),
// with the texts that name and describe it and the comparison of two records.

#include "engine/wall/proof_state.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tavrel {

class Screen;
class Tile;

struct TileProof {
    std::shared_ptr<Tile> tile; // the tile whose report was taken; null until then
    std::int64_t reported = -1; // the hash the tile reported itself
    std::int64_t computed = -1; // the hash computed here (the unsigned tile hash's bits)
};

// The screen a record describes, as Screen::pixelSize gives it.
struct ScreenLayout {
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t pixelFormat = 0;
    std::int32_t tileType = 1;
    std::int32_t colourSpace = 0;
};

// Caller holds the screen's lock shared.
ScreenLayout screenLayout(const Screen& screen);

struct FrameProofRecord {
    FrameProofRecord() = default;
    explicit FrameProofRecord(std::string recordName) : name(std::move(recordName)) {}

    double startTime = 0; // live records: seconds of the UTC day
    double endTime = 0;   // -1 while unknown
    double gap = 0;       // seconds since the previous record ended, when not unusually long
    std::map<TileKey, TileProof> tiles;
    std::int32_t reportCount = 0;
    std::string name;
    ScreenLayout layout;
    bool processed = false;
    bool notMedia = true;
    std::int32_t mode = 0; // media records: 0 fill, 1 aspect, 2 expand
    LumaStats luma;
    std::shared_ptr<FrameProofRecord> matched;

    // SHA-256 over the computed hashes in tile order (8 little-endian bytes each), as 64 lower-case
    // hexadecimal digits; also stored as the record's name.
    static std::string hashText(FrameProofRecord& record);
    // A new record with the times, gap and match of `record`, the screen's layout and copies of
    // the tile entries of the screen's sections (without their tiles). Caller holds the screen list
    // lock shared.
    static std::shared_ptr<FrameProofRecord> forScreen(const FrameProofRecord& record, const Screen& screen);
};

// The computed hashes as unsigned decimals, each followed by a blank.
std::string tilesText(const FrameProofRecord& record);
// "tiles [ C R ] pitch [ TW TH ] Rgb8 rec709", or "Unknown" for a screen that is not complete.
std::string liveConfigText(const Screen& screen);
// "tiles [ C R ] pitch [ TW TH ] fill " (aspect, expand), or "Unknown".
std::string mediaConfigText(const Screen& screen, std::int32_t mode);
// "fill", "aspect" or "expand".
const char* fittingName(std::int32_t mode);

struct HammingStats {
    std::int32_t total = 0;            // differing bits over all compared tiles
    std::int32_t averageAll = 0;       // total / compared tiles
    std::int32_t averageDiffering = 0; // total / differing tiles
    std::int32_t maximum = 0;          // most differing bits of one tile
    std::int32_t equalTiles = 0;
    std::int32_t differingTiles = 0;
    // Tiles differing by 1-9, 10-19, 20-29, 30-39, 40-49 and 50 or more bits.
    std::array<std::int32_t, 6> ranges{};

    // Whether the comparison says the two records show different pictures.
    static bool rejects(const HammingStats& stats);
};

// Pairs the i-th tile entries of both records until either ends.
HammingStats compareProofRecords(const FrameProofRecord& a, const FrameProofRecord& b);

struct MatchCandidate {
    std::shared_ptr<FrameProofRecord> record;
    HammingStats stats;
};

// A running average: the first sample, then halving for the next five, then a fixed share.
struct SmoothedValue {
    std::int32_t count = 0;
    double average = 0;
    double factor = 0.1;
    std::array<std::int64_t, 2> further{};

    void reset() { *this = SmoothedValue{}; }
    void add(double x);
};

} // namespace tavrel
