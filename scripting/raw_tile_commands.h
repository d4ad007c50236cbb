#pragma once
// The console's raw tile commands: single protocol packets to one tile or to an adapter's whole
// network, bypassing the engine. Each takes the tile network to itself with a try-lock of the
// engine's start/stop mutex (except sendSwitchDisable), builds its own device on the adapter
// concerned and releases both before it returns. They run on the script thread.
//
// An adapter index here is 0-based (the console's adapter functions count from 1).

#include "model/tile_network.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace tavrel {

class Adapter;
class Tile;
class UdpDevice;
struct TileStatus;
struct BoardUid;

namespace lua {
class Value;
}

void sendEnumeration(std::int32_t adapterIndex, std::uint16_t mode, std::uint16_t word12, std::uint16_t word14);
void sendSetId(std::int32_t adapterIndex, std::uint16_t id, std::uint16_t word12);
void sendSwitchDisable(const lua::Value& tile, std::uint16_t word12, std::uint16_t word14);
void loadBootloader(const std::string& file);
void loadFactoryloader(const std::string& file);
void loadCalibration(const std::string& file);
void saveCalibration(const std::string& file);
void sendEnterBootload(const lua::Value& tile);
void sendEnterFactoryload(const lua::Value& tile);
void sendUidUnlock(const lua::Value& tile, std::uint32_t value);
void sendUidErase(const lua::Value& tile, std::uint32_t value);
void sendUidWrite(const lua::Value& tile, const BoardUid& uid, std::uint32_t value);
void sendIapFlash(const lua::Value& tile, std::uint32_t value10, std::uint32_t value14, std::uint32_t value18);
void eraseIapFlash(const lua::Value& tile, std::uint32_t address, std::uint32_t length, std::uint32_t flag);
void sendWriteBlock(const lua::Value& tile, std::uint32_t address, std::uint32_t length, std::uint32_t flag,
                    std::uint32_t finalWord);
void sendGetChecksum(const lua::Value& tile, std::uint32_t value10, std::uint32_t value14, std::uint32_t value18);
void sendLaunchIap(const lua::Value& tile);
// The tile's calibrationResponse word; 65535 when it stopped early or the tile never answered,
// 0 when technician mode is off.
std::int32_t sendCalibrationMode(const lua::Value& tile, std::uint16_t mode);
void sendReset(const lua::Value& tile);
void sendAnybodyThere(std::int32_t adapterIndex, std::uint16_t word10);
// Both forms return the empty record (result 0) when they fail.
TileStatus statusOf(std::int32_t sectionNumber, std::int32_t tileNumber);
TileStatus statusAt(const std::string& address);

// ping(first, last, count, interval, timeout): refuses while the engine is not stopped, else
// starts a detached worker that pings the tiles from the higher id down and logs the results.
void ping(const lua::Value& first, const lua::Value& last, std::int32_t count, std::int32_t interval,
          std::int32_t timeout);

} // namespace tavrel
