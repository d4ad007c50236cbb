/*
 * Computes tile fingerprints for proof sections, either live from each section's build picture or
 * from a still picture laid out as a whole screen. A luma functor per pixel layout feeds the
 * templated hashTile kernel, and tileKernel picks one instantiation by layout and tile side. The
 * live path runs hashLiveSection, then a hashSection routine, then hashLiveTiles, and writes
 * section.proof: the XOR hash, the unchanged flag, the luma counters and the per-tile
 * lastTileHashes. The image path packs a QImage or 4:2:2 picture into a PackedImage; FrameHasher
 * then hashes the tiles at the section's offset into a FrameProofRecord. Both paths key tiles by
 * screen position, so their hashes can be compared.
 */
#include "proof/frame_hash.h"

#include "engine/pixels/frame_images.h"
#include "engine/wall/screen_section.h"
#include "proof/frame_proof_record.h"
#include "tiles/tile_def.h"

#include <QImage>

#include <cstring>

namespace tavrel {

namespace {

// Luma of one pixel in each layout. The 16-bit weighted sum can exceed the signed 32-bit range;
// it is taken modulo 2^32 and read back as signed, so bright 16-bit colours come out negative.
struct Rgb8Luma {
    // The three weights add up to 65536, so with the rounding term white (255, 255, 255) gives
    // (65536 × 255 + 32768) >> 16 = 255, and luma stays within 0..255.
    static constexpr std::size_t bytes = 3;
    static std::int32_t at(const std::uint8_t* p)
    {
        return static_cast<std::int32_t>((13933u * p[0] + 46871u * p[1] + 4732u * p[2] + 32768u) >> 16);
    }
};

struct Rgb16Luma {
    // Six bytes: three little-endian 16-bit channels.
    static constexpr std::size_t bytes = 6;
    static std::uint32_t channel(const std::uint8_t* p) { return p[0] | static_cast<std::uint32_t>(p[1]) << 8; }
    static std::int32_t at(const std::uint8_t* p)
    {
        // For white (65535 each) the sum is 65536 × 65535 + 32768 = 0xFFFF8000, which fits in 32
        // bits; its top bit is set, so the result is 0xFFFF − 65536 = −1.
        const std::uint32_t sum = 13933u * channel(p) + 46871u * channel(p + 2) + 4732u * channel(p + 4) + 32768u;
        // An arithmetic shift of the sum read as signed, without relying on signed overflow.
        return static_cast<std::int32_t>(sum >> 16) - ((sum & 0x80000000u) ? 65536 : 0);
    }
};

struct FirstByteLuma {
    static constexpr std::size_t bytes = 2;
    // Reads only the first of the two bytes, which packYuvImage fills with the low byte of each
    // sample.
    static std::int32_t at(const std::uint8_t* p) { return p[0]; }
};

template <int Side, typename Luma>
std::uint64_t hashTile(const std::uint8_t* topLeft, std::size_t stride, LumaStats& stats)
{
    static_assert(Side % 8 == 0, "blocks must tile the tile");
    // Side / 8 pixels per block edge; for a 40-pixel tile the blocks are 5 × 5.
    constexpr int block = Side / 8;
    std::uint64_t sums[64] = {};
    std::int32_t counts[4] = {};
    for (int y = 0; y < Side; ++y) {
        const std::uint8_t* p = topLeft + static_cast<std::size_t>(y) * stride;
        // Blocks are stored row-major, so pixel row y adds into block row y / block; each row adds
        // block pixels to each of the 8 blocks across it.
        std::uint64_t* rowSums = sums + (y / block) * 8;
        for (int bx = 0; bx < 8; ++bx) {
            std::int64_t partial = 0;
            for (int k = 0; k < block; ++k, p += Luma::bytes) {
                const std::int32_t l = Luma::at(p);
                // The bucket index is the count of thresholds passed: luma 100 passes only 63 and
                // lands in bucket 1; negative 16-bit luma lands in bucket 0.
                ++counts[(l > 63) + (l > 127) + (l > 191)];
                partial += l;
            }
            rowSums[bx] += static_cast<std::uint64_t>(partial); // sign-extended, wrapping
        }
    }
    std::uint64_t total = 0;
    for (std::uint64_t s : sums)
        total += s;
    // The mean of the 64 block sums. A flat tile has every sum equal to this mean, sets no bit and
    // hashes to 0.
    const std::uint64_t mean = total >> 6;
    std::uint64_t hash = 0;
    for (int k = 0; k < 64; ++k)
        if (sums[k] > mean)
            hash |= std::uint64_t{1} << (63 - k);
    // Stats accumulate across calls; nothing here resets them.
    stats.lumaSum += total;
    for (int i = 0; i < 4; ++i)
        stats.buckets[static_cast<std::size_t>(i)] += counts[i];
    return hash;
}

// The tiles of a section: the custom layout's places, else its grid.
std::int32_t liveTileCount(const ScreenSection& section)
{
    // Custom wiring places tiles at listed positions instead of filling a grid.
    if (section.wiring == Wiring::Custom)
        return static_cast<std::int32_t>(section.sectionMap.positions.size());
    return section.columns() * section.rows();
}

const TileDef* tileDefOf(const ScreenSection& section)
{
    // An out-of-range tile type yields null, which every caller treats as nothing to hash.
    if (section.tileType < 0 || section.tileType >= TileType::Count)
        return nullptr;
    return &tileTypeTable().at(section.tileType);
}

void notHashed(SectionProofState& proof)
{
    // Hash 0 together with unchanged means a skipped section reads as a frame that did not change.
    proof.hash = 0;
    proof.unchanged = true;
}

void hashLiveTiles(ScreenSection& section, TileKernel kernel, std::int32_t bytesPerPixel)
{
    SectionProofState& proof = section.proof;
    const ProofPicture& picture = proof.picture;
    const TileDef* def = tileDefOf(section);
    // The routine's pixel size must match the picture's; a mismatch means the wrong kernel was
    // chosen, so nothing is hashed.
    if (kernel == nullptr || def == nullptr || picture.pixels == nullptr || picture.bytesPerPixel != bytesPerPixel) {
        notHashed(proof);
        return;
    }
    const auto side = static_cast<std::int32_t>(def->width);
    // Picture rows are packed, so the stride is width × pixel size.
    const std::size_t stride = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(bytesPerPixel);
    const std::int32_t offsetX = section.offsetX();
    const std::int32_t offsetY = section.offsetY();
    const std::int32_t count = liveTileCount(section);
    proof.hash = 0;
    bool unchanged = true;
    for (std::int32_t i = 0; i < count; ++i) {
        const PixelPoint at = section.tileGeometry(i, true);
        // The builder sent nothing for a tile outside its picture; reading it would overrun.
        if (at.x < 0 || at.y < 0 || at.x + side > picture.width || at.y + side > picture.height)
            continue;
        const std::uint64_t h = kernel(picture.pixels + static_cast<std::size_t>(at.y) * stride +
                                           static_cast<std::size_t>(at.x) * static_cast<std::size_t>(bytesPerPixel),
                                       stride, proof.counters);
        proof.hash ^= h;
        // The key adds the section offset, giving screen coordinates, the same key hashImageTiles
        // uses. A tile seen for the first time starts at 0, so its first frame counts as changed
        // unless it hashes to 0.
        std::uint64_t& last =
            proof.lastTileHashes.try_emplace(TileKey{at.x + offsetX, at.y + offsetY, section.listIndex}, 0)
                .first->second;
        if (last != h)
            unchanged = false;
        last = h;
    }
    // Skipped tiles neither change the flag nor their stored hash.
    proof.unchanged = unchanged;
}

void hashImageTiles(const ScreenSection& section, const PackedImage& image, FrameProofRecord& record,
                    LumaStats& stats, PixelLayout layout, std::int32_t bytesPerPixel)
{
    if (!section.generateProofs)
        return;
    const TileDef* def = tileDefOf(section);
    if (def == nullptr)
        return;
    // Not live, so 72-pixel tiles get a kernel here.
    const TileKernel kernel = tileKernel(layout, def->width, def->height, false);
    // Negative sizes count as 0; a buffer shorter than width × height × pixel size is not read at
    // all.
    const std::size_t need = static_cast<std::size_t>(std::max(image.width, 0)) *
                             static_cast<std::size_t>(std::max(image.height, 0)) * static_cast<std::size_t>(bytesPerPixel);
    if (kernel == nullptr || image.pixels.size() < need)
        return;
    const auto side = static_cast<std::int32_t>(def->width);
    const std::size_t stride = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(bytesPerPixel);
    const std::int32_t count = liveTileCount(section);
    for (std::int32_t i = 0; i < count; ++i) {
        const PixelPoint at = section.tileGeometry(i, true);
        // The image is as large as the screen, so tile positions are shifted by the section
        // offset.
        const std::int32_t x = at.x + section.offsetX();
        const std::int32_t y = at.y + section.offsetY();
        if (x < 0 || y < 0 || x + side > image.width || y + side > image.height)
            continue;
        const std::uint64_t h = kernel(image.pixels.data() + static_cast<std::size_t>(y) * stride +
                                           static_cast<std::size_t>(x) * static_cast<std::size_t>(bytesPerPixel),
                                       stride, stats);
        // The unsigned hash is stored as its signed 64-bit bit pattern.
        record.tiles[TileKey{x, y, section.listIndex}].computed = static_cast<std::int64_t>(h);
    }
}

} // namespace

template <int Side>
std::uint64_t hashTileRgb8(const std::uint8_t* topLeft, std::size_t stride, LumaStats& stats)
{
    return hashTile<Side, Rgb8Luma>(topLeft, stride, stats);
}

template <int Side>
std::uint64_t hashTileRgb16(const std::uint8_t* topLeft, std::size_t stride, LumaStats& stats)
{
    return hashTile<Side, Rgb16Luma>(topLeft, stride, stats);
}

template <int Side>
std::uint64_t hashTileLuma(const std::uint8_t* topLeft, std::size_t stride, LumaStats& stats)
{
    return hashTile<Side, FirstByteLuma>(topLeft, stride, stats);
}

// These instantiations match the sizes tileKernel can return; Rgb16 has none for 72.
template std::uint64_t hashTileRgb8<40>(const std::uint8_t*, std::size_t, LumaStats&);
template std::uint64_t hashTileRgb8<48>(const std::uint8_t*, std::size_t, LumaStats&);
template std::uint64_t hashTileRgb8<64>(const std::uint8_t*, std::size_t, LumaStats&);
template std::uint64_t hashTileRgb8<72>(const std::uint8_t*, std::size_t, LumaStats&);
template std::uint64_t hashTileRgb8<128>(const std::uint8_t*, std::size_t, LumaStats&);
template std::uint64_t hashTileRgb16<40>(const std::uint8_t*, std::size_t, LumaStats&);
template std::uint64_t hashTileRgb16<48>(const std::uint8_t*, std::size_t, LumaStats&);
template std::uint64_t hashTileRgb16<64>(const std::uint8_t*, std::size_t, LumaStats&);
template std::uint64_t hashTileRgb16<128>(const std::uint8_t*, std::size_t, LumaStats&);
template std::uint64_t hashTileLuma<40>(const std::uint8_t*, std::size_t, LumaStats&);
template std::uint64_t hashTileLuma<48>(const std::uint8_t*, std::size_t, LumaStats&);
template std::uint64_t hashTileLuma<64>(const std::uint8_t*, std::size_t, LumaStats&);
template std::uint64_t hashTileLuma<72>(const std::uint8_t*, std::size_t, LumaStats&);
template std::uint64_t hashTileLuma<128>(const std::uint8_t*, std::size_t, LumaStats&);

TileKernel tileKernel(PixelLayout layout, std::int64_t width, std::int64_t height, bool live)
{
    // Non-square tiles have no kernel: the 8 × 8 grid assumes one side.
    if (width != height)
        return nullptr;
    switch (layout) {
    case PixelLayout::Rgb8:
        switch (width) {
        case 40: return &hashTileRgb8<40>;
        case 48: return &hashTileRgb8<48>;
        case 64: return &hashTileRgb8<64>;
        // A 72-pixel kernel is returned only for image hashing, never for live hashing.
        case 72: return live ? nullptr : &hashTileRgb8<72>;
        case 128: return &hashTileRgb8<128>;
        default: return nullptr;
        }
    case PixelLayout::Rgb16:
        switch (width) {
        case 40: return &hashTileRgb16<40>;
        case 48: return &hashTileRgb16<48>;
        case 64: return &hashTileRgb16<64>;
        case 128: return &hashTileRgb16<128>;
        default: return nullptr;
        }
    case PixelLayout::Luma:
        switch (width) {
        case 40: return &hashTileLuma<40>;
        case 48: return &hashTileLuma<48>;
        case 64: return &hashTileLuma<64>;
        case 72: return live ? nullptr : &hashTileLuma<72>;
        case 128: return &hashTileLuma<128>;
        default: return nullptr;
        }
    }
    return nullptr;
}

void hashSectionRgb8(ScreenSection& section, TileKernel kernel)
{
    // Each routine passes the pixel size its kernel expects: 3 here, 6 for Rgb16 and 2 for the
    // 2-byte layout.
    hashLiveTiles(section, kernel, 3);
}

void hashSectionRgb16(ScreenSection& section, TileKernel kernel)
{
    hashLiveTiles(section, kernel, 6);
}

void hashSection16bpp(ScreenSection& section, TileKernel kernel)
{
    hashLiveTiles(section, kernel, 2);
}

void hashLiveSection(ScreenSection& section) noexcept
{
    try {
        const TileDef* def = tileDefOf(section);
        if (!section.generateProofs || def == nullptr) {
            notHashed(section.proof);
            return;
        }
        // The picture's pixel size picks the layout: 3 for 8-bit RGB, 6 for 16-bit RGB, 2 for the
        // layout whose first byte is luma.
        switch (section.proof.picture.bytesPerPixel) {
        case 3:
            hashSectionRgb8(section, tileKernel(PixelLayout::Rgb8, def->width, def->height, true));
            break;
        case 6:
            hashSectionRgb16(section, tileKernel(PixelLayout::Rgb16, def->width, def->height, true));
            break;
        case 2:
            hashSection16bpp(section, tileKernel(PixelLayout::Luma, def->width, def->height, true));
            break;
        default:
            notHashed(section.proof);
            break;
        }
    } catch (...) {
        // Only a first sighting allocates; without memory the frame counts as not hashed.
        notHashed(section.proof);
    }
}

PackedImage packRgbImage(const QImage& image)
{
    // Any other format is converted so that every pixel is three bytes, R, G, B.
    const QImage rgb = image.format() == QImage::Format_RGB888 ? image : image.convertToFormat(QImage::Format_RGB888);
    PackedImage out;
    out.width = rgb.width();
    out.height = rgb.height();
    const std::size_t rowBytes = static_cast<std::size_t>(out.width) * 3;
    out.pixels.resize(rowBytes * static_cast<std::size_t>(out.height));
    // Rows are copied one by one because QImage pads each scan line to a multiple of 4 bytes: a
    // 10-pixel row has 30 bytes of pixels in a 32-byte line.
    for (std::int32_t y = 0; y < out.height; ++y)
        std::memcpy(out.pixels.data() + rowBytes * static_cast<std::size_t>(y), rgb.constScanLine(y), rowBytes);
    return out;
}

PackedImage packYuvImage(const Yuv422Image& image)
{
    PackedImage out;
    out.width = image.width;
    out.height = image.height;
    // Each 16-bit sample becomes two bytes, low byte first.
    out.pixels.resize(image.pixels.size() * 2);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        out.pixels[2 * i] = static_cast<std::uint8_t>(image.pixels[i]);
        out.pixels[2 * i + 1] = static_cast<std::uint8_t>(image.pixels[i] >> 8);
    }
    return out;
}

void FrameHasher::hashSectionImage(const ScreenSection& section, const PackedImage& rgb, FrameProofRecord& record,
                                   LumaStats& stats)
{
    // 8-bit RGB at 3 bytes per pixel, as packRgbImage produces.
    hashImageTiles(section, rgb, record, stats, PixelLayout::Rgb8, 3);
}

void FrameHasher::hashSectionImageDirect(const ScreenSection& section, const PackedImage& yuv,
                                         FrameProofRecord& record, LumaStats& stats)
{
    // Two bytes per pixel, hashed from the first byte, as packYuvImage lays them out.
    hashImageTiles(section, yuv, record, stats, PixelLayout::Luma, 2);
}

} // namespace tavrel
