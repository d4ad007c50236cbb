// The model operations of ScreenSection (engine/wall/screen_section.h).
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "foundation/gui_task_queue.h"
#include "foundation/message_hub.h"
#include "foundation/settings_model.h"
#include "foundation/text_bounds.h"
#include "model/gui_update.h"
#include "model/input_operations.h"
#include "model/model_change.h"
#include "model/wall_views.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"

#include <algorithm>
#include <shared_mutex>

namespace tavrel {

namespace {

// The largest grid a section reader accepts; larger ones would ask the engine for huge buffers.
constexpr std::int32_t MaxTiles = 32767;

// Same order as the screen version (early return, store, post, notify, save), with the section's
// listIndex identifying it in the GUI update.
void changeText(ScreenSection& section, SharedText& field, const std::string& text, std::int32_t code,
                SectionSignal signal)
{
    if (field == text)
        return;
    field = text;
    postGuiUpdateText(code, section.listIndex, text);
    wallViews().sectionChanged(section, true, {{signal, text}});
    requestSettingsSave();
}

void changeOffset(ScreenSection& section, std::int32_t value, bool x)
{
    // Compared with where the tiles are: for the custom wiring that is the map's, not the stored one.
    if ((x ? section.offsetX() : section.offsetY()) == value)
        return;
    auto& stored = x ? section.sectionMap.offsetX : section.sectionMap.offsetY;
    // Values below 1 are stored as 0, and there is no upper bound; for example, -5 and 0 both
    // store 0.
    stored = value < 1 ? 0 : value;
    postGuiUpdateInt(x ? GuiCode::SectionOffsetX : GuiCode::SectionOffsetY, section.listIndex, stored);
    wallViews().sectionChanged(section, true,
                               {{x ? SectionSignal::OffsetX : SectionSignal::OffsetY}, {SectionSignal::Geometry}});
    // The owning screen, if it still exists, also hears an offset and geometry change.
    if (const auto screen = section.screenLink.lock())
        wallViews().screenChanged(*screen,
                                  {{x ? ScreenSignal::OffsetX : ScreenSignal::OffsetY}, {ScreenSignal::Geometry}});
    // The media size follows section offsets, so the input facade is told as well.
    inputViews().inputChanged(x ? InputSignal::MediaSizeX : InputSignal::MediaSizeY, 0);
    requestSettingsSave();
}

// The screen's facade hears that its size and expected tile count changed.
void announceScreenSize(ScreenSection& section, bool wide)
{
    const auto screen = section.screenLink.lock();
    if (!screen)
        return;
    const std::int32_t expected = expectedTileCount(*screen);
    wallViews().screenChanged(*screen, {{wide ? ScreenSignal::Width : ScreenSignal::Height},
                                        {ScreenSignal::Geometry},
                                        {ScreenSignal::ExpectedTileCount, static_cast<double>(expected)}});
}

// 1-based position of the adapter in the registry's list; 0 for none or one no longer listed.
int adapterNumber(const std::shared_ptr<Adapter>& adapter)
{
    if (!adapter)
        return 0;
    AdapterRegistry& registry = adapterRegistry();
    std::shared_lock<std::shared_mutex> guard(registry.lock);
    const auto it = std::find(registry.adapters.begin(), registry.adapters.end(), adapter);
    // For example, the third adapter in the list gives 3.
    return it == registry.adapters.end() ? 0 : static_cast<int>(it - registry.adapters.begin()) + 1;
}

} // namespace

void ScreenSection::setName(const std::string& text)
{
    if (textFits("name", text.size()))
        changeText(*this, name, text, GuiCode::SectionName, SectionSignal::Name);
}

void ScreenSection::setMapFile(const std::string& path)
{
    if (textFits("mapFile", path.size()))
        changeText(*this, mapFile, path, GuiCode::MapFile, SectionSignal::MapFile);
}

void ScreenSection::setWiring(std::uint32_t value)
{
    // The value is unsigned, so only values beyond Wiring::Custom are rejected; they are logged
    // and ignored rather than clamped.
    if (value > static_cast<std::uint32_t>(Wiring::Custom)) {
        log("wiring value out of range", LogLevel::Plain);
        return;
    }
    const auto w = static_cast<std::int32_t>(value);
    if (wiring == w)
        return;
    wiring = w;
    postGuiUpdateInt(GuiCode::Wiring, listIndex, w);
    wallViews().sectionChanged(*this, true, {{SectionSignal::Wiring, static_cast<double>(w)}});
    requestSettingsSave();
}

// The two differ in which facades hear of the change; both ways are kept as the pages expect them.
void ScreenSection::setTilesWide(std::int32_t value)
{
    // Accepts 1..MaxTiles; anything else is logged and ignored rather than clamped.
    if (value <= 0 || value > MaxTiles) {
        log("tiles wide value out of range", LogLevel::Plain);
        return;
    }
    if (width == value)
        return;
    width = value;
    postGuiUpdateInt(GuiCode::TilesWide, listIndex, value);
    const bool attached = wallViews().sectionChanged(
        *this, true, {{SectionSignal::TilesWide, static_cast<double>(value)}, {SectionSignal::Geometry}});
    // The screen's size and the wall's expected count are announced only when sectionChanged
    // returns true; the media width notice goes out either way.
    if (attached) {
        announceScreenSize(*this, true);
        wallViews().expectedTileCountChanged();
    }
    inputViews().inputChanged(InputSignal::MediaSizeX, 0);
    requestSettingsSave();
}

void ScreenSection::setTilesHigh(std::int32_t value)
{
    if (value <= 0 || value > MaxTiles) {
        log("tiles high value out of range", LogLevel::Plain);
        return;
    }
    if (height == value)
        return;
    height = value;
    postGuiUpdateInt(GuiCode::TilesHigh, listIndex, value);
    const bool hasFacade = wallViews().sectionChanged(
        *this, false, {{SectionSignal::TilesHigh, static_cast<double>(value)}, {SectionSignal::Geometry}});
    // Here the expected-count signal goes out whatever sectionChanged returns, while the screen
    // size and the media height notice depend on it.
    if (hasFacade)
        announceScreenSize(*this, false);
    wallViews().expectedTileCountChanged();
    if (hasFacade)
        inputViews().inputChanged(InputSignal::MediaSizeY, 0);
    requestSettingsSave();
}

void ScreenSection::setOffsetX(std::int32_t value)
{
    changeOffset(*this, value, true);
}

void ScreenSection::setOffsetY(std::int32_t value)
{
    changeOffset(*this, value, false);
}

void ScreenSection::setProof(bool value)
{
    if (generateProofs == value)
        return;
    generateProofs = value;
    postGuiUpdateBool(GuiCode::Proof, listIndex, value);
    wallViews().sectionChanged(*this, true, {{SectionSignal::Proof, value ? 1.0 : 0.0}});
    requestSettingsSave();
}

void ScreenSection::setAdapter(const std::shared_ptr<Adapter>& adapter)
{
    // Compares with the weak link's current target. An expired link locks to null, so setting null
    // then does nothing.
    if (adapterLink.lock() == adapter)
        return;
    attachAdapter(adapter);
    requestSettingsSave();
}

void ScreenSection::attachAdapter(const std::shared_ptr<Adapter>& adapter)
{
    std::string system;
    {
        // The link, the stored name and the chain index are changed together under screenListLock,
        // so the rebuild sees the new adapter with no chain position. A null adapter leaves an
        // empty name.
        std::unique_lock<std::shared_mutex> listGuard(screenListLock);
        adapterLink = adapter;
        system = adapter ? adapter->deviceName : std::string();
        adapterName = system;
        chainIndex = kNoChainIndex;
        rebuildSections(adapterRegistry());
    }
    postGuiUpdateText(GuiCode::SectionAdapter, listIndex, system);
    // An empty notice list is sent first; when it returns false, the adapter number is neither
    // looked up nor sent.
    if (!wallViews().sectionChanged(*this, true, {}))
        return;
    // The number is 1-based, or 0 when the adapter is null or no longer registered.
    const int number = adapterNumber(adapter);
    wallViews().sectionChanged(*this, true, {{SectionSignal::Adapter, static_cast<double>(number)}});
}

void ScreenSection::remove()
{
    // The captured shared_ptr keeps the section alive until the GUI thread runs removeTask.
    runOnGuiThread([section = shared_from_this()] { section->removeTask(); });
}

void ScreenSection::removeTask()
{
    const StructuralGuard guard;
    if (!guard)
        return;
    returnExtraSections();
    const auto screen = screenLink.lock();
    // A section whose screen no longer exists is left as it is, after extra sections have been
    // returned.
    if (!screen)
        return;
    const auto self = shared_from_this();
    std::int64_t last = 0;
    {
        std::unique_lock<std::shared_mutex> listGuard(screenListLock);
        screen->removeSection(self);
        rebuildSections(adapterRegistry());
        std::shared_lock<std::shared_mutex> screenGuard(screen->lock);
        last = static_cast<std::int64_t>(screen->sections.size()) - 1;
    }
    wallViews().sectionRemoved(*screen, self);
    announceSections(*screen, false);
    // Selection goes to the section after the current one, capped at the new last index, or 0 when
    // none remain; for example, current 1 with two sections left selects 1.
    const std::int64_t current =
        last < 0 ? 0 : std::min(controllerSettings().gui.currentSection + 1, last);
    wallViews().selectSection(static_cast<int>(current));
    requestSettingsSave();
}

} // namespace tavrel
