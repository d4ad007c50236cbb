// The settings file as the controller loads it at every start: whatever the file holds, loading
// returns, and the settings it leaves can always be saved again.
#include "engine/wall/screen_list.h"
#include "engine/wall/settings_file.h"
#include "foundation/data_root.h"
#include "foundation/settings_model.h"
#include "fuzz/scratch_file.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <shared_mutex>

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = [] {
        setDataRoot(fuzz::scratchFolder());
        return true;
    }();
    (void)ready;
    const std::string path = fuzz::writeScratch(data, size, "settings_v5.json");

    // A machine with one tile network, as the loader finds it.
    AdapterRegistry live;
    auto adapter = std::make_shared<Adapter>();
    adapter->deviceName = "eth1";
    adapter->present = true;
    adapter->autoEnumerate = true;
    live.adapters.push_back(adapter);

    ControllerSettings settings;
    if (loadSettingsFile(settings, path, live)) {
        try {
            std::lock_guard<std::mutex> guard(settings.fileMutex);
            buildSettingsJson(settings, live);
        } catch (const std::exception&) {
            std::abort(); // a loaded file left a value that no save can write
        }
    }
    std::unique_lock<std::shared_mutex> guard(screenListLock);
    ScreenList.clear();
    SectionList.clear();
    return 0;
}
