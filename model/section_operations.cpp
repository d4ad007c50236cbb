// The model operations of ScreenSection (engine/screen_section.h).
#include "engine/screen.h"
#include "engine/screen_list.h"
#include "engine/screen_section.h"
#include "foundation/gui_task_queue.h"
#include "foundation/message_hub.h"
#include "foundation/settings_model.h"
#include "model/gui_update.h"
#include "model/model_change.h"
#include "shell/global_shunt.h"
#include "shell/shunts.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"

#include <algorithm>
#include <shared_mutex>

namespace tavrel {

namespace {

// The largest grid a section reader accepts; larger ones would ask the engine for huge buffers.
constexpr std::int32_t MaxTiles = 32767;

QString qs(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

void changeText(ScreenSection& section, SharedText& field, const std::string& text, std::int32_t code,
                void (SectionQml::*signal)(const QString&))
{
    if (field == text)
        return;
    field = text;
    postGuiUpdateText(code, section.listIndex, text);
    withAttachedSectionQml(section, [&](SectionQml& q) { (q.*signal)(qs(text)); });
    requestSettingsSave();
}

void changeOffset(ScreenSection& section, std::int32_t value, bool x)
{
    // Compared with where the tiles are: for the custom wiring that is the map's, not the stored one.
    if ((x ? section.offsetX() : section.offsetY()) == value)
        return;
    (x ? section.sectionMap.offsetX : section.sectionMap.offsetY) = value < 1 ? 0 : value;
    postGuiUpdateInt(x ? GuiCode::SectionOffsetX : GuiCode::SectionOffsetY, section.listIndex, value);
    withAttachedSectionQml(section, [&](SectionQml& q) {
        if (x)
            Q_EMIT q.offsetXChanged();
        else
            Q_EMIT q.offsetYChanged();
        Q_EMIT q.geometryChanged();
    });
    if (const auto screen = section.screenLink.lock()) {
        withScreenQml(*screen, [&](ScreenQml& q) {
            if (x)
                Q_EMIT q.offsetXChanged();
            else
                Q_EMIT q.offsetYChanged();
            Q_EMIT q.geometryChanged();
        });
    }
    InputShunt& inputs = InputShunt::instance();
    if (x)
        Q_EMIT inputs.mediaSizeXChanged();
    else
        Q_EMIT inputs.mediaSizeYChanged();
    requestSettingsSave();
}

// The screen's facade hears that its size and expected tile count changed.
void announceScreenSize(ScreenSection& section, bool wide)
{
    const auto screen = section.screenLink.lock();
    if (!screen)
        return;
    const std::int32_t expected = expectedTileCount(*screen);
    withScreenQml(*screen, [&](ScreenQml& q) {
        if (wide)
            Q_EMIT q.widthChanged();
        else
            Q_EMIT q.heightChanged();
        Q_EMIT q.geometryChanged();
        Q_EMIT q.expectedTileCountChanged(expected);
    });
}

// 1-based position of the adapter in the registry's list; 0 for none or one no longer listed.
int adapterNumber(const std::shared_ptr<Adapter>& adapter)
{
    if (!adapter)
        return 0;
    AdapterRegistry& registry = adapterRegistry();
    std::shared_lock<std::shared_mutex> guard(registry.lock);
    const auto it = std::find(registry.adapters.begin(), registry.adapters.end(), adapter);
    return it == registry.adapters.end() ? 0 : static_cast<int>(it - registry.adapters.begin()) + 1;
}

} // namespace

void ScreenSection::setName(const std::string& text)
{
    changeText(*this, name, text, GuiCode::SectionName, &SectionQml::nameChanged);
}

void ScreenSection::setMapFile(const std::string& path)
{
    changeText(*this, mapFile, path, GuiCode::MapFile, &SectionQml::mapFileChanged);
}

void ScreenSection::setWiring(std::uint32_t value)
{
    if (value > static_cast<std::uint32_t>(Wiring::Custom)) {
        log("wiring value out of range", LogLevel::Plain);
        return;
    }
    const auto w = static_cast<std::int32_t>(value);
    if (wiring == w)
        return;
    wiring = w;
    postGuiUpdateInt(GuiCode::Wiring, listIndex, w);
    withAttachedSectionQml(*this, [&](SectionQml& q) { Q_EMIT q.wiringChanged(w); });
    requestSettingsSave();
}

// The two differ in which facades hear of the change; both ways are kept as the pages expect them.
void ScreenSection::setTilesWide(std::int32_t value)
{
    if (value <= 0 || value > MaxTiles) {
        log("tiles wide value out of range", LogLevel::Plain);
        return;
    }
    if (width == value)
        return;
    width = value;
    postGuiUpdateInt(GuiCode::TilesWide, listIndex, value);
    bool attached = false;
    withAttachedSectionQml(*this, [&](SectionQml& q) {
        attached = true;
        Q_EMIT q.tilesWideChanged(value);
        Q_EMIT q.geometryChanged();
    });
    if (attached) {
        announceScreenSize(*this, true);
        Q_EMIT GlobalShunt::instance().expectedTileCountChanged();
    }
    Q_EMIT InputShunt::instance().mediaSizeXChanged();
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
    bool hasFacade = false;
    withSectionQml(*this, [&](SectionQml& q) {
        hasFacade = true;
        Q_EMIT q.tilesHighChanged(value);
        Q_EMIT q.geometryChanged();
    });
    if (hasFacade)
        announceScreenSize(*this, false);
    Q_EMIT GlobalShunt::instance().expectedTileCountChanged();
    if (hasFacade)
        Q_EMIT InputShunt::instance().mediaSizeYChanged();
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
    withAttachedSectionQml(*this, [&](SectionQml& q) { Q_EMIT q.proofChanged(value); });
    requestSettingsSave();
}

void ScreenSection::setAdapter(const std::shared_ptr<Adapter>& adapter)
{
    // Rebinding rebuilds the lists the engine streams from.
    const StructuralGuard guard;
    if (guard)
        rebindAdapter(*this, adapter);
}

void rebindAdapter(ScreenSection& section, const std::shared_ptr<Adapter>& adapter)
{
    if (section.adapterLink.lock() == adapter)
        return;
    section.attachAdapter(adapter);
    requestSettingsSave();
}

void ScreenSection::attachAdapter(const std::shared_ptr<Adapter>& adapter)
{
    std::string system;
    {
        std::unique_lock<std::shared_mutex> listGuard(screenListLock);
        adapterLink = adapter;
        system = adapter ? adapter->deviceName : std::string();
        adapterName = system;
        chainIndex = kNoChainIndex;
        rebuildSections(adapterRegistry());
    }
    postGuiUpdateText(GuiCode::SectionAdapter, listIndex, system);
    bool attached = false;
    withAttachedSectionQml(*this, [&](SectionQml&) { attached = true; });
    if (!attached)
        return;
    const int number = adapterNumber(adapter);
    withAttachedSectionQml(*this, [&](SectionQml& q) { Q_EMIT q.adapterChanged(number); });
}

void ScreenSection::remove()
{
    runOnGuiThread([section = shared_from_this()] { section->removeTask(); });
}

void ScreenSection::removeTask()
{
    const StructuralGuard guard;
    if (!guard)
        return;
    returnExtraSections();
    const auto screen = screenLink.lock();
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
    withScreenQml(*screen, [&](ScreenQml& q) { q.sectionModel()->remove(self); });
    announceSections(*screen, false);
    GlobalShunt& global = GlobalShunt::instance();
    const std::int64_t current =
        last < 0 ? 0 : std::min(controllerSettings().gui.currentSection + 1, last);
    global.setCurrentSection(static_cast<int>(current));
    requestSettingsSave();
}

} // namespace tavrel
