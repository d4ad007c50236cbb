#pragma once
// The upgrade workers behind the console's upgrade functions. Each runs on a thread of its own,
// takes the engine's start/stop mutex with a try-lock, shows the engine as updating (5) for its
// whole run and walks the tiles with the per-tile entries of firmware/tile_upgrade.h. Arguments
// are resolved by the caller beforehand (on the script thread); workers use only those results.
// Every way out restores the engine state and releases the mutex.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace tavrel {

class Adapter;
class ScreenSection;
class Tile;

// Each cancel adds one; a walk stops before its next tile once the count changed.
extern std::atomic<std::uint32_t> cancelCounter;

// What a target argument named, looked up in this order: section, adapter, tile.
struct UpgradeTarget {
    std::shared_ptr<ScreenSection> section;
    std::string sectionLabel; // its name, or "Section <n>"
    std::shared_ptr<Adapter> adapter;
    std::shared_ptr<Tile> tile;
    bool besideFile = false; // named beside a file path: its adapter line is a plain one
};

// All tiles of every adapter from the image file (firmware: A, factory: E).
void startFirmwareAll(std::string path, std::uint32_t compareVersion);
void startFactoryAll(std::string path, std::uint32_t compareVersion);
// One target from the image file (B, and C with a path).
void startFirmwareTarget(UpgradeTarget target, std::string path, std::uint32_t version);
// A range of tiles on one adapter from the image file (C, D; factory F writes every tile).
void startFirmwareRange(std::shared_ptr<Tile> first, std::shared_ptr<Tile> second, std::string path,
                        std::uint32_t version);
void startFactoryRange(std::shared_ptr<Tile> first, std::shared_ptr<Tile> second, std::string path);
// One tile's calibration; always ends with a CalibrationCompleteEvent.
void startCalibrationUpgrade(std::shared_ptr<Tile> tile, std::string path, std::uint32_t selector);

// Waits for every worker started so far (program exit).
void joinUpgradeWorkers();

} // namespace tavrel
