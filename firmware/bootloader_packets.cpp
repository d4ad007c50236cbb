/*
 * Builds the tile loader's request packets into caller-supplied buffers, reads fields out of its
 * replies, and sends flash-image blocks to a tile. Each builder calls startRequest to write the
 * header, then puts its fields at the offsets of its packet struct. It returns the packet's byte
 * count, or 0 when the buffer is too small or the data too long. Reply fields go through
 * replyWord, which bounds-checks each read. sendWriteBlock checks a block against the flash image
 * and hands it to sendDataBlock, which builds the packet in a send-ring slot and sends it by
 * unicast.
 */
#include "firmware/bootloader_packets.h"

#include "firmware/flash_image.h"
#include "foundation/message_hub.h"
#include "tiles/send_ring.h"
#include "tiles/tile.h"
#include "tiles/udp_device.h"
#include "tiles/wire_bytes.h"

#include <boost/crc.hpp>

#include <algorithm>
#include <cstring>

namespace tavrel {

namespace {

// Every loader request goes to one tile.
bool startRequest(std::uint8_t* out, std::size_t capacity, std::size_t size, PacketType type, std::uint16_t tileId)
{
    return startPacket(out, capacity, size, type, tileId, tileId);
}

// The packet header carries a 16-bit tile id, so the id is narrowed to that width.
std::uint16_t idOf(const Tile& tile) { return static_cast<std::uint16_t>(tile.id); }

} // namespace

// The CRC is computed over exactly `length` bytes, with boost's standard CRC-32 parameters.
std::uint32_t crc32(const std::uint8_t* data, std::size_t length)
{
    boost::crc_32_type crc;
    crc.process_bytes(data, length);
    return crc.checksum();
}

std::size_t buildWriteDataBlock(std::uint8_t* out, std::size_t capacity, std::uint16_t tileId, std::uint32_t address,
                                const std::uint8_t* data, std::uint32_t length, std::uint8_t flag,
                                std::uint32_t selector)
{
    using P = WriteDataBlockPacket;
    // The length is checked before anything is written, so an oversized block leaves `out`
    // untouched and returns 0.
    if (length > P::kMaxData || !startRequest(out, capacity, P::kSize, PacketType::WriteDataBlock, tileId))
        return 0;
    wire::putU32(out, P::kAddress, address);
    wire::putU32(out, P::kLength, length);
    wire::putU8(out, P::kFlag, flag);
    // A zero-length block skips the copy, so the data area is left as it was.
    if (length != 0)
        std::memcpy(out + P::kData, data, length);
    // The CRC covers only the `length` payload bytes, not the whole 1024-byte data area, so the
    // tile must check it against the length field.
    wire::putU32(out, P::kCrc, crc32(data, length));
    wire::putU32(out, P::kSelector, selector);
    return P::kSize;
}

std::size_t buildGetChecksum(std::uint8_t* out, std::size_t capacity, std::uint16_t tileId, std::uint32_t start,
                             std::uint32_t length, std::uint32_t selector)
{
    using P = GetChecksumPacket;
    if (!startRequest(out, capacity, P::kSize, PacketType::GetChecksum, tileId))
        return 0;
    wire::putU32(out, P::kStart, start);
    wire::putU32(out, P::kLength, length);
    wire::putU32(out, P::kSelector, selector);
    return P::kSize;
}

std::size_t buildReadDataBlock(std::uint8_t* out, std::size_t capacity, std::uint16_t tileId, std::uint32_t address,
                               std::uint32_t length)
{
    using P = ReadDataBlockPacket;
    if (!startRequest(out, capacity, P::kSize, loaderPacket::ReadDataBlock, tileId))
        return 0;
    wire::putU32(out, P::kAddress, address);
    wire::putU32(out, P::kLength, length);
    return P::kSize;
}

std::size_t buildUidRequest(std::uint8_t* out, std::size_t capacity, PacketType type, std::uint16_t tileId,
                            std::uint32_t value)
{
    if (!startRequest(out, capacity, UidPacket::kSize, type, tileId))
        return 0;
    wire::putU32(out, UidPacket::kValue, value);
    return UidPacket::kSize;
}

std::size_t buildUidWrite(std::uint8_t* out, std::size_t capacity, std::uint16_t tileId, const BoardUid& uid,
                          std::uint32_t value)
{
    using P = UidWritePacket;
    if (!startRequest(out, capacity, P::kSize, PacketType::uidWrite, tileId))
        return 0;
    uid.toBytes(out + P::kUid);
    wire::putU32(out, P::kValue, value);
    return P::kSize;
}

std::uint32_t replyWord(const std::uint8_t* packet, std::size_t length, std::size_t offset)
{
    // For example, offset 14 in a 17-byte datagram needs bytes 14..17, and 18 > 17 gives 0. A null
    // packet also reads as 0.
    return packet != nullptr && offset + 4 <= length ? wire::getU32(packet, offset) : 0;
}

ReadBlock parseReadDataBlockReply(const std::uint8_t* packet, std::size_t length)
{
    ReadBlock block;
    block.count = replyWord(packet, length, LoaderReply::kReadCount);
    // A reply that ends at or before the data offset leaves data null and present 0, whatever
    // count says.
    if (length > LoaderReply::kReadData) {
        block.data = packet + LoaderReply::kReadData;
        // The count comes from the tile and is never trusted. If count is 100 but the datagram is
        // 60 bytes, present is min(100, 60 − 18) = 42.
        block.present = std::min<std::size_t>(block.count, length - LoaderReply::kReadData);
    }
    return block;
}

void sendDataBlock(UdpDevice& device, const Tile& tile, std::uint32_t address, const std::uint8_t* data,
                   std::uint32_t length, std::uint32_t flag, std::uint32_t selector)
{
    std::uint8_t* slot = sendRing().take();
    const std::size_t size = buildWriteDataBlock(slot, SendRing::kSlotSize, idOf(tile), address, data, length,
                                                 static_cast<std::uint8_t>(flag), selector);
    // When the builder returns 0 (length over 1024 or the slot too small), nothing is sent.
    if (size != 0)
        device.sendTo(slot, size, tile.endpoint);
}

void sendWriteBlock(UdpDevice& device, const Tile& tile, std::uint32_t address, std::uint32_t length,
                    std::uint32_t flag, std::uint32_t selector)
{
    const FlashImage& image = flashImage();
    // 64-bit sums: an image near the top of the address space must not wrap.
    const std::uint64_t end = std::uint64_t(image.startAddress) + image.size;
    if (address < image.startAddress) {
        log("address is below start of boot loader address");
        return;
    }
    if (length > WriteDataBlockPacket::kMaxData) {
        log("size must be <= 1024");
        return;
    }
    // The test is strict, so an address exactly at the end passes. The truncation below then cuts
    // its length to 0, and a block with no data is sent.
    if (address > end) {
        log("address is above boot loader memory");
        return;
    }
    if (address + std::uint64_t(length) > end) {
        log("size is too big truncating...");
        // Example: image start 0x1000, size 0x800, end 0x1800. Address 0x1700 with length 0x200 is
        // cut to 0x100.
        length = static_cast<std::uint32_t>(end - address);
    }
    // The image's byte vector starts at image.startAddress, so the address minus the start is the
    // offset into it.
    sendDataBlock(device, tile, address, image.bytes.data() + (address - image.startAddress), length, flag, selector);
}

} // namespace tavrel
