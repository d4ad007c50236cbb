/*
 * Allocates a section frame's pixel storage and reuses it across frames. A picture's size is the
 * larger of the frame's pixel size and its tile grid, with tile sides from the tile type table.
 * ensure hands back the present images while the frame description and size still match. Otherwise
 * reallocate drops everything and builds a 16-bit RGB picture for Rgb16 and L or an 8-bit one for
 * any other format, plus a YUV picture for the two YUV formats.
 */
#include "engine/pixels/section_buffer.h"

#include "tiles/tile_def.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace tavrel {

namespace {

std::int32_t larger(std::int32_t pixels, std::int32_t tiles, std::uint32_t tileSide)
{
    // The grid is computed in 64 bits so that tiles x side cannot overflow. For example, 1000
    // pixels across 4 tiles of 256 gives 1024.
    const std::int64_t grid = std::int64_t{tiles} * tileSide;
    const std::int64_t n = std::max<std::int64_t>(pixels, grid);
    // Clamping to 0..INT32_MAX turns negative sizes into 0.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(n, 0, std::numeric_limits<std::int32_t>::max()));
}

bool knownFormat(std::int32_t format)
{
    // This treats the formats from Rgb16 through Yuv420 as one contiguous range.
    return format >= PixelFormat::Rgb16 && format <= PixelFormat::Yuv420;
}

template <typename Image>
bool sized(const Image* image, std::int32_t width, std::int32_t height)
{
    return image && image->width == width && image->height == height;
}

} // namespace

SectionBuffer::SectionBuffer(const FrameInfo& fi)
{
    // Checked here so that the constructor throws; reallocate on its own just leaves an unknown
    // format without storage.
    if (!knownFormat(fi.format))
        throw std::runtime_error("Unknown screen format");
    reallocate(fi);
}

std::int32_t SectionBuffer::requiredWidth(const FrameInfo& fi)
{
    return larger(fi.widthPx, fi.tilesWide, tileTypeTable().at(fi.tileType).width);
}

std::int32_t SectionBuffer::requiredHeight(const FrameInfo& fi)
{
    return larger(fi.heightPx, fi.tilesHigh, tileTypeTable().at(fi.tileType).height);
}

SectionBuffer::RgbStorage SectionBuffer::ensure(const FrameInfo& fi)
{
    const RgbStorage present = rgb();
    // fi == info_ compares every field, colour space included, so any change to the description
    // reallocates.
    if (present && fi == info_) {
        const std::int32_t w = requiredWidth(fi);
        const std::int32_t h = requiredHeight(fi);
        if (sized(present.rgb16, w, h) || sized(present.rgb8, w, h))
            return present;
    }
    // Also reached when there was no storage. For an unknown format, rgb() then returns an empty
    // RgbStorage.
    reallocate(fi);
    return rgb();
}

void SectionBuffer::reallocate(const FrameInfo& fi)
{
    // Old storage goes first and info_ is set before the size lookups. If tile-table lookup or
    // allocation throws, the buffer is left empty, and the next ensure call reallocates.
    release();
    info_ = fi;
    if (!knownFormat(fi.format))
        return;
    const std::int32_t w = requiredWidth(fi);
    const std::int32_t h = requiredHeight(fi);
    // Built aside first so that a failed allocation never leaves half a buffer behind.
    std::unique_ptr<Rgb16Image> rgb16;
    std::unique_ptr<Rgb8Image> rgb8;
    std::unique_ptr<Yuv422Image> yuv422;
    std::unique_ptr<Yuv420Image> yuv420;
    if (fi.format == PixelFormat::Rgb16 || fi.format == PixelFormat::L)
        rgb16 = std::make_unique<Rgb16Image>(w, h);
    else
        rgb8 = std::make_unique<Rgb8Image>(w, h);
    if (fi.format == PixelFormat::Yuv422)
        yuv422 = std::make_unique<Yuv422Image>(w, h);
    else if (fi.format == PixelFormat::Yuv420)
        yuv420 = std::make_unique<Yuv420Image>(w, h);
    // Assigned only after every allocation has succeeded.
    rgb16_ = std::move(rgb16);
    rgb8_ = std::move(rgb8);
    yuv422_ = std::move(yuv422);
    yuv420_ = std::move(yuv420);
}

void SectionBuffer::release()
{
    rgb16_.reset();
    rgb8_.reset();
    yuv422_.reset();
    yuv420_.reset();
}

} // namespace tavrel
