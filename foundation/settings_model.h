#pragma once
// The controller's process-wide settings and runtime state. Its groups are read and changed in place
// by the GUI and script threads; fileMutex serialises the settings-file loads and saves.

#include "foundation/global_settings.h"

#include <mutex>

namespace tavrel {

struct ControllerSettings {
    GlobalSettings global;
    std::mutex fileMutex;
};

// The single instance, built on first use (safe when several threads call at once).
ControllerSettings& controllerSettings();

} // namespace tavrel
