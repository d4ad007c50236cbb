/*
 * Lua console functions that list firmware and factory images, fetch new ones, and start upgrades
 * of the whole wall, of one target, of a tile range or of a tile's calibration. Most starts first
 * check the technician mode and that the engine is stopped; the factory range forms check only the
 * engine. The start then resolves the images and Lua arguments on the calling thread and hands the
 * work to a start function of the firmware workers. Images are looked up by version in the iap or
 * factory folder, which is scanned afresh on every call. An explicit path goes through
 * path-variable expansion instead.
 */
#include "scripting/upgrade_functions.h"

#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "firmware/firmware_file_map.h"
#include "firmware/tile_upgrade.h"
#include "firmware/upgrade_workers.h"
#include "foundation/message_hub.h"
#include "foundation/path_variables.h"
#include "scripting/modules/lua_resolvers.h"
#include "remote/cloud_link.h"
#include "scripting/engine_control.h"
#include "scripting/lua_binding.h"
#include "foundation/technician_mode.h"
#include "tiles/tile.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <system_error>

namespace tavrel {

namespace {

// Which image folder to scan, and the texts logged when listing it or when a version is missing
// from it.
struct ImageFolder {
    const char* name;        // "iap" or "factory"
    const char* heading;     // "Firmware Images"
    const char* notFound;    // "Firmware Not Found: "
};

const ImageFolder iapFolder{"iap", "Firmware Images", "Firmware Not Found: "};
const ImageFolder factoryImages{"factory", "Factory Images", "Factory Not Found: "};

std::string folderPath(const ImageFolder& folder)
{
    // Compares the name pointers, not their text, so only a folder whose name points at
    // iapFolder's string maps to the firmware folder; any other goes to the factory folder.
    return folder.name == iapFolder.name ? firmwareFolder() : factoryFolder();
}

void listImages(const ImageFolder& folder)
{
    FirmwareFileMap map;
    map.scan(folderPath(folder));
    log(folder.heading, LogLevel::Heading);
    for (const auto& [version, name] : map.entries())
        log(formatDecHex(version, 4) + "    /" + folder.name + "/" + name, LogLevel::Info);
}

// The image of exactly that version, or nothing after "... Not Found: <version>".
std::optional<std::string> lookUpImage(const ImageFolder& folder, std::int32_t version)
{
    FirmwareFileMap map;
    map.scan(folderPath(folder));
    if (const auto name = map.find(version))
        return folderPath(folder) + "/" + *name;
    log(folder.notFound + formatDecHex(version, 4), LogLevel::Caution);
    return std::nullopt;
}

// A missing version leaves the folder itself, whose load then fails in the worker with the
// loader's own messages.
std::string imageOrFolder(const ImageFolder& folder, std::int32_t version)
{
    FirmwareFileMap map;
    map.scan(folderPath(folder));
    const auto name = map.find(version);
    return name ? folderPath(folder) + "/" + *name : folderPath(folder);
}

bool engineStoppedForUpgrade()
{
    if (currentEngineState() == EngineState::Stopped)
        return true;
    log("cannot do firmware upgrade with the screen running", LogLevel::Caution);
    return false;
}

// A text is taken as a path only when it names an existing file, so that section, adapter and
// tile names are never mistaken for one.
std::optional<std::string> existingFile(const lua::Value& value)
{
    if (!value.isString())
        return std::nullopt;
    const std::string path = expandPathVariables(value.toText(), false);
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error))
        return path;
    return std::nullopt;
}

std::string sectionLabel(const std::shared_ptr<ScreenSection>& section)
{
    // Uses the section's own name when it has one. Otherwise the label is "Section N" from its
    // 1-based place in SectionList, read under the shared list lock, so the third unnamed section
    // is "Section 3".
    const std::string name = section->name.str();
    if (!name.empty())
        return name;
    std::shared_lock<std::shared_mutex> guard(screenListLock);
    const auto it = std::find(SectionList.begin(), SectionList.end(), section);
    return "Section " + std::to_string(it - SectionList.begin() + 1);
}

// Section, then adapter, then tile.
UpgradeTarget resolveTarget(const lua::Value& value)
{
    UpgradeTarget target;
    // The assignments inside the conditions mean each later kind is tried only when the earlier
    // ones found nothing. When none matches, every field stays empty and that empty target is what
    // the worker receives.
    if ((target.section = sectionFromLua(value))) {
        target.sectionLabel = sectionLabel(target.section);
    } else if (!(target.adapter = adapterFromLua(value))) {
        target.tile = tileFromLua(value);
    }
    return target;
}

// Tile first: the target beside a file path.
UpgradeTarget resolveTileFirst(const lua::Value& value)
{
    UpgradeTarget target;
    // When no tile matches, resolveTarget still tries section, adapter and tile in that order;
    // besideFile is set whichever of them matched.
    if (!(target.tile = tileFromLua(value)))
        target = resolveTarget(value);
    target.besideFile = true;
    return target;
}

bool upgradeAll(std::int32_t version, std::int32_t compareVersion)
{
    // The technician mode is checked before the lookup, so without it nothing is logged about the
    // image. factoryAll looks up first and so may log "Factory Not Found" even then.
    if (!requireTechnicianMode())
        return false;
    const auto path = lookUpImage(iapFolder, version);
    if (!path || !engineStoppedForUpgrade())
        return false;
    // The image path comes from version, while compareVersion is the number the worker is given;
    // the one-argument form passes the same number for both.
    startFirmwareAll(*path, static_cast<std::uint32_t>(compareVersion));
    return true;
}

// The target and range forms answer false even when their worker started: the log and the
// events tell how it went.
bool upgradeTargetForm(const lua::Value& target, std::int32_t version)
{
    if (!requireTechnicianMode() || !engineStoppedForUpgrade())
        return false;
    // A text that is neither a tile nor an existing file falls through to the target lookup. A
    // file path here instead upgrades the whole wall with that file, and the number becomes the
    // compare version.
    if (!tileFromLua(target)) {
        if (const auto path = existingFile(target)) {
            startFirmwareAll(*path, static_cast<std::uint32_t>(version));
            return false;
        }
    }
    const std::string path = imageOrFolder(iapFolder, version);
    startFirmwareTarget(resolveTarget(target), path, static_cast<std::uint32_t>(version));
    return false;
}

bool upgradeRangeForm(const lua::Value& first, const lua::Value& second, std::int32_t version)
{
    if (!requireTechnicianMode() || !engineStoppedForUpgrade())
        return false;
    // Resolved once and moved into the range start, so the tile lookup is not repeated.
    std::shared_ptr<Tile> secondTile = tileFromLua(second);
    if (!secondTile) {
        // When the second argument is a file, the call means target plus file: the first argument
        // is resolved tile first and the number is passed on as the version.
        if (const auto path = existingFile(second)) {
            startFirmwareTarget(resolveTileFirst(first), *path, static_cast<std::uint32_t>(version));
            return false;
        }
    }
    startFirmwareRange(tileFromLua(first), std::move(secondTile), imageOrFolder(iapFolder, version),
                       static_cast<std::uint32_t>(version));
    return false;
}

bool upgradeRangeFromFile(const lua::Value& first, const lua::Value& second, const std::string& path,
                          std::int32_t version)
{
    if (!requireTechnicianMode() || !engineStoppedForUpgrade())
        return false;
    // The explicit path is expanded but not checked here for existence.
    startFirmwareRange(tileFromLua(first), tileFromLua(second), expandPathVariables(path, false),
                       static_cast<std::uint32_t>(version));
    return false;
}

bool factoryAll(std::int32_t version, std::int32_t compareVersion)
{
    const auto path = lookUpImage(factoryImages, version);
    if (!path || !requireTechnicianMode() || !engineStoppedForUpgrade())
        return false;
    startFactoryAll(*path, static_cast<std::uint32_t>(compareVersion));
    return true;
}

bool factoryFromFile(const std::string& path, std::int32_t version)
{
    if (!requireTechnicianMode() || !engineStoppedForUpgrade())
        return false;
    startFactoryAll(expandPathVariables(path, false), static_cast<std::uint32_t>(version));
    return true;
}

bool factoryRange(const lua::Value& first, const lua::Value& second, std::int32_t version)
{
    const auto path = lookUpImage(factoryImages, version);
    if (!path || !engineStoppedForUpgrade())
        return false;
    // The factory range start takes no version, only the image path found for it.
    startFactoryRange(tileFromLua(first), tileFromLua(second), *path);
    return true;
}

bool factoryRangeFromFile(const lua::Value& first, const lua::Value& second, const std::string& path)
{
    if (!engineStoppedForUpgrade())
        return false;
    startFactoryRange(tileFromLua(first), tileFromLua(second), expandPathVariables(path, false));
    return true;
}

void calibrationForm(const lua::Value& tile, const std::string& path, std::uint32_t selector)
{
    if (!requireTechnicianMode() || !engineStoppedForUpgrade())
        return;
    startCalibrationUpgrade(tileFromLua(tile), expandPathVariables(path, false), selector);
}

bool downloadFirmware()
{
    log("Fetching Firmware Images...", LogLevel::Heading);
    // The result tells only whether queueFirmwareSync accepted the request; the heading is logged
    // either way.
    return cloudLink().queueFirmwareSync();
}

} // namespace

void registerUpgradeFunctions(lua_State* L)
{
    // Registers every function on the module of L. upgrade and upgradeFactory each carry several
    // forms with different argument lists, and the single-number forms reuse that number as the
    // compare version.
    lua::Module(L)
        .def("firmware", [] { listImages(iapFolder); })
        .def("factory", [] { listImages(factoryImages); })
        .def("downloadFirmware", downloadFirmware)
        .def("upgrade", [](std::int32_t version) { return upgradeAll(version, version); })
        .def("upgrade", upgradeAll)
        .def("upgrade", [](lua::Value target, std::int32_t version) { return upgradeTargetForm(target, version); })
        .def("upgrade", [](lua::Value first, lua::Value second, std::int32_t version) {
            return upgradeRangeForm(first, second, version);
        })
        .def("upgrade", [](lua::Value first, lua::Value second, const std::string& path, std::int32_t version) {
            return upgradeRangeFromFile(first, second, path, version);
        })
        .def("upgradeFactory", [](std::int32_t version) { return factoryAll(version, version); })
        .def("upgradeFactory", factoryAll)
        .def("upgradeFactory", factoryFromFile)
        .def("upgradeFactory", [](lua::Value first, lua::Value second, std::int32_t version) {
            return factoryRange(first, second, version);
        })
        .def("upgradeFactory", [](lua::Value first, lua::Value second, const std::string& path) {
            return factoryRangeFromFile(first, second, path);
        })
        .def("upgradeCalibration", [](lua::Value tile, const std::string& path, std::uint32_t selector) {
            calibrationForm(tile, path, selector);
        });
}

} // namespace tavrel
