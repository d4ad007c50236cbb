#pragma once
// The controller's process-wide settings and runtime state. Its groups are read and changed in place
// by the GUI and script threads; fileMutex serialises the settings-file loads and saves and the
// engine's refresh of its private copy.

#include "foundation/global_settings.h"
#include "foundation/media_player_settings.h"
#include "foundation/settings_json.h"

#include <QDateTime>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavrel {

class Input;

struct RendererSettings {
    bool useRenderer = false;
    std::string filename; // "Media Player" is the built-in media player
    // How the renderer's area is chosen: 2 the area of screen number `screen`, 3 the area around all
    // screens, anything else the fixed x, y, width and height.
    std::int32_t size = 2;
    std::int32_t screen = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 640;
    std::int32_t height = 480;
    bool sandbox = true;
};

// The state of the user interface that survives a restart.
struct GuiState {
    std::int64_t currentPage = 0;
    std::int64_t currentScreen = 0;
    std::int64_t currentSection = 0; // not persisted
    std::int64_t currentAdapter = 0; // not persisted
    QDateTime lastScheduleTime;      // null until the schedule first ran
    QDateTime quietUntil;            // end of the quiet period of the cloud link and health monitor
    std::string consoleFolder;
};

// Warning and error limits of the health monitor.
struct Limits {
    std::int32_t cpuWarn = 85; // percent
    std::int32_t netWarn = 90; // percent
    std::int32_t ledWarn = 800;
    std::int32_t ledError = 900;
    std::int32_t localWarn = 1000;
    std::int32_t localError = 1200;
    std::int32_t tileResetCount = 1;
};

struct ControllerSettings {
    ControllerSettings() = default;
    // A copy (such as the engine's private one) takes the renderer block, the input list (sharing
    // the same Input objects), the global group and the GUI state. The limits and the media-player
    // settings keep their own values, and every instance has its own mutex.
    ControllerSettings(const ControllerSettings& other);
    ControllerSettings& operator=(const ControllerSettings& other);

    RendererSettings renderer;
    std::vector<std::shared_ptr<Input>> inputs; // an entry may be empty; writers skip it
    GlobalSettings global;
    GuiState gui;
    Limits limits;
    MediaPlayerSettings media;
    std::mutex fileMutex;

    // Reads the renderer block: present members replace their fields (integers unchecked); a
    // boolean is true only for the literal true; "use_renderer" is read after "useRenderer".
    void rendererFromJson(const rapidjson::Value& value);
};

// The renderer block: "filename", "width", "height", "y", "x", "size", "screen", "useRenderer", "sandbox".
rapidjson::Value rendererToJson(const ControllerSettings& settings, JsonAllocator& allocator);

// The single instance, built on first use (safe when several threads call at once).
ControllerSettings& controllerSettings();

// A copy of one text of the single instance's global group taken under its fileMutex: threads read
// the folders while the GUI thread or a load changes them. Never call it with fileMutex held.
std::string globalSettingsText(std::string GlobalSettings::*field);

} // namespace tavrel
