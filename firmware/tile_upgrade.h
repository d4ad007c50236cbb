#pragma once
// Rewriting one tile through its loaders: the application firmware through the bootloader, the
// factory image through the factory loader, both from the flash image (firmware/flash_image.h),
// and the board's unique id. Each call blocks its thread until the tile is done or given up,
// talks through a device the caller opened towards the tile's adapter (one operation per device
// at a time), and runs while the caller holds the engine's start/stop mutex.

#include "tiles/board_uid.h"

#include <atomic>
#include <cstdint>

namespace tavrel {

class Tile;
class UdpDevice;

// Set from scripts. When the bootloader never answers, write the tile's old MAC (local uid byte
// j XOR byte j + 6) into the ARP table and go on as if it had (off by default).
extern std::atomic<bool> oldMacFallbackSwitch;
// A walk over many tiles stops at the first that fails (on by default; read by the walks).
extern std::atomic<bool> stopOnErrorSwitch;

// Both end with "<name>: Upgrade completed *Great Success*" or "... *Noble Failure*".
bool upgradeFirmware(UdpDevice& device, Tile& tile);
bool upgradeFactory(UdpDevice& device, Tile& tile);
// Unlock, erase, write; the value travels in all three requests.
bool writeUid(UdpDevice& device, const Tile& tile, const BoardUid& uid, std::uint32_t value);

// The per-tile entries of the upgrade walks. Only the low 12 bits of versions are compared; a
// tile already at or above the version is left alone and counts as done. While they run the
// health monitor leaves the tiles alone; a failure posts a ScriptCompleteEvent with code 0.
bool upgradeDeviceFirmware(UdpDevice& device, Tile& tile, std::uint32_t version);
// Version 0 always upgrades, whatever the tile reports.
bool upgradeDeviceFactory(UdpDevice& device, Tile& tile, std::uint32_t version);

} // namespace tavrel
