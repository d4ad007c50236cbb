/*
 * Technician console commands that send raw packets to tiles and adapters: enumeration and id
 * assignment, switch disable, bootloader, flash, uid and calibration commands, resets, status
 * queries and pings. Most commands follow one path: the technician mode gate, the exclusive tile
 * network lock, a check that the engine is stopped, then the tile and the UDP device of its
 * adapter, and only then the packet, built in a send ring slot and sent. Commands that expect an
 * answer resend up to kRequestAttempts times, waiting for a reply matched on type and tile id.
 * Ping resolves its Lua arguments on a detached worker, holding scriptLock whenever it touches the
 * Lua state.
 */
#include "scripting/raw_tile_commands.h"

#include "engine/realtime/engine.h"
#include "engine/realtime/events.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "firmware/bootloader_packets.h"
#include "firmware/calibration_file.h"
#include "firmware/flash_image.h"
#include "foundation/message_hub.h"
#include "foundation/path_variables.h"
#include "model/detached_workers.h"
#include "scripting/modules/lua_resolvers.h"
#include "model/tile_commands.h"
#include "model/tile_network.h"
#include "tiles/health_monitor_pause.h"
#include "scripting/engine_control.h"
#include "scripting/lua_binding.h"
#include "scripting/script.h"
#include "foundation/technician_mode.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/health_monitor_pause.h"
#include "tiles/send_ring.h"
#include "tiles/tile.h"
#include "tiles/tile_requests.h"
#include "tiles/tile_status.h"
#include "tiles/udp_device.h"
#include "tiles/wire_bytes.h"

#include <arpa/inet.h>

#include <shared_mutex>
#include <stdexcept>

namespace tavrel {

namespace {

using SharedLock = std::shared_lock<std::shared_mutex>;

// eraseIapFlash refuses any start address below this one.
constexpr std::uint32_t kLowestErasable = 0x08020000;
// The wait given to waitForReply on each switch disable attempt.
constexpr double kSwitchDisableWait = 1.0;
// The wait given to waitForReply on each calibration mode attempt.
constexpr double kCalibrationModeWait = 1.0;
// Returned, and posted in the CalibrationEvent, when no tile answers. It is also the largest
// 16-bit value, so the cast to uint16 keeps it intact.
constexpr std::int32_t kCalibrationFailed = 65535;
// The packet type waitForReply waits for after a calibration mode request.
constexpr std::uint16_t kCalibrationResponse = 0x8810;
constexpr std::uint16_t kEnterFactoryloader = 0x8811;

// These are the byte offsets of the switch disable packet's 16-bit words after the common header.
// The static_assert checks that the last word ends exactly at kSize.
struct SwitchDisablePacket {
    static constexpr std::size_t kSize = 16;
    static constexpr std::size_t kSwitchWord = 10;
    static constexpr std::size_t kWord12 = 12;
    static constexpr std::size_t kWord14 = 14;
};
static_assert(SwitchDisablePacket::kWord14 + 2 == SwitchDisablePacket::kSize);

// The console's SetTileId: the id first, then the caller's word and the adapter's mask.
struct RawSetIdPacket {
    // kZero, the last four-byte field, is not written by sendSetId. The static_assert ties its end
    // to kSize.
    static constexpr std::size_t kSize = 22;
    static constexpr std::size_t kId = 10;
    static constexpr std::size_t kWord12 = 12;
    static constexpr std::size_t kMask = 14;
    static constexpr std::size_t kZero = 18;
};
static_assert(RawSetIdPacket::kZero + 4 == RawSetIdPacket::kSize);

struct CalibrationModePacket {
    static constexpr std::size_t kSize = 12;
    // The mode is written at offset 10 of the request, and the answer is read from offset 10 of
    // the reply.
    static constexpr std::size_t kMode = 10;
    static constexpr std::size_t kReplyWord = 10;
};

const char* const noSuchAdapter = "no such adapter";
// statusAt logs this both for text that is not an address and for an address no adapter holds.
const char* const noAdapterForAddress = "could not find adapter associated with address....";

bool engineStopped() { return currentEngineState() == EngineState::Stopped; }

// Returns true when the caller must stop, having already logged the refusal. Returns false when
// the engine is stopped and the caller may go on.
bool refuseUnlessStopped(const std::string& refusal)
{
    if (engineStopped())
        return false;
    log(refusal);
    return true;
}

std::string stoppedRefusal(const std::string& name) { return "Engine must be stopped for " + name + "..."; }

std::shared_ptr<Adapter> adapterAtIndex(std::int32_t index)
{
    AdapterRegistry& registry = adapterRegistry();
    // The shared registry lock is held only for the lookup; the returned shared_ptr keeps the
    // adapter alive after the lock is released. Negative and too-large indices give null.
    SharedLock guard(registry.lock);
    if (index < 0 || static_cast<std::size_t>(index) >= registry.adapters.size())
        return nullptr;
    return registry.adapters[static_cast<std::size_t>(index)];
}

std::shared_ptr<Adapter> adapterAtIndexOrLog(std::int32_t index)
{
    auto adapter = adapterAtIndex(index);
    if (!adapter)
        log(noSuchAdapter);
    return adapter;
}

void broadcast(UdpDevice& device, const std::uint8_t* packet, std::size_t size)
{
    // A builder that returns size 0 leaves nothing to send.
    if (size > 0)
        device.send(packet, size);
}

// The steps every tile command shares after the gate: the lock, the stopped check (when a
// refusal is given), the tile and its adapter. `body` runs with the device while both are held.
template <class Body>
void onTile(const std::string& name, bool checkStopped, const lua::Value& value, Body body)
{
    // body runs only when the lock is held, the stop check passed (when asked for), and both the
    // tile and its device were found. A failed lookup returns quietly.
    auto lock = exclusiveTileNetwork(name);
    if (!lock)
        return;
    if (checkStopped && refuseUnlessStopped(stoppedRefusal(name)))
        return;
    if (const TileTarget target = tileTarget(tileFinder(value), adapterHoldingTile))
        body(*target.device, *target.tile);
}

// The uid commands go through the tile's own adapter.
template <class Body>
void onTileOwnAdapter(const std::string& name, const lua::Value& value, Body body)
{
    // Unlike onTile, this helper includes the technician gate and always makes the stopped check.
    if (!requireTechnicianMode())
        return;
    auto lock = exclusiveTileNetwork(name);
    if (!lock || refuseUnlessStopped(stoppedRefusal(name)))
        return;
    // The tile and device come from tileOnOwnAdapter instead of adapterHoldingTile.
    if (const TileTarget target = tileOnOwnAdapter(tileFinder(value)))
        body(*target.device, *target.tile);
}

void sendTileRequest(const std::string& name, const lua::Value& value, std::uint16_t type)
{
    if (!requireTechnicianMode())
        return;
    onTile(name, true, value, [type](UdpDevice& device, const Tile& tile) {
        // A bare request: the common header for the tile and no payload, kTileRequestSize bytes in
        // all.
        std::uint8_t* packet = startTilePacket(type, tile, kTileRequestSize);
        sendToTile(device, tile, packet, kTileRequestSize);
    });
}

// EraseFlash and GetChecksum: three words at 10, 14 and 18.
void sendThreeWords(const std::string& name, const lua::Value& value, PacketType type, std::uint32_t a,
                    std::uint32_t b, std::uint32_t c)
{
    if (!requireTechnicianMode())
        return;
    onTile(name, true, value, [=](UdpDevice& device, const Tile& tile) {
        // Both packet types reuse the EraseFlash layout, so the three words land at the same
        // offsets whichever type is sent.
        std::uint8_t* packet = startTilePacket(static_cast<std::uint16_t>(type), tile, EraseFlashPacket::kSize);
        wire::putU32(packet, EraseFlashPacket::kStart, a);
        wire::putU32(packet, EraseFlashPacket::kLength, b);
        wire::putU32(packet, EraseFlashPacket::kArea, c);
        sendToTile(device, tile, packet, EraseFlashPacket::kSize);
    });
}

// The image loaders: the path is expanded before the lock is taken.
template <class Load>
void withImage(const std::string& name, const std::string& file, Load load)
{
    if (!requireTechnicianMode())
        return;
    const std::string path = expandPathVariables(file, false);
    auto lock = exclusiveTileNetwork(name);
    if (!lock)
        return;
    // The loader runs with the tile network lock still held.
    load(path);
}

void reportStatusError(const TileStatus& status)
{
    // Any result other than kAccepted is logged with its number; the status is still returned to
    // the caller.
    if (status.result != TileStatus::kAccepted)
        log("Tile returned a status error: " + std::to_string(status.result));
}

} // namespace

void sendEnumeration(std::int32_t adapterIndex, std::uint16_t mode, std::uint16_t word12, std::uint16_t word14)
{
    // The gates come in this order: technician mode, the network lock, a valid adapter index, then
    // the engine stopped. Each failure returns without sending.
    if (!requireTechnicianMode())
        return;
    auto lock = exclusiveTileNetwork("sendEnumeration");
    if (!lock)
        return;
    const auto adapter = adapterAtIndexOrLog(adapterIndex);
    if (!adapter || refuseUnlessStopped("cannot enumerate with the screen running"))
        return;
    UdpDevice device(*adapter);
    // The packet is built straight into a send ring slot. The builder is told the slot size, and
    // the size it returns is what gets sent.
    std::uint8_t* slot = sendRing().take();
    broadcast(device, slot, buildEnumeration(slot, SendRing::kSlotSize, mode, word12, word14));
}

void sendSetId(std::int32_t adapterIndex, std::uint16_t id, std::uint16_t word12)
{
    if (!requireTechnicianMode())
        return;
    auto lock = exclusiveTileNetwork("sendSetId");
    if (!lock)
        return;
    const auto adapter = adapterAtIndexOrLog(adapterIndex);
    if (!adapter || refuseUnlessStopped("cannot send set id while screen is running"))
        return;
    UdpDevice device(*adapter);
    std::uint8_t* slot = sendRing().take();
    // Both id fields are kAllTileIds, addressing the packet to every tile id on the adapter.
    startPacket(slot, SendRing::kSlotSize, RawSetIdPacket::kSize, PacketType::SetTileId, kAllTileIds, kAllTileIds);
    wire::putU16(slot, RawSetIdPacket::kId, id);
    wire::putU16(slot, RawSetIdPacket::kWord12, word12);
    // The adapter keeps its mask in network order; 255.255.255.0 travels as 0xFFFFFF00.
    wire::putU32(slot, RawSetIdPacket::kMask, ntohl(adapter->mask));
    broadcast(device, slot, RawSetIdPacket::kSize);
}

void sendSwitchDisable(const lua::Value& value, std::uint16_t word12, std::uint16_t word14)
{
    if (!requireTechnicianMode())
        return;
    // No lock: a switch can be disabled while the engine streams.
    const std::shared_ptr<Tile> tile = tileFromLua(value);
    if (!tile)
        return;
    // The packet goes out through the adapter that holds the tile; with no adapter, nothing is
    // sent.
    const std::shared_ptr<Adapter> adapter = adapterHoldingTile(*tile);
    if (!adapter)
        return;
    UdpDevice device(*adapter);
    const auto id = static_cast<std::uint16_t>(tile->id);
    // Each attempt builds and sends a fresh packet, then waits. The first reply carrying this
    // tile's id as both ids ends the loop with a success log.
    for (int attempt = 0; attempt < kRequestAttempts; ++attempt) {
        std::uint8_t* packet =
            startTilePacket(static_cast<std::uint16_t>(PacketType::SwitchDisable), *tile, SwitchDisablePacket::kSize);
        wire::putU16(packet, SwitchDisablePacket::kSwitchWord, tile->switchWord);
        wire::putU16(packet, SwitchDisablePacket::kWord12, word12);
        wire::putU16(packet, SwitchDisablePacket::kWord14, word14);
        sendToTile(device, *tile, packet, SwitchDisablePacket::kSize);
        if (waitForReply(device, PacketType::SwitchDisableReply, id, id, kSwitchDisableWait)) {
            log("Tile responded to switchDisable command...");
            return;
        }
    }
    // Reached only after every attempt has timed out.
    log("Tile: failed to respond switchDisable command...");
}

void loadBootloader(const std::string& file)
{
    // Bootloader and factory loader images both go through loadHexImage; only the name given to
    // the lock differs.
    withImage("loadBootloader", file, [](const std::string& path) { loadHexImage(path); });
}

void loadFactoryloader(const std::string& file)
{
    withImage("loadFactoryloader", file, [](const std::string& path) { loadHexImage(path); });
}

void loadCalibration(const std::string& file)
{
    withImage("loadCalibration", file, [](const std::string& path) { loadCalibrationImage(path); });
}

void saveCalibration(const std::string& file)
{
    withImage("saveCalibration", file, [](const std::string& path) { saveCalibrationFile(path); });
}

void sendEnterBootload(const lua::Value& tile)
{
    sendTileRequest("sendEnterBootload", tile, static_cast<std::uint16_t>(PacketType::EnterBootloader));
}

void sendEnterFactoryload(const lua::Value& tile)
{
    // Sent as a bare tile request with the kEnterFactoryloader type.
    sendTileRequest("sendEnterFactoryload", tile, kEnterFactoryloader);
}

void sendUidUnlock(const lua::Value& tile, std::uint32_t value)
{
    onTileOwnAdapter("sendUidUnlock", tile, [value](UdpDevice& device, const Tile& target) {
        std::uint8_t* slot = sendRing().take();
        // The tile id is cut to 16 bits for the uid packet, as for every tile packet here.
        const auto size = buildUidRequest(slot, SendRing::kSlotSize, PacketType::uidUnlock,
                                          static_cast<std::uint16_t>(target.id), value);
        sendToTile(device, target, slot, size);
    });
}

void sendUidErase(const lua::Value& tile, std::uint32_t value)
{
    onTileOwnAdapter("sendUidErase", tile, [value](UdpDevice& device, const Tile& target) {
        std::uint8_t* slot = sendRing().take();
        const auto size = buildUidRequest(slot, SendRing::kSlotSize, PacketType::uidErase,
                                          static_cast<std::uint16_t>(target.id), value);
        sendToTile(device, target, slot, size);
    });
}

void sendUidWrite(const lua::Value& tile, const BoardUid& uid, std::uint32_t value)
{
    // uid is captured by reference, which holds because the body runs before sendUidWrite returns.
    onTileOwnAdapter("sendUidWrite", tile, [&uid, value](UdpDevice& device, const Tile& target) {
        std::uint8_t* slot = sendRing().take();
        const auto size =
            buildUidWrite(slot, SendRing::kSlotSize, static_cast<std::uint16_t>(target.id), uid, value);
        sendToTile(device, target, slot, size);
    });
}

void sendIapFlash(const lua::Value& tile, std::uint32_t value10, std::uint32_t value14, std::uint32_t value18)
{
    // Sends an EraseFlash packet carrying the three words.
    sendThreeWords("sendIapFlash", tile, PacketType::EraseFlash, value10, value14, value18);
}

void eraseIapFlash(const lua::Value& value, std::uint32_t address, std::uint32_t length, std::uint32_t flag)
{
    if (!requireTechnicianMode())
        return;
    const std::string name = "eraseIapFlash";
    auto lock = exclusiveTileNetwork(name);
    // The address check comes after the lock and the stop check, so a low address is reported only
    // when the command could otherwise run.
    if (!lock || refuseUnlessStopped(stoppedRefusal(name)))
        return;
    // The bootloader and its own image live below this address.
    if (address < kLowestErasable) {
        log("address must be >= 0x08020000");
        return;
    }
    const std::shared_ptr<Tile> tile = tileFromLua(value);
    if (!tile)
        return;
    const std::shared_ptr<Adapter> adapter = adapterHoldingTile(*tile);
    if (!adapter)
        return;
    // In its bootloader the tile is silent; the health monitor must not count that as a fault.
    HealthMonitorPause pause;
    UdpDevice device(*adapter);
    // The pause object lives to the end of the function, covering the whole enterBootloader
    // exchange.
    device.enterBootloader(*tile, address, length, flag);
}

void sendWriteBlock(const lua::Value& tile, std::uint32_t address, std::uint32_t length, std::uint32_t flag,
                    std::uint32_t finalWord)
{
    if (!requireTechnicianMode())
        return;
    onTile("writeBlock", true, tile, [=](UdpDevice& device, const Tile& target) {
        // Calls the device-level sendWriteBlock overload, which takes the device and the tile.
        tavrel::sendWriteBlock(device, target, address, length, flag, finalWord);
    });
}

void sendGetChecksum(const lua::Value& tile, std::uint32_t value10, std::uint32_t value14, std::uint32_t value18)
{
    sendThreeWords("getChecksum", tile, PacketType::GetChecksum, value10, value14, value18);
}

void sendLaunchIap(const lua::Value& tile)
{
    sendTileRequest("LaunchIap", tile, static_cast<std::uint16_t>(PacketType::LaunchIap));
}

std::int32_t sendCalibrationMode(const lua::Value& value, std::uint16_t mode)
{
    // Returns 0 when technician mode is off, kCalibrationFailed when the command is refused or
    // unanswered, and otherwise the tile's reply word.
    if (!requireTechnicianMode())
        return 0;
    const std::string name = "enterCalibrationMode";
    std::int32_t result = kCalibrationFailed;
    std::shared_ptr<Tile> answered;
    onTile(name, true, value, [&](UdpDevice& device, Tile& tile) {
        const auto id = static_cast<std::uint16_t>(tile.id);
        // Recorded before sending, so the event below is posted for any tile that was tried,
        // carrying kCalibrationFailed when it never answered.
        answered = tile.shared_from_this();
        for (int attempt = 0; attempt < kRequestAttempts; ++attempt) {
            std::uint8_t* packet = startTilePacket(static_cast<std::uint16_t>(PacketType::setCalibrationMode), tile,
                                                   CalibrationModePacket::kSize);
            wire::putU16(packet, CalibrationModePacket::kMode, mode);
            sendToTile(device, tile, packet, CalibrationModePacket::kSize);
            const TileReply reply =
                waitForReply(device, static_cast<PacketType>(kCalibrationResponse), id, id, kCalibrationModeWait);
            if (reply) {
                // The reply word is read only within the reply's own length.
                result = wire::getU16Within(reply.bytes, reply.length, CalibrationModePacket::kReplyWord);
                return;
            }
        }
        log(tile.name() + ": Failed to change calibration mode after 3 attempts...");
    });
    // Only an exchange with a tile is reported; a refusal posts nothing.
    if (answered)
        postEvent(std::make_shared<CalibrationEvent>(static_cast<std::uint16_t>(result), answered));
    return result;
}

void sendReset(const lua::Value& tile)
{
    // A reset needs neither technician mode nor a stopped engine.
    onTile("sendReset", false, tile, [](UdpDevice& device, const Tile& target) { device.sendReset(target); });
}

void sendAnybodyThere(std::int32_t adapterIndex, std::uint16_t word10)
{
    auto lock = exclusiveTileNetwork("sendAnybodyThere");
    if (!lock)
        return;
    const auto adapter = adapterAtIndexOrLog(adapterIndex);
    if (!adapter)
        return;
    UdpDevice device(*adapter);
    // Sent to the device's target endpoint for all tile ids; no technician or stopped check
    // applies.
    device.sendAnybodyThere(word10, device.targetEndpoint, 0, kAllTileIds);
}

TileStatus statusOf(std::int32_t sectionNumber, std::int32_t tileNumber)
{
    TileStatus status;
    // When tryTileNetwork gives an empty lock, the returned status stays default.
    std::unique_lock<std::mutex> lock = tryTileNetwork();
    if (!lock) {
        log("status could not get exclusive access... exiting...");
        return status;
    }
    // The model stays as it is while the tile is asked, so the section cannot be rebuilt meanwhile.
    SharedLock model(screenListLock);
    // Section and tile numbers count from 1, so section 1, tile 3 is SectionList[0] and tiles[2].
    // Zero, or a number past the end, is refused.
    if (sectionNumber < 1 || static_cast<std::size_t>(sectionNumber) > SectionList.size() ||
        !SectionList[static_cast<std::size_t>(sectionNumber - 1)]) {
        log("no such section");
        return status;
    }
    const auto& section = SectionList[static_cast<std::size_t>(sectionNumber - 1)];
    std::shared_ptr<Tile> tile;
    {
        // The section lock is held only while picking the tile; the shared_ptr keeps the tile
        // alive for the request.
        SharedLock guard(section->lock);
        if (tileNumber >= 1 && static_cast<std::size_t>(tileNumber) <= section->tiles.size())
            tile = section->tiles[static_cast<std::size_t>(tileNumber - 1)];
    }
    if (!tile) {
        log("tile out of range");
        return status;
    }
    // The adapter comes from the section's weak link, and an expired link is reported.
    const std::shared_ptr<Adapter> adapter = section->adapterLink.lock();
    if (!adapter) {
        log("Screen has no associated adapter");
        return status;
    }
    UdpDevice device(*adapter);
    // A failed request resets the status, so no partly filled record reaches the caller.
    if (!device.requestStatus(*tile, status))
        status = TileStatus();
    reportStatusError(status);
    return status;
}

TileStatus statusAt(const std::string& address)
{
    TileStatus status;
    std::unique_lock<std::mutex> lock = tryTileNetwork();
    if (!lock) {
        log("status could not get exclusive access...");
        return status;
    }
    // Only a real address is looked up: 0.0.0.0 could match an adapter that has none.
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1 || parsed.s_addr == 0) {
        log(noAdapterForAddress);
        return status;
    }
    const auto adapter = adapterRegistry().adapterOfAddress(parsed.s_addr);
    if (!adapter) {
        log(noAdapterForAddress);
        return status;
    }
    UdpDevice device(*adapter);
    if (!device.requestStatusAt(UdpEndpoint(ntohl(parsed.s_addr), kTilePort), status))
        status = TileStatus();
    reportStatusError(status);
    return status;
}

namespace {

// The worker's hold on the two Lua arguments: resolved and released under scriptLock only.
std::shared_ptr<Tile> resolveHeld(const std::shared_ptr<lua::Ref>& ref)
{
    // Pushes the referenced value, resolves it, then pops it so the stack is left as it was found.
    lua_State* L = ref->state();
    ref->push();
    std::shared_ptr<Tile> tile = tileFromLua(lua::Value(L, -1));
    lua_pop(L, 1);
    return tile;
}

void releaseHeld(LuaObjectPair& held)
{
    // The references into the Lua state are dropped under scriptLock, as every other use of the
    // Lua state in this worker is.
    std::lock_guard<std::mutex> guard(scriptLock);
    held.first->reset();
    held.second->reset();
}

void pingWorker(LuaObjectPair held, std::int32_t count, std::int32_t interval, std::int32_t timeout)
{
    // The worker drops both Lua references on every path; this branch does so when the lock cannot
    // be had.
    std::unique_lock<std::mutex> lock = tryTileNetwork();
    if (!lock) {
        log("Ping thread could not get exclusive access... exiting...");
        releaseHeld(held);
        return;
    }
    std::shared_ptr<Tile> first;
    std::shared_ptr<Tile> last;
    {
        std::lock_guard<std::mutex> guard(scriptLock);
        first = resolveHeld(held.first);
        last = resolveHeld(held.second);
        // The references are released right after resolving, so the returns below need not release
        // them.
        held.first->reset();
        held.second->reset();
    }
    if (!first || !last) {
        log("Tile not found...");
        return;
    }
    const std::shared_ptr<Adapter> adapter = first->adapter();
    // Both tiles must share one adapter, because the ids are looked up in that adapter's list.
    if (!adapter || adapter != last->adapter()) {
        log("Tiles must be on same adapter...");
        return;
    }
    std::uint32_t low = first->id;
    std::uint32_t high = last->id;
    // The range runs down from the larger id, whichever argument was given first: ids 7 and 3 ping
    // 7, 6, 5, 4, 3.
    if (high < low)
        std::swap(low, high);
    // The id >= 1 test also stops the unsigned counter before it could wrap below 0 when low is 0.
    for (std::uint32_t id = high; id >= low && id >= 1; --id) {
        std::shared_ptr<Tile> tile;
        {
            SharedLock guard(adapter->lock);
            // Ids are 1-based positions in the adapter's tile list. The tile is copied out, so the
            // ping runs without the adapter lock.
            if (id <= adapter->tiles.size())
                tile = adapter->tiles[id - 1];
        }
        // A list shorter than the ids suggest: those ids have no tile to ping.
        if (!tile)
            continue;
        log("Pinging Tile " + tile->name());
        // Each tile's result is logged, success or failure, and the loop carries on either way.
        if (tile->ping(count, interval, timeout))
            log(tile->name() + ": all pings received", LogLevel::Success);
        else
            log(tile->name() + ": FAILED ping", LogLevel::Error);
    }
}

} // namespace

void ping(const lua::Value& first, const lua::Value& last, std::int32_t count, std::int32_t interval,
          std::int32_t timeout)
{
    // The stopped check is made here, before the worker starts; the worker does not repeat it.
    if (!engineStopped()) {
        log("cannot ping with the screen running");
        return;
    }
    // Keeps both Lua arguments referenced, so they outlive this call until the worker resolves
    // them.
    LuaObjectPair held(first, last);
    // Counted: it holds the engine's start/stop mutex, which the window's exit waits for.
    startDetachedWorker([held, count, interval, timeout] { pingWorker(held, count, interval, timeout); });
}

} // namespace tavrel
