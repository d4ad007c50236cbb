/*
 * Drives one tile through its loaders: it enters the bootloader or the factory loader, writes the
 * flash image in passes with writeInPasses, and for firmware launches the application afterwards.
 * A separate path unlocks, erases and rewrites the board's unique id. Requests go out through
 * exchange and are repeated a fixed number of times, and a zero reply word counts as a refusal.
 * The upgradeDevice entries add the version check, pause the health monitor, set the tile's port
 * and report failures as events.
 */
#include "firmware/tile_upgrade.h"

#include "engine/realtime/events.h"
#include "firmware/bootloader_packets.h"
#include "firmware/flash_image.h"
#include "firmware/loader_exchange.h"
#include "firmware/upgrade_signals.h"
#include "tiles/adapter_registry.h"
#include "tiles/health_monitor_pause.h"
#include "tiles/tile.h"
#include "tiles/udp_device.h"

#include <arpa/inet.h>

#include <chrono>
#include <thread>

namespace tavrel {

// Both switches are read with load() at the moment of use, so a script may change them while a
// worker runs.
std::atomic<bool> oldMacFallbackSwitch{false};
std::atomic<bool> stopOnErrorSwitch{true};

namespace {

// Only the low 12 bits are compared. For example, firmware 0x1012 against version 0x0013 compares
// 0x012 with 0x013 and upgrades.
constexpr std::uint32_t kVersionBits = 0x0FFF;
// The launch is sent three times, 50 ms apart, and nothing waits for a reply to it.
constexpr int kLaunchRepeats = 3;
constexpr auto kLaunchPause = std::chrono::milliseconds(50);

// Keeps the low 16 bits of the tile id, the width the requests carry.
std::uint16_t idOf(const Tile& tile) { return static_cast<std::uint16_t>(tile.id); }

// Firmware and factory images: selector 0, flag 1, the blocks cut from the flash image.
WritePlan imagePlan(LogLevel blockFailedLevel)
{
    const FlashImage& image = flashImage();
    WritePlan plan;
    plan.address = image.startAddress;
    plan.length = image.size;
    plan.data = image.bytes.data();
    plan.fromFlashImage = true;
    plan.eraseWait = kLoaderEraseWait;
    plan.retryLevel = LogLevel::Warning;
    plan.eraseFailedLevel = LogLevel::Error;
    // Firmware logs failed blocks as warnings and the factory image logs them at Plain level. The
    // erase flag and the selector keep WritePlan's defaults.
    plan.blockFailedLevel = blockFailedLevel;
    return plan;
}

bool enterBootloader(UdpDevice& device, const Tile& tile)
{
    // Any reply of type ConfirmBootloader counts as entry; unlike the factory loader's reply, its
    // word is not read.
    for (int attempt = 0; attempt < kEnterBootloaderAttempts; ++attempt) {
        if (exchange(device, tile, PacketType::ConfirmBootloader, kEnterBootloaderWait,
                     [&](std::uint8_t* out, std::size_t size) {
                         return buildTileRequest(out, size, PacketType::EnterBootloader, idOf(tile));
                     }))
            return true;
    }
    return false;
}

// A bootloader that runs under the board's old MAC is reached only through an ARP row that
// maps the tile's address to that MAC on the adapter the device talks through.
void writeOldMacRow(const UdpDevice& device, const Tile& tile, const std::string& name)
{
    const UdpEndpoint& target = device.targetEndpoint;
    // The adapter is looked up by the device's IPv4 target in network byte order, and a target
    // that is not IPv4 gives a null adapter.
    const auto adapter = target.isV4() ? adapterRegistry().adapterOfAddress(htonl(target.ipv4())) : nullptr;
    const MacAddress mac = tile.localBoardUid.oldMac();
    // Only an IPv4 tile endpoint gets a row, but the warning is logged either way.
    if (tile.endpoint.isV4())
        adapterRegistry().setArpEntry(adapter, mac, tile.endpoint.ipv4());
    log(name + ": attemping old mac address arp write...   " + mac.toString(), LogLevel::Warning);
}

// Sends up to kLoaderAttempts requests; the first reply of the awaited type is the answer.
TileReply firstReply(UdpDevice& device, const Tile& tile, PacketType replyType, double waitSeconds,
                     const BuildRequest& build)
{
    for (int attempt = 0; attempt < kLoaderAttempts; ++attempt) {
        if (const TileReply reply = exchange(device, tile, replyType, waitSeconds, build))
            return reply;
    }
    // An empty reply tells the caller that no attempt was answered.
    return {};
}

// Up to kLoaderAttempts requests until one is answered with a non-zero word.
bool confirmed(UdpDevice& device, const Tile& tile, PacketType replyType, double waitSeconds,
               const BuildRequest& build, const std::string& refusedLine)
{
    for (int attempt = 0; attempt < kLoaderAttempts; ++attempt) {
        const TileReply reply = exchange(device, tile, replyType, waitSeconds, build);
        if (!reply)
            continue;
        if (replyWord(reply.bytes, reply.length, LoaderReply::kWord) != 0)
            return true;
        // A refusal spends one of the attempts, so refusals and silences share the same limit.
        log(refusedLine, LogLevel::Error);
    }
    return false;
}

} // namespace

bool upgradeFirmware(UdpDevice& device, Tile& tile)
{
    const std::string name = tile.name();
    ResultLine result(name, "Upgrade completed *Great Success*", "Upgrade was a *Noble Failure*");
    // Existing ARP rows for the tile are dropped before the bootloader is addressed.
    adapterRegistry().removeArpEntries(tile);
    if (!enterBootloader(device, tile)) {
        log(name + ": Failed to enter bootloader...", LogLevel::Error);
        // With the switch on, a silent bootloader does not end the run: the old-MAC row is written
        // and the image is sent anyway.
        if (!oldMacFallbackSwitch.load())
            return false;
        writeOldMacRow(device, tile, name);
    }
    if (writeInPasses(device, tile, name, imagePlan(LogLevel::Warning)) != WriteOutcome::Written)
        return false;
    // The rows are cleared again after writing, which also drops any old-MAC row, before the
    // application is launched.
    adapterRegistry().removeArpEntries(tile);
    for (int i = 0; i < kLaunchRepeats; ++i) {
        device.sendLaunchIap(tile);
        std::this_thread::sleep_for(kLaunchPause);
    }
    return result.succeed();
}

bool upgradeFactory(UdpDevice& device, Tile& tile)
{
    const std::string name = tile.name();
    ResultLine result(name, "Upgrade completed *Great Success*", "Upgrade was a *Noble Failure*");
    adapterRegistry().removeArpEntries(tile);
    const TileReply reply = firstReply(device, tile, loaderPacket::ConfirmFactoryLoader, kEnterFactoryWait,
                                       [&](std::uint8_t* out, std::size_t size) {
                                           return buildTileRequest(out, size, loaderPacket::EnterFactoryLoader,
                                                                   idOf(tile));
                                       });
    if (!reply) {
        log(name + ": Failed to enter factory loader...", LogLevel::Error);
        return false;
    }
    // firstReply returns the first answer whatever it says, so a refusal here is final and is not
    // retried.
    if (replyWord(reply.bytes, reply.length, LoaderReply::kWord) == 0) {
        log(name + ": cannot enter factory mode... running factory...   ", LogLevel::Error);
        return false;
    }
    if (writeInPasses(device, tile, name, imagePlan(LogLevel::Plain)) != WriteOutcome::Written)
        return false;
    return result.succeed();
}

bool writeUid(UdpDevice& device, const Tile& tile, const BoardUid& uid, std::uint32_t value)
{
    const std::string name = tile.name();
    const std::uint16_t id = idOf(tile);
    const TileReply unlock =
        firstReply(device, tile, PacketType::uidUnlockReply, kUidUnlockWait, [&](std::uint8_t* out, std::size_t size) {
            return buildUidRequest(out, size, PacketType::uidUnlock, id, value);
        });
    // Unlock must be answered and accepted before erase, and erase before write. A refused unlock
    // is not retried, while refused erases and writes are retried inside confirmed.
    if (!unlock) {
        log(name + ": Failed to unlock uid...", LogLevel::Error);
        return false;
    }
    if (replyWord(unlock.bytes, unlock.length, LoaderReply::kWord) == 0) {
        log(name + ": Responded to uid unlock with failure...", LogLevel::Error);
        return false;
    }
    if (!confirmed(
            device, tile, PacketType::uidEraseReply, kUidEraseWait,
            [&](std::uint8_t* out, std::size_t size) { return buildUidRequest(out, size, PacketType::uidErase, id, value); },
            name + ": Responded to erase with failure... retrying...")) {
        log(name + ": Failed to respond to erase...", LogLevel::Error);
        return false;
    }
    if (!confirmed(
            device, tile, PacketType::uidWriteReply, kUidWriteWait,
            [&](std::uint8_t* out, std::size_t size) { return buildUidWrite(out, size, id, uid, value); },
            name + ": Responded to uid write with failure... retrying...")) {
        log(name + ": Failed to respond to uid write...", LogLevel::Error);
        return false;
    }
    log(name + ": Great Success", LogLevel::Success);
    return true;
}

bool upgradeDeviceFirmware(UdpDevice& device, Tile& tile, std::uint32_t version)
{
    const std::string name = tile.name();
    // The check runs before any signal or pause, so an up-to-date tile emits neither a start nor a
    // result.
    if ((tile.firmware & kVersionBits) >= (version & kVersionBits)) {
        log(name + ": Firmware already up to date...", LogLevel::Success);
        return true;
    }
    const std::string numericName = tile.numericName();
    emitUpgradeStartTile(numericName);
    // Keeps the health monitor off the tiles for the rest of this call.
    HealthMonitorPause pause;
    log("Upgrading Tile firmware " + name, LogLevel::Info);
    tile.endpoint.setPort(kTilePort);
    bool ok = false;
    try {
        ok = upgradeFirmware(device, tile);
    } catch (...) {
        emitUpgradeResultTile(numericName, 1);
        throw;
    }
    if (!ok) {
        log(name + " FAILED firmware upgrade", LogLevel::Error);
        // This event carries code 0, distinct from the -1 the workers post when a run cannot
        // start.
        postEvent(std::make_shared<ScriptCompleteEvent>(0));
    }
    // One result, the real one: a failure must not be followed by a success.
    emitUpgradeResultTile(numericName, ok ? 0 : 1);
    return ok;
}

bool upgradeDeviceFactory(UdpDevice& device, Tile& tile, std::uint32_t version)
{
    const std::string name = tile.name();
    const std::uint32_t factory = tile.status.factory;
    // Version 0, or a tile reporting factory 0, always upgrades. Otherwise a version of 0x0105
    // against a tile at 0x0105 is already up to date. No upgrade signals are emitted for factory
    // images.
    if (version != 0 && factory != 0 && (factory & kVersionBits) >= (version & kVersionBits)) {
        log(name + ": Factory already up to date...", LogLevel::Success);
        return true;
    }
    HealthMonitorPause pause;
    log("Upgrading Tile Factory firmware " + name, LogLevel::Info);
    tile.endpoint.setPort(kTilePort);
    const bool ok = upgradeFactory(device, tile);
    if (!ok) {
        log(name + " FAILED Factory firmware upgrade", LogLevel::Error);
        postEvent(std::make_shared<ScriptCompleteEvent>(0));
    }
    return ok;
}

} // namespace tavrel
