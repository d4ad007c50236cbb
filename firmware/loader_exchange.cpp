/*
 * Carries out the controller's side of the loader conversation with one tile. exchange sends one
 * request built in a send-ring slot and waits for the tile's reply. writeInPasses drives erase,
 * writeBlock and checkWhole, each trying up to kLoaderAttempts times. A block that fails or a
 * whole-range CRC that differs starts a new pass from the erase, up to kWritePasses. A failed
 * erase, or a tile status that stops the write, ends it at once.
 */
#include "firmware/loader_exchange.h"

#include "firmware/bootloader_packets.h"
#include "firmware/hex_text.h"
#include "tiles/send_ring.h"
#include "tiles/tile.h"
#include "tiles/udp_device.h"

#include <algorithm>

namespace tavrel {

namespace {

std::uint16_t idOf(const Tile& tile) { return static_cast<std::uint16_t>(tile.id); }

bool erase(UdpDevice& device, const Tile& tile, const std::string& name, const WritePlan& plan)
{
    for (int attempt = 0; attempt < kLoaderAttempts; ++attempt) {
        const TileReply reply =
            exchange(device, tile, PacketType::ConfirmErased, plan.eraseWait, [&](std::uint8_t* out, std::size_t size) {
                return buildEraseFlash(out, size, idOf(tile), plan.address, plan.length, plan.eraseSelector);
            });
        // Silence still uses up an attempt; the next attempt sends the erase again.
        if (!reply)
            continue;
        // A reply that does not confirm the erase is logged and retried.
        if (parseEraseConfirmed(reply.bytes, reply.length))
            return true;
        log(name + ": Responded to erase with failure... retrying...", plan.retryLevel);
    }
    log(name + ": Failed to respond to erase...", plan.eraseFailedLevel);
    return false;
}

enum class BlockOutcome { Written, Failed, Stopped };

BlockOutcome writeBlock(UdpDevice& device, const Tile& tile, const std::string& name, const WritePlan& plan,
                        std::uint64_t offset)
{
    // With length 2500, the blocks start at offsets 0, 1024 and 2048, and the last holds 2500 -
    // 2048 = 452 bytes.
    const auto address = static_cast<std::uint32_t>(plan.address + offset);
    const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(kBlockSize, plan.length - offset));
    const std::uint8_t* data = plan.data + offset;
    // The CRC is taken over the local bytes and compared with the one the tile returns in
    // ConfirmWrite.
    const std::uint32_t expected = crc32(data, length);
    for (int attempt = 0; attempt < kLoaderAttempts; ++attempt) {
        // sendWriteBlock is not given plan.data, which then serves here only for the expected CRC.
        if (plan.fromFlashImage)
            sendWriteBlock(device, tile, address, length, 1, plan.selector);
        else
            sendDataBlock(device, tile, address, data, length, 1, plan.selector);
        const std::uint16_t id = idOf(tile);
        const TileReply reply = waitForReply(device, PacketType::ConfirmWrite, id, id, kWriteBlockWait);
        if (!reply)
            continue;
        // Without stopOnStatus the status is not read, and only the CRC decides.
        if (plan.stopOnStatus) {
            const std::uint32_t status = replyWord(reply.bytes, reply.length, LoaderReply::kStatus);
            if (status == kWriteNoRam) {
                log(name + ": Has insufficient ram to buffer flash...");
                // Stopped skips the remaining attempts and passes, and writeInPasses reports
                // Failed.
                return BlockOutcome::Stopped;
            }
            if (status == kWriteNoBuffer) {
                log(name + ": RAM has no buffer of the requested flash address");
                return BlockOutcome::Stopped;
            }
        }
        const std::uint32_t received = replyWord(reply.bytes, reply.length, LoaderReply::kCrc);
        if (received == expected)
            return BlockOutcome::Written;
        log(name + ": Block [0x" + hex8(address) + "] crc32 error. Expected: 0x" + hex8(expected) + " Received: 0x" +
                hex8(received),
            plan.retryLevel);
    }
    // After three attempts without a matching CRC, writeInPasses ends this pass and begins the
    // next with the erase.
    log(name + ": Failed to respond to block write... restarting from scratch...", plan.blockFailedLevel);
    return BlockOutcome::Failed;
}

bool checkWhole(UdpDevice& device, const Tile& tile, const std::string& name, const WritePlan& plan)
{
    const std::uint32_t expected = crc32(plan.data, plan.length);
    for (int attempt = 0; attempt < kLoaderAttempts; ++attempt) {
        const TileReply reply =
            exchange(device, tile, PacketType::ChecksumResponse, kChecksumWait, [&](std::uint8_t* out, std::size_t size) {
                return buildGetChecksum(out, size, idOf(tile), plan.address, plan.length, plan.selector);
            });
        if (!reply)
            continue;
        // The first answer decides.
        const std::uint32_t received = replyWord(reply.bytes, reply.length, LoaderReply::kCrc);
        if (received == expected)
            return true;
        log(name + ": Crc32 error. Expected: 0x" + hex8(expected) + " Received: 0x" + hex8(received), plan.retryLevel);
        // A mismatch ends the attempts at once; only a missing reply is retried.
        break;
    }
    log(name + ": Failed full crc32 check... restarting from scratch...", plan.retryLevel);
    return false;
}

} // namespace

TileReply exchange(UdpDevice& device, const Tile& tile, PacketType replyType, double waitSeconds,
                   const BuildRequest& build)
{
    std::uint8_t* slot = sendRing().take();
    // A size of 0 sends nothing but still waits for a reply.
    const std::size_t size = build(slot, SendRing::kSlotSize);
    if (size != 0)
        device.sendTo(slot, size, tile.endpoint);
    const std::uint16_t id = idOf(tile);
    return waitForReply(device, replyType, id, id, waitSeconds);
}

WriteOutcome writeInPasses(UdpDevice& device, const Tile& tile, const std::string& name, const WritePlan& plan)
{
    for (int pass = 0; pass < kWritePasses; ++pass) {
        // Each pass erases again first, so the blocks are rewritten on freshly erased flash; a
        // plan with erase false skips this.
        if (plan.erase && !erase(device, tile, name, plan))
            return WriteOutcome::EraseFailed;
        bool written = true;
        // The loop stops at the first block that fails. A length of 0 writes no block and goes
        // straight to the check.
        for (std::uint64_t offset = 0; offset < plan.length && written; offset += kBlockSize) {
            const BlockOutcome block = writeBlock(device, tile, name, plan, offset);
            if (block == BlockOutcome::Stopped)
                return WriteOutcome::Failed;
            written = block == BlockOutcome::Written;
        }
        // The whole-range check runs only when every block was written; otherwise the next pass
        // begins.
        if (written && checkWhole(device, tile, name, plan))
            return WriteOutcome::Written;
    }
    return WriteOutcome::Failed;
}

} // namespace tavrel
