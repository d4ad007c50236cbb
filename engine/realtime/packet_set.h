#pragma once
// A section's Video packets, prepared once per frame descriptor: a ring of five buffers, each
// one slot per packet of every tile (slot of packet i of tile j: j x n + i, n the packets per
// tile). Preparing fills the headers; the builders write rows and pixels, the transfer
// threads send from the buffer the builders finished last.

#include "engine/pixels/frame_info.h"
#include "tiles/packet_format.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tavrel {

class ScreenSection;

struct VideoPacket {
    static constexpr std::size_t kSize = 1498; // a slot; larger when a tile's packets need it
    static constexpr std::size_t kFormat = 10;
    static constexpr std::size_t kTileWidth = 12; // low byte
    static constexpr std::size_t kTileHeight = 13;
    static constexpr std::size_t kFirstRow = 14;
    static constexpr std::size_t kPixelCount = 16; // tile width x rows; 0 in a packet never built
    static constexpr std::size_t kPixels = 18;
    static constexpr std::uint16_t kVersion = 1;
    // Rows are copied in 4-byte units, so the last one may reach 3 bytes past the packet.
    static constexpr std::size_t kCopySlack = 3;
    static constexpr std::size_t kMaxDatagram = 65507; // largest UDP payload over IPv4
};
static_assert(VideoPacket::kFormat == kPacketHeaderSize);
static_assert(VideoPacket::kPixelCount + 2 == VideoPacket::kPixels);

// Pixel bytes Video packet k of a tile carries in a format (4:2:0: the luma rows and half as
// many chroma bytes). Throws std::out_of_range for an unknown tile type.
std::size_t videoPixelBytes(std::int32_t tileType, std::int32_t format, std::uint32_t k);

class PacketSet {
public:
    static constexpr std::size_t kRingSize = 5;
    using Buffer = std::vector<std::uint8_t>;

    // What a reader takes under `mutex` to send from one ring buffer after releasing it: the
    // reference keeps the storage alive even when a builder prepares the set again meanwhile.
    struct View {
        std::shared_ptr<const Buffer> buffer;
        std::size_t slotCount = 0;
        std::size_t slotSize = VideoPacket::kSize;
        FrameInfo frameInfo;

        const std::uint8_t* slot(std::size_t index) const
        {
            return buffer && index < slotCount ? buffer->data() + index * slotSize : nullptr;
        }
    };

    // Prepares the set for the section's frame: reads it under the section's lock (shared),
    // releases that, then prepares under `mutex`, which the caller must not hold. Throws
    // std::out_of_range for an unknown tile type and std::bad_weak_ptr when the section's screen
    // is gone.
    void prepare(const ScreenSection& section);
    // The same for a descriptor and a tile count already read, under `mutex` held by the
    // caller. Every slot holds its header
    // and zeros. Slots are 1498 bytes, or as large as the tile's largest packet needs (some
    // tile definitions split a tile into packets longer than that); a packet that could not
    // be sent in one datagram leaves the set without slots. Storage is reused when the
    // set does not grow and no View still holds it; otherwise a buffer is replaced.
    void prepare(const FrameInfo& fi, std::size_t tiles);

    std::size_t slotCount() const { return slotCount_; } // in each buffer of the ring
    std::size_t slotSize() const { return slotSize_; }
    // Slot `index` of ring buffer `buffer`; null when either is out of range.
    std::uint8_t* slot(std::size_t buffer, std::size_t index);
    const std::uint8_t* slot(std::size_t buffer, std::size_t index) const;

    // Ring buffer `buffer` for sending (null buffer when out of range). Caller holds `mutex`.
    View view(std::size_t buffer) const;

    FrameInfo frameInfo;
    // Held by a builder while it checks and prepares the set, by a reader while it takes a View.
    mutable std::mutex mutex;

private:
    std::array<std::shared_ptr<Buffer>, kRingSize> buffers_;
    std::size_t slotCount_ = 0;
    std::size_t slotSize_ = VideoPacket::kSize;
};

} // namespace tavrel
