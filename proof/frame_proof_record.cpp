/*
 * Builds, names and compares the tile-hash records that stand for a shown picture. forScreen cuts
 * a record down to the sections of one screen, copying the screen's layout while holding that
 * screen's lock. hashText then turns the computed hashes into the record's name. The config texts
 * describe a screen's tile grid for the database. compareProofRecords measures how far apart two
 * records' computed hashes are, and HammingStats::rejects decides from that whether the pictures
 * differ. SmoothedValue keeps the running average used for the gap between records.
 */
#include "proof/frame_proof_record.h"

#include "engine/wall/screen.h"
#include "engine/wall/screen_section.h"
#include "tiles/tile_def.h"

#include <mbedtls/sha256.h>

#include <algorithm>
#include <bitset>
#include <mutex>
#include <shared_mutex>

namespace tavrel {

ScreenLayout screenLayout(const Screen& screen)
{
    const FrameInfo fi = screen.pixelSize();
    // The fields go over in ScreenLayout's member order, columns through colourSpace, so
    // reordering either side silently mixes them up.
    return {fi.tilesWide, fi.tilesHigh, fi.widthPx, fi.heightPx, fi.format, fi.tileType, fi.colourSpace};
}

std::string FrameProofRecord::hashText(FrameProofRecord& record)
{
    mbedtls_sha256_context context;
    mbedtls_sha256_init(&context);
    mbedtls_sha256_starts_ret(&context, 0);
    // The map iterates in TileKey order, so the digest depends only on the computed hashes and
    // their keys' order, never on insertion order; reported hashes and the keys themselves are not
    // hashed.
    for (const auto& entry : record.tiles) {
        const auto v = static_cast<std::uint64_t>(entry.second.computed);
        std::uint8_t bytes[8];
        // Low byte first: a computed value of 0x0102 gives the bytes 02 01 00 00 00 00 00 00.
        for (int i = 0; i < 8; ++i)
            bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
        mbedtls_sha256_update_ret(&context, bytes, sizeof bytes);
    }
    std::uint8_t digest[32];
    mbedtls_sha256_finish_ret(&context, digest);
    mbedtls_sha256_free(&context);
    static const char digits[] = "0123456789abcdef";
    std::string text(64, '0');
    for (int i = 0; i < 32; ++i) {
        // High nibble first, so the digest byte 0xA7 becomes "a7".
        text[static_cast<std::size_t>(2 * i)] = digits[digest[i] >> 4];
        text[static_cast<std::size_t>(2 * i + 1)] = digits[digest[i] & 15];
    }
    // The record is renamed as a side effect, which is why it is taken by non-const reference.
    record.name = text;
    return text;
}

std::shared_ptr<FrameProofRecord> FrameProofRecord::forScreen(const FrameProofRecord& record, const Screen& screen)
{
    auto out = std::make_shared<FrameProofRecord>();
    out->startTime = record.startTime;
    out->endTime = record.endTime;
    out->gap = record.gap;
    out->matched = record.matched;
    std::vector<std::int32_t> indices;
    {
        // Only the section indices and the layout are read under the screen's lock; the tile copy
        // below runs after it is released.
        std::shared_lock<std::shared_mutex> guard(screen.lock);
        out->layout = screenLayout(screen);
        for (const auto& section : screen.sections)
            if (section)
                indices.push_back(section->listIndex);
    }
    // Only entries whose sectionIndex is one of this screen's section list indices are kept; the
    // tile pointer is left null in the copy.
    for (const auto& [key, proof] : record.tiles) {
        if (std::find(indices.begin(), indices.end(), key.sectionIndex) == indices.end())
            continue;
        TileProof& copy = out->tiles[key];
        copy.reported = proof.reported;
        copy.computed = proof.computed;
        if (proof.reported != -1 || proof.reported == proof.computed)
            ++out->reportCount;
    }
    return out;
}

std::string tilesText(const FrameProofRecord& record)
{
    std::string text;
    for (const auto& entry : record.tiles) {
        // A computed value of -1 prints as 18446744073709551615 after the unsigned cast.
        text += std::to_string(static_cast<std::uint64_t>(entry.second.computed));
        text += ' ';
    }
    return text;
}

namespace {

// "tiles [ C R ] pitch [ TW TH ] ", or empty for a screen that is not complete.
std::string gridText(const Screen& screen)
{
    std::shared_lock<std::shared_mutex> guard(screen.lock);
    // The last section's tile type stands for the whole screen's pitch.
    if (!screen.isComplete() || screen.sections.empty() || !screen.sections.back())
        return {};
    const std::int32_t type = screen.sections.back()->tileType;
    if (type < 0 || type >= TileType::Count)
        return {};
    const TileDef& def = tileTypeTable().at(type);
    const auto tw = static_cast<std::int32_t>(def.width);
    const auto th = static_cast<std::int32_t>(def.height);
    const PixelRect bounds = screen.enabledBounds();
    // For bounds 1920 wide and tiles 128 wide this gives 15 columns; a zero tile width gives 0
    // rather than dividing by zero.
    const std::int32_t columns = tw == 0 ? 0 : bounds.width / tw;
    const std::int32_t rows = th == 0 ? 0 : bounds.height / th;
    return "tiles [ " + std::to_string(columns) + " " + std::to_string(rows) + " ] pitch [ " + std::to_string(tw) +
           " " + std::to_string(th) + " ] ";
}

} // namespace

const char* fittingName(std::int32_t mode)
{
    // Every mode other than 1 or 2, negative ones included, is named fill.
    switch (mode) {
    case 1:
        return "aspect";
    case 2:
        return "expand";
    default:
        return "fill";
    }
}

std::string mediaConfigText(const Screen& screen, std::int32_t mode)
{
    const std::string grid = gridText(screen);
    if (grid.empty())
        return "Unknown";
    return grid + fittingName(mode) + " ";
}

std::string liveConfigText(const Screen& screen)
{
    const std::string grid = gridText(screen);
    if (grid.empty())
        return "Unknown";
    std::int32_t format = PixelFormat::Rgb8;
    std::int32_t colourSpace = 0;
    {
        std::shared_lock<std::shared_mutex> guard(screen.lock);
        format = screen.effectiveFormat();
        colourSpace = screen.colourSpace;
    }
    // Colour space 1 reads rec709, 2 reads rec2020 and any other value rec601.
    const char* space = colourSpace == 1 ? "rec709" : colourSpace == 2 ? "rec2020" : "rec601";
    return grid + pixelFormatName(format) + " " + space;
}

bool HammingStats::rejects(const HammingStats& s)
{
    const std::int32_t n = s.equalTiles + s.differingTiles;
    // Thresholds scale with the compared tile count n. For n = 30 the limits are 21, 4, 2, 1, 1
    // tiles in the first five ranges, and any tile with 50 or more differing bits rejects.
    // Comparing no tiles at all also rejects.
    return n == 0 || s.averageAll > 8 || s.averageDiffering > 16 || s.ranges[0] > std::max(2, 2 * n / 3 + 1) ||
           s.ranges[1] > std::max(2, n / 10 + 1) || s.ranges[2] > n / 20 + 1 || s.ranges[3] > n / 50 + 1 ||
           s.ranges[4] > n / 100 + 1 || s.ranges[5] > 0;
}

HammingStats compareProofRecords(const FrameProofRecord& a, const FrameProofRecord& b)
{
    HammingStats s;
    std::int32_t pairs = 0;
    // Tiles are paired by position, not by key, so two records with different key sets compare
    // unrelated tiles.
    for (auto i = a.tiles.begin(), j = b.tiles.begin(); i != a.tiles.end() && j != b.tiles.end(); ++i, ++j) {
        ++pairs;
        const auto d = static_cast<std::int32_t>(
            std::bitset<64>(static_cast<std::uint64_t>(i->second.computed ^ j->second.computed)).count());
        if (d == 0) {
            ++s.equalTiles;
        } else {
            ++s.differingTiles;
            // The range is the bit count divided by 10 and capped at 5: 23 bits count in
            // ranges[2], 64 bits in ranges[5].
            ++s.ranges[static_cast<std::size_t>(std::min(d / 10, 5))];
        }
        s.total += d;
        s.maximum = std::max(s.maximum, d);
    }
    if (pairs > 0)
        s.averageAll = s.total / pairs;
    if (s.differingTiles > 0)
        s.averageDiffering = s.total / s.differingTiles;
    return s;
}

void SmoothedValue::add(double x)
{
    // Samples 10 then 20 give 10, then (10+20)/2 = 15. Samples two to six are halved in, and later
    // ones move the average by factor, 0.1 by default.
    if (count == 0)
        average = x;
    else if (count <= 5)
        average = (average + x) / 2;
    else
        average = (1 - factor) * average + factor * x;
    ++count;
}

} // namespace tavrel
