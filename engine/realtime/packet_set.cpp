/*
 * Sizes and fills the ring of Video packet buffers for one section. prepare(section) copies the
 * frame descriptor and tile count under the section's shared lock, then runs prepare(fi, tiles)
 * under the set's mutex. That second prepare replaces any buffer a View still holds, sizes each
 * slot for the tile's largest packet, and writes a Video header into every slot. slot and view
 * then hand out pointers or shared references into those buffers, and return null once a prepare
 * has left the set without slots.
 */
#include "engine/realtime/packet_set.h"

#include "engine/wall/screen_section.h"
#include "tiles/tile_def.h"
#include "tiles/wire_bytes.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

namespace tavrel {

std::size_t videoPixelBytes(std::int32_t tileType, std::int32_t format, std::uint32_t k)
{
    const std::size_t rows = rowsInPacket(tileType, format, k);
    // For 4:2:0 the chroma adds half the luma bytes: a 64-pixel-wide tile with 4 rows gives 256 +
    // 128 = 384 bytes.
    if (format == PixelFormat::Yuv420) {
        const std::size_t luma = std::size_t{tileTypeTable().at(tileType).width} * rows;
        return luma + luma / 2;
    }
    return rows * rowBytes(tileType, format);
}

namespace {

// The packets of one tile can carry different row counts, so one slot size must fit the biggest
// over k = 0..packets-1.
std::size_t largestPacket(std::int32_t tileType, std::int32_t format, std::uint32_t packets)
{
    std::size_t largest = 0;
    for (std::uint32_t k = 0; k < packets; ++k)
        largest = std::max(largest, videoPixelBytes(tileType, format, k));
    return largest;
}

// Only fields shared by every packet of the frame are written; first row and pixel count stay at
// the zeros assign left, for the builders to fill.
void writeHeader(std::uint8_t* slot, std::int32_t format, const TileDef& def)
{
    PacketHeader header;
    header.type = static_cast<std::uint16_t>(PacketType::Video);
    header.version = VideoPacket::kVersion;
    header.firstId = 0;
    header.lastId = kAllTileIds;
    header.write(slot);
    wire::putU16(slot, VideoPacket::kFormat, static_cast<std::uint16_t>(format));
    wire::putU8(slot, VideoPacket::kTileWidth, static_cast<std::uint8_t>(def.width));
    wire::putU8(slot, VideoPacket::kTileHeight, static_cast<std::uint8_t>(def.height));
}

} // namespace

void PacketSet::prepare(const ScreenSection& section)
{
    FrameInfo fi;
    std::size_t tiles = 0;
    {
        std::shared_lock<std::shared_mutex> lock(section.lock);
        fi = section.frameInfo();
        // A negative tileCount counts as 0, and the larger of the declared and stored counts is
        // used.
        tiles = std::max<std::size_t>(static_cast<std::size_t>(std::max(section.tileCount(), 0)), section.tiles.size());
    }
    std::lock_guard<std::mutex> guard(mutex);
    prepare(fi, tiles);
}

void PacketSet::prepare(const FrameInfo& fi, std::size_t tiles)
{
    frameInfo = fi;
    const TileDef& def = tileTypeTable().at(fi.tileType);
    // These are reset before any check, so the early return below leaves a set whose slot calls
    // all return null.
    slotCount_ = 0;
    slotSize_ = VideoPacket::kSize;
    // A buffer a reader still sends from is left to it; the set takes a fresh one.
    for (auto& buffer : buffers_) {
        // A use count above 1 means a View still shares this buffer, so it gets a new one rather
        // than being cleared under the reader.
        if (!buffer || buffer.use_count() > 1)
            buffer = std::make_shared<Buffer>();
        buffer->clear();
    }

    const std::uint32_t perTile = packetsPerTile(fi.tileType, fi.format);
    const std::size_t largest = largestPacket(fi.tileType, fi.format, perTile);
    if (VideoPacket::kPixels + largest > VideoPacket::kMaxDatagram)
        return;
    // The product is taken in 64 bits so a large grid cannot overflow; a negative result counts as
    // 0.
    const auto grid = static_cast<std::size_t>(std::max<std::int64_t>(std::int64_t{fi.tilesWide} * fi.tilesHigh, 0));
    slotCount_ = std::size_t{perTile} * std::max(grid, tiles);
    // With a largest packet of 1600 bytes, 18 + 1600 + 3 = 1621 exceeds 1498, so each slot is 1621
    // bytes.
    slotSize_ = std::max(VideoPacket::kSize, VideoPacket::kPixels + largest + VideoPacket::kCopySlack);
    for (auto& buffer : buffers_) {
        buffer->assign(slotCount_ * slotSize_, 0);
        for (std::size_t i = 0; i < slotCount_; ++i)
            writeHeader(buffer->data() + i * slotSize_, fi.format, def);
    }
}

std::uint8_t* PacketSet::slot(std::size_t buffer, std::size_t index)
{
    if (buffer >= kRingSize || index >= slotCount_ || !buffers_[buffer])
        return nullptr;
    return buffers_[buffer]->data() + index * slotSize_;
}

const std::uint8_t* PacketSet::slot(std::size_t buffer, std::size_t index) const
{
    // The non-const overload only computes a pointer, so casting away const here changes nothing.
    return const_cast<PacketSet*>(this)->slot(buffer, index);
}

PacketSet::View PacketSet::view(std::size_t buffer) const
{
    View v;
    v.frameInfo = frameInfo;
    if (buffer >= kRingSize || !buffers_[buffer])
        return v;
    v.buffer = buffers_[buffer];
    v.slotCount = slotCount_;
    v.slotSize = slotSize_;
    return v;
}

} // namespace tavrel
