#pragma once
// The requests and replies through which a tile's loaders rewrite its memory, their CRC-32, and
// the block writer that cuts a block out of the flash image. All packets are addressed to one
// tile (first and last id both its id) and go by unicast to its endpoint; EnterBootloader,
// EraseFlash and LaunchIap are built by the tile network (tiles/packet_format.h).

#include "tiles/packet_format.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tavrel {

class Tile;
class UdpDevice;

// Types the tile network does not name.
namespace loaderPacket {
constexpr PacketType EnterFactoryLoader = static_cast<PacketType>(0x8811);
constexpr PacketType ConfirmFactoryLoader = static_cast<PacketType>(0x8812);
constexpr PacketType ReadDataBlock = static_cast<PacketType>(0x8813);
constexpr PacketType ReadDataBlockReply = static_cast<PacketType>(0x8814);
} // namespace loaderPacket

// The CRC of ISO 3309 / ITU-T V.42 (zlib, Ethernet).
std::uint32_t crc32(const std::uint8_t* data, std::size_t length);

struct WriteDataBlockPacket {
    static constexpr std::size_t kSize = 1052;
    static constexpr std::size_t kAddress = 10;
    static constexpr std::size_t kLength = 14;
    static constexpr std::size_t kFlag = 18;
    static constexpr std::size_t kZero = 19;
    static constexpr std::size_t kData = 20;
    static constexpr std::size_t kMaxData = 1024;
    static constexpr std::size_t kCrc = 1044;
    static constexpr std::size_t kSelector = 1048;
};
static_assert(WriteDataBlockPacket::kData + WriteDataBlockPacket::kMaxData == WriteDataBlockPacket::kCrc);
static_assert(WriteDataBlockPacket::kSelector + 4 == WriteDataBlockPacket::kSize);

// GetChecksum has EraseFlash's layout: start, length, selector.
struct GetChecksumPacket {
    static constexpr std::size_t kSize = 22;
    static constexpr std::size_t kStart = 10;
    static constexpr std::size_t kLength = 14;
    static constexpr std::size_t kSelector = 18;
};
static_assert(GetChecksumPacket::kSelector + 4 == GetChecksumPacket::kSize);
static_assert(GetChecksumPacket::kSize == EraseFlashPacket::kSize);

struct ReadDataBlockPacket {
    static constexpr std::size_t kSize = 18;
    static constexpr std::size_t kAddress = 10;
    static constexpr std::size_t kLength = 14;
};
static_assert(ReadDataBlockPacket::kLength + 4 == ReadDataBlockPacket::kSize);

// uidUnlock and uidErase carry the caller's value; uidWrite the uid, then the value.
struct UidPacket {
    static constexpr std::size_t kSize = 14;
    static constexpr std::size_t kValue = 10;
};
static_assert(UidPacket::kValue + 4 == UidPacket::kSize);

struct UidWritePacket {
    static constexpr std::size_t kSize = 26;
    static constexpr std::size_t kUid = 10;
    static constexpr std::size_t kValue = 22;
};
static_assert(UidWritePacket::kUid + BoardUid::kWireSize == UidWritePacket::kValue);
static_assert(UidWritePacket::kValue + 4 == UidWritePacket::kSize);

// Reply fields.
struct LoaderReply {
    static constexpr std::size_t kWord = 10;     // ConfirmFactoryLoader, uid replies: u32, 0 = refused
    static constexpr std::size_t kCrc = 18;      // ConfirmWrite, ChecksumResponse
    static constexpr std::size_t kStatus = 22;   // ConfirmWrite
    static constexpr std::size_t kReadCount = 14; // ReadDataBlockReply
    static constexpr std::size_t kReadData = 18;
};

// ConfirmWrite status words.
constexpr std::uint32_t kWriteNoRam = 1;
constexpr std::uint32_t kWriteNoBuffer = 2;

std::size_t buildWriteDataBlock(std::uint8_t* out, std::size_t capacity, std::uint16_t tileId, std::uint32_t address,
                                const std::uint8_t* data, std::uint32_t length, std::uint8_t flag,
                                std::uint32_t selector);
std::size_t buildGetChecksum(std::uint8_t* out, std::size_t capacity, std::uint16_t tileId, std::uint32_t start,
                             std::uint32_t length, std::uint32_t selector);
std::size_t buildReadDataBlock(std::uint8_t* out, std::size_t capacity, std::uint16_t tileId, std::uint32_t address,
                               std::uint32_t length);
// uidUnlock or uidErase.
std::size_t buildUidRequest(std::uint8_t* out, std::size_t capacity, PacketType type, std::uint16_t tileId,
                            std::uint32_t value);
std::size_t buildUidWrite(std::uint8_t* out, std::size_t capacity, std::uint16_t tileId, const BoardUid& uid,
                          std::uint32_t value);

// Fields of a received reply of `length` bytes; a field the datagram does not hold reads as 0.
std::uint32_t replyWord(const std::uint8_t* packet, std::size_t length, std::size_t offset);

struct ReadBlock {
    std::uint32_t count = 0;           // as the tile reported it
    const std::uint8_t* data = nullptr;
    std::size_t present = 0;           // data bytes the datagram holds, at most count
};
ReadBlock parseReadDataBlockReply(const std::uint8_t* packet, std::size_t length);

// One WriteDataBlock of `length` bytes of the flash image at `address`, sent to the tile; the
// caller waits for ConfirmWrite itself. A block outside the image is refused with a log line
// and nothing is sent; one that runs past the image's end is shortened to it.
void sendWriteBlock(UdpDevice& device, const Tile& tile, std::uint32_t address, std::uint32_t length,
                    std::uint32_t flag, std::uint32_t selector);
// The same from the caller's bytes (length at most 1024), no checks.
void sendDataBlock(UdpDevice& device, const Tile& tile, std::uint32_t address, const std::uint8_t* data,
                   std::uint32_t length, std::uint32_t flag, std::uint32_t selector);

} // namespace tavrel
