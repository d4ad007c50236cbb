/*
 * Binds the Lua module protocol, whose functions each make one exchange with a single tile. Most
 * resolve a Lua value to a Target (the tile plus a fresh UdpDevice on its adapter), fill a packet
 * from startTilePacket at the fixed offsets declared below and send it with sendToTile. Request
 * and reply operations go through askThrice, which repeats the send until a reply of the expected
 * type arrives or the attempts run out. Memory transfers move one whole buffer through
 * downloadImage or uploadImage. writeUid also pauses health monitoring, takes the tile network
 * exclusively and requires a stopped engine.
 */
#include "scripting/modules/protocol_module.h"

#include "tiles/health_monitor_pause.h"

#include "firmware/bootloader_packets.h"
#include "firmware/tile_memory_transfer.h"
#include "firmware/tile_upgrade.h"
#include "foundation/message_hub.h"
#include "model/tile_commands.h"
#include "scripting/adapter_module.h"
#include "scripting/engine_control.h"
#include "scripting/lua_binding.h"
#include "scripting/modules/lua_resolvers.h"
#include "scripting/modules/lua_values.h"
#include "scripting/raw_tile_commands.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/send_ring.h"
#include "tiles/tile.h"
#include "tiles/tile_requests.h"
#include "tiles/udp_device.h"
#include "tiles/wire_bytes.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

namespace tavrel {

namespace {

// Seconds each askThrice attempt waits, so a silent tile costs about kRequestAttempts × 0.1 s
// before the call gives up.
constexpr double kProtocolWait = 0.1;
// Returned to Lua by writeMac when the tile or its adapter is missing or no acknowledgement
// arrives.
constexpr std::int64_t kNoMacResult = -1;

// The read request has no fields of its own: readMac's build step is empty, so the 12 bytes go out
// as startTilePacket prepared them.
struct ReadMacPacket {
    static constexpr std::size_t kSize = 12;
};
// The new MAC starts at byte 10, and the assertion below ties its end to the packet's end, so 16
// bytes hold only a 6-byte wire MAC.
struct WriteMacPacket {
    static constexpr std::size_t kSize = 16;
    static constexpr std::size_t kMac = 10;
};
static_assert(WriteMacPacket::kMac + MacAddress::kWireSize == WriteMacPacket::kSize);
// One macReply answers both readMac and writeMac: the MAC sits at byte 10, and writeMac's result
// word at byte 16.
struct MacReply {
    static constexpr std::size_t kMac = 10;
    static constexpr std::size_t kResult = 16;
};
// Address and value are 32-bit words at bytes 10 and 14; the assertion checks that 14 + 4 = 18
// reaches the packet's last byte.
struct WriteRegisterPacket {
    static constexpr std::size_t kSize = 18;
    static constexpr std::size_t kAddress = 10;
    static constexpr std::size_t kValue = 14;
};
static_assert(WriteRegisterPacket::kValue + 4 == WriteRegisterPacket::kSize);
// The value's place within the 8 bytes that follow the header of a readRegisterReply.
constexpr std::size_t kRegisterValueInReply = 4;
// Command words start at byte 10; five of them end at 10 + 4 × 5 = 30, within the 50 bytes that
// are always sent whatever the word count.
struct TileCommandPacket {
    static constexpr std::size_t kSize = 50;
    static constexpr std::size_t kWords = 10;
    static constexpr std::size_t kWordCount = 5;
};
static_assert(TileCommandPacket::kWords + 4 * TileCommandPacket::kWordCount <= TileCommandPacket::kSize);

// The tile and a device on its adapter, or nothing (logged) when either is missing.
struct Target {
    std::shared_ptr<Tile> tile;
    // Owned by this Target alone: each call builds its own device on the adapter and drops it when
    // the Target goes out of scope.
    std::unique_ptr<UdpDevice> device;
    explicit operator bool() const { return tile && device; }
};

// Both members are set only once tile and adapter are both found, so a partly found target never
// tests true. Only tileCommand logs a miss at Caution; every other caller keeps the Plain default.
Target targetOf(const lua::Value& value, LogLevel missingLevel = LogLevel::Plain)
{
    Target target;
    std::shared_ptr<Tile> tile = tileFromLua(value);
    if (!tile) {
        log("no such tile", missingLevel);
        return target;
    }
    // A tile whose adapter is gone has nowhere to send from.
    const std::shared_ptr<Adapter> adapter = tile->adapter();
    if (!adapter) {
        log(tile->name() + ": no adapter", missingLevel);
        return target;
    }
    target.device = std::make_unique<UdpDevice>(*adapter);
    target.tile = std::move(tile);
    return target;
}

// Up to three sends, each waiting 0.1 s for `replyType` from the tile.
template <class Build>
TileReply askThrice(Target& target, PacketType type, std::size_t size, PacketType replyType, Build build)
{
    const Tile& tile = *target.tile;
    const auto id = static_cast<std::uint16_t>(tile.id);
    // Each attempt starts and fills a packet anew, then waits for a reply of replyType carrying
    // the tile's id. An empty TileReply, which tests false, means every attempt timed out.
    for (int attempt = 0; attempt < kRequestAttempts; ++attempt) {
        std::uint8_t* packet = startTilePacket(static_cast<std::uint16_t>(type), tile, size);
        build(packet);
        sendToTile(*target.device, tile, packet, size);
        if (const TileReply reply = waitForReply(*target.device, replyType, id, id, kProtocolWait))
            return reply;
    }
    return {};
}

MacAddress readMac(lua::Value value)
{
    Target target = targetOf(value);
    if (!target)
        return MacAddress();
    const TileReply reply =
        askThrice(target, PacketType::readMac, ReadMacPacket::kSize, PacketType::macReply, [](std::uint8_t*) {});
    // The reply must reach past the MAC, 10 + 6 = 16 bytes, before it is read; silence and a short
    // reply both give the default MacAddress.
    if (!reply || reply.length < MacReply::kMac + MacAddress::kWireSize) {
        log(target.tile->name() + ": Failed to respond to read mac...");
        return MacAddress();
    }
    return MacAddress::fromBytes(reply.bytes + MacReply::kMac);
}

std::int64_t writeMac(lua::Value value, const MacAddress& mac)
{
    Target target = targetOf(value);
    if (!target)
        return kNoMacResult;
    const TileReply reply = askThrice(target, PacketType::writeMac, WriteMacPacket::kSize, PacketType::macReply,
                                      [&mac](std::uint8_t* packet) { mac.toBytes(packet + WriteMacPacket::kMac); });
    if (!reply) {
        log(target.tile->name() + ": Failed to respond to mac write...");
        return kNoMacResult;
    }
    // Any macReply counts as an answer, and its word at byte 16 is what Lua receives.
    return replyWord(reply.bytes, reply.length, MacReply::kResult);
}

void sendReadBlock(lua::Value value, std::uint32_t address, std::uint32_t count)
{
    Target target = targetOf(value);
    if (!target)
        return;
    // The request is built in a slot of the shared send ring, at most SendRing::kSlotSize bytes,
    // and sent once; no reply is awaited here.
    std::uint8_t* slot = sendRing().take();
    const std::size_t size =
        buildReadDataBlock(slot, SendRing::kSlotSize, static_cast<std::uint16_t>(target.tile->id), address, count);
    sendToTile(*target.device, *target.tile, slot, size);
}

void tileCommand(const lua::Value& value, std::initializer_list<std::uint32_t> words)
{
    Target target = targetOf(value, LogLevel::Caution);
    if (!target)
        return;
    std::uint8_t* packet =
        startTilePacket(static_cast<std::uint16_t>(PacketType::TileCommand), *target.tile, TileCommandPacket::kSize);
    // Words follow one another from byte 10, so three words land at 10, 14 and 18. The bindings
    // pass one to five words, the count the assertion covers.
    std::size_t offset = TileCommandPacket::kWords;
    for (std::uint32_t word : words) {
        wire::putU32(packet, offset, word);
        offset += 4;
    }
    sendToTile(*target.device, *target.tile, packet, TileCommandPacket::kSize);
}

// The file is replaced whole or not at all.
bool writeWholeFile(const std::string& file, const std::vector<std::uint8_t>& bytes)
{
    // The bytes are written beside the target first, so a failed write never touches the existing
    // file.
    const std::string temporary = file + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the stream, and a failed flush shows only in the state checked next; the
        // partial temporary is then removed.
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    // On success the finished temporary replaces file; on failure it is removed and file keeps its
    // old contents.
    if (std::rename(temporary.c_str(), file.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

bool downloadFile(lua::Value value, const std::string& file, std::uint32_t address, std::uint32_t length)
{
    Target target = targetOf(value);
    if (!target)
        return false;
    // The whole region is read before any file is written, so a failed transfer leaves the file as
    // it was.
    std::vector<std::uint8_t> buffer(length, 0);
    if (!downloadImage(*target.device, *target.tile, buffer.data(), address, length))
        return false;
    if (!writeWholeFile(file, buffer)) {
        log("error opening donwload file");
        return false;
    }
    return true;
}

bool uploadFile(lua::Value value, const std::string& file, std::uint32_t address, std::uint32_t length,
                std::uint32_t memory)
{
    Target target = targetOf(value);
    if (!target)
        return false;
    // A longer file gives only its first length bytes; the whole zeroed buffer is uploaded either
    // way.
    std::vector<std::uint8_t> buffer(length, 0);
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        log("error opening calibration file");
        return false;
    }
    // A shorter file leaves the rest zero.
    in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
    return uploadImage(*target.device, *target.tile, buffer.data(), address, length, memory);
}

// The tile is named by its MAC, so only the adapter is resolved. An unknown adapter returns
// without sending, and ip goes out in network byte order.
void writeIp(lua::Value adapterValue, const MacAddress& mac, const LuaIp& ip, std::uint16_t id)
{
    const std::shared_ptr<Adapter> adapter = adapterFromLua(adapterValue);
    if (!adapter)
        return;
    UdpDevice device(*adapter);
    device.sendSetTileIP(mac, ip.networkOrder(), id);
}

bool writeUidOnTile(lua::Value value, const BoardUid& uid, std::uint32_t word)
{
    // The tile leaves its application meanwhile; the monitor would only report it lost.
    HealthMonitorPause pause;
    // The pause comes before the network is taken. The engine state is checked only once the
    // exclusive lock is held, and that lock lasts through writeUid.
    auto lock = exclusiveTileNetwork("writeUid", static_cast<int>(LogLevel::Caution));
    if (!lock)
        return false;
    if (currentEngineState() != EngineState::Stopped) {
        log("Engine must be stopped for writeUid...", LogLevel::Caution);
        return false;
    }
    // A missing tile answers false and says nothing; the result is the whole answer.
    const std::shared_ptr<Tile> tile = tileFromLua(value);
    const std::shared_ptr<Adapter> adapter = tile ? tile->adapter() : nullptr;
    if (!adapter)
        return false;
    UdpDevice device(*adapter);
    return writeUid(device, *tile, uid, word);
}

} // namespace

// Uses the device's own readRegister rather than askThrice. A failed read and a register holding 0
// both come back as 0.
std::uint32_t readTileRegister(const lua::Value& tile, std::uint32_t address)
{
    Target target = targetOf(tile);
    RegisterValue value{};
    const bool ok = target && target.device->readRegister(*target.tile, address, value);
    return ok ? wire::getU32(value.data(), kRegisterValueInReply) : 0;
}

// The acknowledgement is a readRegisterReply, and only its arrival counts; its contents are not
// compared with the value written.
bool writeTileRegister(const lua::Value& tile, std::uint32_t address, std::uint32_t registerValue)
{
    Target target = targetOf(tile);
    if (!target)
        return false;
    const TileReply reply = askThrice(target, PacketType::writeRegister, WriteRegisterPacket::kSize,
                                      PacketType::readRegisterReply, [&](std::uint8_t* packet) {
                                          wire::putU32(packet, WriteRegisterPacket::kAddress, address);
                                          wire::putU32(packet, WriteRegisterPacket::kValue, registerValue);
                                      });
    if (!reply) {
        log(target.tile->name() + ": Failed to respond to register write...");
        return false;
    }
    return true;
}

// tileCommand is registered five times, taking one to five words after the tile, so a script
// passes as many words as its command needs.
void registerProtocolModule(lua_State* L)
{
    lua::Module(L, "protocol")
        .def("switchDisable", [](lua::Value tile, std::uint16_t a, std::uint16_t b) { sendSwitchDisable(tile, a, b); })
        // The adapter module's probes and the tile module's setters themselves.
        .def("findTile", findTileOnAdapter)
        .def("findTiles", findTilesOnAdapters)
        .def("writeSerial", [](lua::Value tile, std::string text) { writeTileSerial(tileFinder(tile), text); })
        .def("writeInventory", [](lua::Value tile, std::string text) { writeTileInventory(tileFinder(tile), text); })
        .def("writeIp", writeIp)
        .def("writeUid", writeUidOnTile)
        .def("sendReadBlock", sendReadBlock)
        .def("downloadFile", downloadFile)
        .def("uploadFile", uploadFile)
        .def("writeMac", writeMac)
        .def("readMac", readMac)
        .def("sendUidUnlock", [](lua::Value tile, std::uint32_t value) { sendUidUnlock(tile, value); })
        .def("sendUidErase", [](lua::Value tile, std::uint32_t value) { sendUidErase(tile, value); })
        .def("sendUidWrite",
             [](lua::Value tile, const BoardUid& uid, std::uint32_t value) { sendUidWrite(tile, uid, value); })
        .def("writeRegister", writeTileRegister)
        .def("readRegister", readTileRegister)
        .def("tileCommand", [](lua::Value tile, std::uint32_t a) { tileCommand(tile, {a}); })
        .def("tileCommand", [](lua::Value tile, std::uint32_t a, std::uint32_t b) { tileCommand(tile, {a, b}); })
        .def("tileCommand",
             [](lua::Value tile, std::uint32_t a, std::uint32_t b, std::uint32_t c) { tileCommand(tile, {a, b, c}); })
        .def("tileCommand", [](lua::Value tile, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                               std::uint32_t d) { tileCommand(tile, {a, b, c, d}); })
        .def("tileCommand", [](lua::Value tile, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                               std::uint32_t e) { tileCommand(tile, {a, b, c, d, e}); });
}

} // namespace tavrel
