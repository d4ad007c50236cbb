#pragma once
// The fingerprint of what a tile shows: a 64-bit average hash over an 8 x 8 grid of blocks of
// its luma (bit 63 the top-left block, a bit set when its block is brighter than the mean), with
// the luma statistics beside it. The live hashing runs on the engine's packet-build workers for
// every proof section of every frame; the image hashing lays a still picture out as a screen, so
// that a picture file and a live frame of it give the same tile hashes.

#include "engine/wall/proof_state.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class QImage;

namespace tavrel {

class ScreenSection;
struct FrameProofRecord;
struct Yuv422Image;

// One tile: its top-left pixel, the row stride in bytes and the accumulator it adds to.
using TileKernel = std::uint64_t (*)(const std::uint8_t* topLeft, std::size_t stride, LumaStats& stats);

// 8-bit R, G, B; little-endian 16-bit R, G, B; 2 bytes a pixel whose first is the luma.
enum class PixelLayout { Rgb8, Rgb16, Luma };

template <int Side>
std::uint64_t hashTileRgb8(const std::uint8_t* topLeft, std::size_t stride, LumaStats& stats);
template <int Side>
std::uint64_t hashTileRgb16(const std::uint8_t* topLeft, std::size_t stride, LumaStats& stats);
template <int Side>
std::uint64_t hashTileLuma(const std::uint8_t* topLeft, std::size_t stride, LumaStats& stats);

// The kernel for a tile of that size, or null: tiles must be square with a side of 40, 48, 64
// or 128, or 72 for image hashing of 8-bit RGB and luma.
TileKernel tileKernel(PixelLayout layout, std::int64_t width, std::int64_t height, bool live);

// Live hashing of one section from the picture its build used (section.proof.picture), with the
// kernel of its layout: hash = XOR of the tile hashes, unchanged = every tile hash equals its last
// one in lastTileHashes, which then take the new ones. With a null kernel nothing is hashed.
void hashSectionRgb8(ScreenSection& section, TileKernel kernel);
void hashSectionRgb16(ScreenSection& section, TileKernel kernel);
void hashSection16bpp(ScreenSection& section, TileKernel kernel);

// Chooses the routine and kernel for the section's picture and tile type. A section without the
// proof flag, a format that is not hashed or a tile type without a kernel gets hash 0 and stays
// unchanged. Allocates only for a tile seen the first time; never throws.
void hashLiveSection(ScreenSection& section) noexcept;

// A still picture, rows packed without gaps: 3 bytes a pixel (R, G, B), or 2 (Y first) for YUV 4:2:2.
struct PackedImage {
    std::vector<std::uint8_t> pixels;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// An RGB picture of any format as a packed 3-byte image; the 4:2:2 converter's output as a
// packed 2-byte one.
PackedImage packRgbImage(const QImage& image);
PackedImage packYuvImage(const Yuv422Image& image);

class FrameHasher {
public:
    // Hashes the tiles of the section that lie wholly inside `image` (as large as the screen, the
    // section at its offset) into the record's tile table, adding their luma to `stats`. Nothing
    // without the section's proof flag or a kernel for its tiles.
    static void hashSectionImage(const ScreenSection& section, const PackedImage& rgb, FrameProofRecord& record,
                                 LumaStats& stats);
    // The same for a 4:2:2 picture, from the Y sample of each pixel.
    static void hashSectionImageDirect(const ScreenSection& section, const PackedImage& yuv,
                                       FrameProofRecord& record, LumaStats& stats);
};

} // namespace tavrel
