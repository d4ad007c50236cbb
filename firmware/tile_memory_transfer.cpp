/*
 * Writes bytes into a tile's memory and reads ranges back while its application runs, through the
 * loader exchange. A write builds a WritePlan, with bufferPlan filling the shared fields, and
 * hands it to writeInPasses, which reports one WriteOutcome. A read runs whole passes of block
 * requests, and each pass starts again from the first byte. Upload and download first check that
 * the range stays inside the 32-bit address space, and each call ends with one completion or
 * failure line.
 */
#include "firmware/tile_memory_transfer.h"

#include "firmware/bootloader_packets.h"
#include "firmware/flash_image.h"
#include "firmware/hex_text.h"
#include "firmware/loader_exchange.h"
#include "tiles/tile.h"
#include "tiles/udp_device.h"

#include <algorithm>
#include <cstring>

namespace tavrel {

namespace {

constexpr std::uint32_t kSkipErase = 1;
// This is 2^32, held in 64 bits so that address plus length can be summed without wrapping.
constexpr std::uint64_t kAddressSpace = std::uint64_t(1) << 32;

// Buffered writes: every line at level 0, the tile's ConfirmWrite status heard.
WritePlan bufferPlan(std::uint32_t address, std::uint32_t length, const std::uint8_t* data, std::uint32_t selector)
{
    WritePlan plan;
    plan.address = address;
    plan.length = length;
    plan.data = data;
    plan.selector = selector;
    // Erase is planned for every selector except 1.
    plan.erase = selector != kSkipErase;
    plan.eraseWait = kBufferEraseWait;
    plan.stopOnStatus = true;
    return plan;
}

// A range that would wrap past the last address names no tile memory.
bool rangeFits(const std::string& name, std::uint32_t address, std::uint32_t length)
{
    // Example: address 0xFFFFFF00 with length 0x100 ends exactly at 2^32 and fits, while length
    // 0x101 is refused. A zero length always fits.
    if (std::uint64_t(address) + length <= kAddressSpace)
        return true;
    log(name + ": address range 0x" + hex8(address) + " + " + std::to_string(length) + " passes the end of memory...");
    return false;
}

} // namespace

bool upgradeCalibration(UdpDevice& device, const Tile& tile, std::uint32_t selector)
{
    const std::string name = tile.name();
    ResultLine result(name, "Calibration upgrade completed *Great Success*",
                      "Calibration upgrade completed with *Noble Failure*");
    const FlashImage& image = flashImage();
    WritePlan plan = bufferPlan(image.startAddress, image.size, image.bytes.data(), selector);
    plan.fromFlashImage = true;
    plan.eraseSelector = 0; // the calibration area is erased whatever the selector
    // succeed() is reached only when the image was written in full; each earlier return leaves
    // result unconfirmed.
    if (writeInPasses(device, tile, name, plan) != WriteOutcome::Written)
        return false;
    return result.succeed();
}

bool uploadImage(UdpDevice& device, const Tile& tile, const std::uint8_t* bytes, std::uint32_t address,
                 std::uint32_t length, std::uint32_t selector)
{
    const std::string name = tile.name();
    bool ok = false;
    // A range that does not fit leaves ok false, so it ends with the generic failure line.
    if (rangeFits(name, address, length)) {
        WritePlan plan = bufferPlan(address, length, bytes, selector);
        plan.eraseSelector = selector;
        const WriteOutcome outcome = writeInPasses(device, tile, name, plan);
        // A refused erase ends the upload with its own line only.
        if (outcome == WriteOutcome::EraseFailed)
            return false;
        ok = outcome == WriteOutcome::Written;
    }
    if (ok)
        log(name + ": upload completed", LogLevel::Info);
    else
        log(name + ": upload failed", LogLevel::Error);
    return ok;
}

bool downloadImage(UdpDevice& device, const Tile& tile, std::uint8_t* destination, std::uint32_t address,
                   std::uint32_t length)
{
    const std::string name = tile.name();
    const std::uint16_t id = static_cast<std::uint16_t>(tile.id);
    enum class Pass { Done, Retry, Failed };
    // One pass reads the whole range from the start. Because done is local, a retried pass
    // overwrites what the previous pass copied.
    const auto runPass = [&]() {
        std::uint64_t done = 0;
        while (done < length) {
            const auto at = static_cast<std::uint32_t>(address + done);
            // Each request asks for at most kBlockSize bytes; the last one asks only for what is
            // left.
            const auto wanted = static_cast<std::uint32_t>(std::min<std::uint64_t>(kBlockSize, length - done));
            ReadBlock block;
            // A lost or dataless reply uses up one attempt, and a block with data ends the loop at
            // once.
            for (int attempt = 0; attempt < kLoaderAttempts && block.data == nullptr; ++attempt) {
                const TileReply reply = exchange(device, tile, loaderPacket::ReadDataBlockReply, kReadBlockWait,
                                                 [&](std::uint8_t* out, std::size_t size) {
                                                     return buildReadDataBlock(out, size, id, at, wanted);
                                                 });
                if (!reply)
                    continue;
                block = parseReadDataBlockReply(reply.bytes, reply.length);
                // A reply that reports zero bytes counts as a refusal and ends the whole download
                // without further passes.
                if (block.count == 0) {
                    log(name + ": could not read from address...");
                    return Pass::Failed;
                }
                // A reply that claims bytes it does not carry counts as none.
                if (block.present == 0)
                    block.data = nullptr;
            }
            if (block.data == nullptr) {
                log(name + ": Failed to respond to block read... restarting from scratch...");
                return Pass::Retry;
            }
            // Never past the request (and so the destination) nor past the reply.
            const std::size_t count = std::min<std::size_t>(block.present, wanted);
            std::memcpy(destination + done, block.data, count);
            // A short reply advances done only by what it carried. If 100 bytes arrive for a
            // 256-byte request, the next request starts 100 bytes further on.
            done += count;
        }
        return Pass::Done;
    };

    bool ok = false;
    if (rangeFits(name, address, length)) {
        // Only Retry starts another pass. Done or Failed ends the loop, and running out of passes
        // leaves ok false.
        for (int pass = 0; pass < kWritePasses; ++pass) {
            const Pass outcome = runPass();
            if (outcome == Pass::Retry)
                continue;
            ok = outcome == Pass::Done;
            break;
        }
    }
    if (ok)
        log(name + ": download completed", LogLevel::Info);
    else
        log(name + ": download failure", LogLevel::Error);
    return ok;
}

} // namespace tavrel
