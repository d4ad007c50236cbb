// The loader requests as they leave the controller: layouts at their offsets, the CRC-32, and
// the block writer's cuts out of the flash image, received by a plain socket on loopback.
#include "firmware/bootloader_packets.h"
#include "firmware/flash_image.h"
#include "firmware/tile_memory_transfer.h"

#include "tests/support/fresh_tile.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/loopback_peer.h"
#include "tiles/udp_device.h"
#include "tiles/wire_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

using namespace tavrel;
using tavrel::test::HubRecorder;
using tavrel::test::IoThreads;
using tavrel::test::LoopbackPeer;

namespace {

// Runs the library's crc32 over a whole vector, for checking the checksum fields of built and sent
// packets.
std::uint32_t crcOf(const std::vector<std::uint8_t>& bytes) { return crc32(bytes.data(), bytes.size()); }

// Tile 5 played by a plain socket on loopback, and a device towards it.
struct LoopbackTile {
    IoThreads io;
    LoopbackPeer peer;
    UdpDevice device{io.service, 0x7F000001, peer.port(), true};
    std::shared_ptr<Tile> tile = test::freshTile();

    LoopbackTile()
    {
        tile->id = 5;
        // The tile's endpoint is the peer's, so packets addressed to tile 5 reach the loopback
        // socket.
        tile->endpoint = peer.endpoint();
    }
};

} // namespace

// 0xCBF43926 is the standard CRC-32 check value for "123456789". A null pointer with length 0
// gives 0.
TEST(BootloaderPackets, Crc32IsTheZlibOne)
{
    const std::string text = "123456789";
    EXPECT_EQ(crc32(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 0xCBF43926u);
    EXPECT_EQ(crc32(nullptr, 0), 0u);
}

TEST(BootloaderPackets, RequestLayouts)
{
    std::uint8_t out[1600];
    // The 0xEE fill makes any byte a builder leaves unwritten visible. The zero-padding check
    // below depends on it.
    std::memset(out, 0xEE, sizeof out);
    struct Field {
        std::size_t offset;
        std::uint32_t value;
    };
    // Every request starts with the same ten bytes, as 16-bit fields: 0xBEEF at 0, the type at 2,
    // 262 at 4, and the request id at both 6 and 8.
    const auto header = [&](std::uint16_t type, std::uint16_t id) {
        EXPECT_EQ(wire::getU16(out, 0), 0xBEEF);
        EXPECT_EQ(wire::getU16(out, 2), type);
        EXPECT_EQ(wire::getU16(out, 4), 262);
        EXPECT_EQ(wire::getU16(out, 6), id);
        EXPECT_EQ(wire::getU16(out, 8), id);
    };
    const auto fields = [&](const std::vector<Field>& list) {
        for (const Field& f : list)
            EXPECT_EQ(wire::getU32(out, f.offset), f.value) << "offset " << f.offset;
    };

    // 22 bytes: the 10-byte header plus three 32-bit fields at 10, 14 and 18. Likewise the next
    // builders give 18 (two fields), 14 (one field) and 26 (three UID words plus 77 at 22).
    ASSERT_EQ(buildGetChecksum(out, sizeof out, 7, 0x08004000, 2500, 3), 22u);
    header(0x8806, 7);
    fields({{10, 0x08004000}, {14, 2500}, {18, 3}});

    ASSERT_EQ(buildReadDataBlock(out, sizeof out, 8, 0xFF000400, 1024), 18u);
    header(0x8813, 8);
    fields({{10, 0xFF000400}, {14, 1024}});

    ASSERT_EQ(buildUidRequest(out, sizeof out, PacketType::uidErase, 9, 0xA5A5F00D), 14u);
    header(50, 9);
    fields({{10, 0xA5A5F00D}});

    ASSERT_EQ(buildUidWrite(out, sizeof out, 10, BoardUid{0x11111111, 0x22222222, 0x33333333}, 77), 26u);
    header(52, 10);
    fields({{10, 0x11111111}, {14, 0x22222222}, {18, 0x33333333}, {22, 77}});

    // A short block travels in a full datagram, zeros after its data; the CRC covers the data.
    std::vector<std::uint8_t> data(100);
    std::iota(data.begin(), data.end(), 1);
    // 1052 bytes in all: address at 10, length at 14, a 16-bit flag at 18, a 1024-byte data slot
    // from 20, the CRC at 1044 and the last word at 1048.
    ASSERT_EQ(buildWriteDataBlock(out, sizeof out, 11, 0x08004400, data.data(), 100, 1, 6), 1052u);
    header(0x8804, 11);
    fields({{10, 0x08004400}, {14, 100}, {1044, crcOf(data)}, {1048, 6}});
    EXPECT_EQ(out[18], 1);
    EXPECT_EQ(out[19], 0);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out + 20));
    // After 100 data bytes from offset 20, bytes 120 up to the CRC at 1044 are zero, despite the
    // 0xEE fill.
    EXPECT_TRUE(std::all_of(out + 120, out + 1044, [](std::uint8_t b) { return b == 0; }));
    // 1025 bytes do not fit the 1024-byte slot, so nothing is built and 0 is returned.
    EXPECT_EQ(buildWriteDataBlock(out, sizeof out, 11, 0, data.data(), 1025, 1, 0), 0u);
}

TEST(BootloaderPackets, ReplyFieldsNeverReadPastTheDatagram)
{
    std::uint8_t reply[30] = {};
    wire::putU32(reply, 14, 500); // claims 500 bytes, carries 12
    // Data starts at 18, so a 30-byte reply carries 12 bytes. count keeps the claimed 500 while
    // present is capped at what arrived, so a reader must copy only present bytes.
    const ReadBlock block = parseReadDataBlockReply(reply, sizeof reply);
    EXPECT_EQ(block.count, 500u);
    EXPECT_EQ(block.present, 12u);
    EXPECT_EQ(block.data, reply + 18);
    // A 32-bit word that does not fit inside the stated length reads as 0 instead of reading past
    // the buffer.
    EXPECT_EQ(replyWord(reply, 21, 18), 0u);
    // An 18-byte reply ends where the data would begin, so present is 0.
    EXPECT_EQ(parseReadDataBlockReply(reply, 18).present, 0u);
}

struct BlockCase {
    const char* name;
    std::uint32_t imageStart;
    std::uint32_t imageSize;
    std::uint32_t address;
    std::uint32_t length;
    const char* line;      // logged, or null
    std::int64_t sent = -1; // data length sent; -1 nothing
};

TEST(BootloaderPackets, WriteBlockCutsFromTheImage)
{
    // The image is 0x100 bytes at 0x1000, so blocks may start from 0x1000 to 0x1100 inclusive. At
    // 0x10FC a 16-byte request is cut to 0x1100 − 0x10FC = 4 bytes, and in the top case to
    // 0x100000000 − 0xFFFFFFF0 = 16.
    const std::vector<BlockCase> cases = {
        {"inside", 0x1000, 0x100, 0x1010, 100, nullptr, 100},
        {"below the start", 0x1000, 0x100, 0x0FFF, 16, "address is below start of boot loader address"},
        {"longer than a block", 0x1000, 0x100, 0x1000, 1025, "size must be <= 1024"},
        // At the end itself the block is cut to nothing and still goes out.
        {"at the end", 0x1000, 0x100, 0x1100, 4, "size is too big truncating...", 0},
        {"past the end", 0x1000, 0x100, 0x1101, 4, "address is above boot loader memory"},
        {"running past the end", 0x1000, 0x100, 0x10FC, 16, "size is too big truncating...", 4},
        // The image's end sums to 2^32: in 32 bits it would wrap to 0 and refuse every block.
        {"ending at the top of memory", 0xFFFFF000, 0x1000, 0xFFFFFFF0, 32, "size is too big truncating...", 16},
    };
    LoopbackTile loopback;
    UdpDevice& device = loopback.device;
    LoopbackPeer& peer = loopback.peer;
    const auto& tile = loopback.tile;

    for (const BlockCase& c : cases) {
        std::vector<std::uint8_t> bytes(c.imageSize);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
        FlashImage& image = flashImage();
        // The shared flash image is set anew for each case. sendWriteBlock cuts its data from it.
        image.bytes = bytes;
        image.size = c.imageSize;
        image.startAddress = c.imageStart;
        // A fresh recorder for each case, so each case's expected line is compared against only
        // its own logs.
        HubRecorder recorder("write-block", true);
        // Flag 0x101 and final word 9. The flag's low byte, 1, is what the packet check reads at
        // 18.
        sendWriteBlock(device, *tile, c.address, c.length, 0x101, 9);
        // A short wait where nothing may arrive, a longer one where a packet is due.
        const auto got = peer.receive(c.sent < 0 ? 300 : 5000);
        EXPECT_EQ(recorder.logTexts(), c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{})
            << c.name;
        if (c.sent < 0) {
            EXPECT_FALSE(got) << c.name << ": nothing may be sent";
            continue;
        }
        ASSERT_TRUE(got) << c.name;
        const auto& p = got->bytes;
        // Every block that goes out is a full 1052-byte datagram, even the one cut to no data.
        ASSERT_EQ(p.size(), 1052u) << c.name;
        const std::size_t from = c.address - c.imageStart;
        // The expected data is the image slice from the address's offset, as long as what was
        // actually sent after any cut.
        const std::vector<std::uint8_t> data(bytes.begin() + from, bytes.begin() + from + c.sent);
        EXPECT_EQ(wire::getU32(p.data(), 10), c.address) << c.name;
        EXPECT_EQ(wire::getU32(p.data(), 14), static_cast<std::uint32_t>(c.sent)) << c.name;
        EXPECT_EQ(p[18], 1) << c.name; // the flag's low byte
        EXPECT_TRUE(std::equal(data.begin(), data.end(), p.begin() + 20)) << c.name;
        // The CRC covers only the sent data, not the zero padding.
        EXPECT_EQ(wire::getU32(p.data(), 1044), crcOf(data)) << c.name;
        EXPECT_EQ(wire::getU32(p.data(), 1048), 9u) << c.name;
    }
}

// Addresses are 32 bits: a range that runs past the last one would go on at address 0, where the
// tile keeps its loaders, so it is refused before anything is sent.
TEST(TileMemoryTransfer, ARangePastTheEndOfMemoryIsRefusedRatherThanWrappedToAddressZero)
{
    LoopbackTile loopback;
    UdpDevice& device = loopback.device;
    const auto& tile = loopback.tile;
    const std::string name = tile->name();
    std::vector<std::uint8_t> bytes(2048, 0x5A);
    HubRecorder recorder("memory-range", true);

    // 0xFFFFFC00 + 2048 is 0x100000400, past the top of 32-bit memory by 0x400. Both upload and
    // download must refuse it.
    EXPECT_FALSE(uploadImage(device, *tile, bytes.data(), 0xFFFFFC00, 2048, 1));
    EXPECT_FALSE(downloadImage(device, *tile, bytes.data(), 0xFFFFFC00, 2048));

    EXPECT_FALSE(loopback.peer.receive(300)) << "nothing may be sent";
    const std::string refused = name + ": address range 0xFFFFFC00 + 2048 passes the end of memory...";
    // For each call the refused range is logged first, then that operation's own failure line.
    EXPECT_EQ(recorder.logTexts(),
              (std::vector<std::string>{refused, name + ": upload failed", refused, name + ": download failure"}));
    // The refused download wrote nothing into the buffer.
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0x5A; }));
}
