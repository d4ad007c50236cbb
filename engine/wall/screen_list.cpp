/*
 * Holds the wall's global screen, section and adapter lists, with the operations that build and
 * query them under screenListLock. createScreen, removeScreenAt and clearScreens change ScreenList
 * only, so each is followed by rebuildSections. rebuildSections derives SectionList, the screen
 * and section indexes and each tile-network adapter's section list from the screens. The lookup
 * functions either take screenListLock shared themselves or leave it to the caller, and the ones
 * that lock call only helpers that do not. relinkSectionsByName and removeExtraSections repair
 * section-to-adapter links around adapter changes.
 */
#include "engine/wall/screen_list.h"

#include "engine/wall/adapter_sections.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_section.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"

#include <algorithm>
#include <mutex>
#include <set>

namespace tavrel {

std::vector<std::shared_ptr<Screen>> ScreenList;
std::vector<std::shared_ptr<ScreenSection>> SectionList;
std::vector<std::shared_ptr<Adapter>> SectionAdapterList;
std::vector<std::shared_ptr<Tile>> TileList;
SectionExtent sectionExtent;
std::shared_mutex screenListLock;

ExtraScreenSignals& extraScreenSignals()
{
    // A function-local static, so it is built on first use and every caller shares one instance.
    static ExtraScreenSignals handlers;
    return handlers;
}

std::string newScreenName()
{
    // Example: with three screens, one of them named "Screen 4", candidates run "Screen 4"
    // (taken), then "Screen 5".
    std::size_t n = ScreenList.size() + 1;
    for (;;) {
        const std::string name = "Screen " + std::to_string(n);
        bool taken = false;
        for (const auto& screen : ScreenList)
            taken = taken || (screen && screen->name == name);
        if (!taken)
            return name;
        ++n;
    }
}

std::pair<std::shared_ptr<Screen>, std::size_t> createScreen()
{
    auto screen = std::make_shared<Screen>();
    screen->name = newScreenName();
    std::size_t position = ScreenList.size();
    // Example: with [A, B, Extra], position becomes 2, giving [A, B, New, Extra]. The index
    // returned is the new screen's slot.
    if (!ScreenList.empty() && ScreenList.back() && ScreenList.back()->isExtra)
        --position;
    ScreenList.insert(ScreenList.begin() + static_cast<std::ptrdiff_t>(position), screen);
    return {screen, position};
}

void removeScreenAt(std::size_t index)
{
    if (index < ScreenList.size())
        ScreenList.erase(ScreenList.begin() + static_cast<std::ptrdiff_t>(index));
}

void clearScreens()
{
    ScreenList.clear();
}

std::shared_ptr<Screen> screenAt(std::int32_t i)
{
    std::shared_lock<std::shared_mutex> guard(screenListLock);
    if (i < 0 || static_cast<std::size_t>(i) >= ScreenList.size())
        return {};
    return ScreenList[static_cast<std::size_t>(i)];
}

std::shared_ptr<ScreenSection> sectionAt(std::int32_t i)
{
    std::shared_lock<std::shared_mutex> guard(screenListLock);
    if (i < 0 || static_cast<std::size_t>(i) >= SectionList.size())
        return {};
    return SectionList[static_cast<std::size_t>(i)];
}

std::shared_ptr<ScreenSection> sectionOfScreen(std::int32_t i, std::int32_t j)
{
    // screenAt releases screenListLock before the screen's own lock is taken in Screen::sectionAt.
    const std::shared_ptr<Screen> screen = screenAt(i);
    return screen ? screen->sectionAt(j) : nullptr;
}

std::shared_ptr<ScreenSection> sectionByName(const std::string& text)
{
    std::shared_lock<std::shared_mutex> guard(screenListLock);
    for (const auto& section : SectionList) {
        if (!section)
            continue;
        std::shared_lock<std::shared_mutex> sectionGuard(section->lock);
        if (section->displayName() == text)
            return section;
    }
    return {};
}

std::shared_ptr<Screen> findScreenById(const std::string& uid)
{
    // A screen without a uid has no identity to match.
    if (uid.empty())
        return {};
    // Takes no lock, so screenById can call it while holding screenListLock shared without locking
    // it twice.
    for (const auto& screen : ScreenList)
        if (screen && screen->uid == uid)
            return screen;
    return {};
}

std::shared_ptr<Screen> screenByName(const std::string& text)
{
    for (const auto& screen : ScreenList)
        if (screen && screen->displayName() == text)
            return screen;
    return {};
}

std::shared_ptr<Screen> screenById(const std::string& text)
{
    std::shared_lock<std::shared_mutex> guard(screenListLock);
    if (std::shared_ptr<Screen> screen = findScreenById(text))
        return screen;
    // A name is tried only when no screen has that text as its uid, so a uid match wins over a
    // display-name match.
    return screenByName(text);
}

std::vector<std::shared_ptr<Screen>> screenListCopy()
{
    std::shared_lock<std::shared_mutex> guard(screenListLock);
    // The copy holds shared_ptrs, so the screens stay alive while the caller walks them without
    // the lock.
    return ScreenList;
}

void removeExtraSections(Adapter& adapter)
{
    // Does nothing unless the last screen is the extra one.
    if (ScreenList.empty() || !ScreenList.back() || !ScreenList.back()->isExtra)
        return;
    Screen& extra = *ScreenList.back();
    std::shared_ptr<ScreenSection> removed;
    {
        std::unique_lock<std::shared_mutex> guard(extra.lock);
        const auto found =
            std::find_if(extra.sections.begin(), extra.sections.end(), [&adapter](const std::shared_ptr<ScreenSection>& s) {
                // Matches by the live adapter; a section whose link has expired never matches.
                return s && s->adapterLink.lock().get() == &adapter;
            });
        if (found == extra.sections.end())
            return;
        removed = *found;
        extra.sections.erase(found);
    }
    // The screen's lock is released first. `removed` keeps the section alive through the
    // announcement and the erase from the adapter's list.
    if (const auto& announce = extraScreenSignals().deleteExtraSection)
        announce(removed);
    adapter.sections.erase(std::remove(adapter.sections.begin(), adapter.sections.end(), removed),
                           adapter.sections.end());
}

const std::vector<std::shared_ptr<ScreenSection>>& rebuildSections(AdapterRegistry& registry)
{
    // The adapters' section lists are written here without their own locks: the caller holds
    // screenListLock exclusively (the engine is stopped) and the registry's lock is held below.
    std::unique_lock<std::shared_mutex> guard(registry.lock);
    SectionList.clear();
    std::set<const Adapter*> seen;
    std::int32_t k = 0;
    for (std::size_t i = 0; i < ScreenList.size(); ++i) {
        const std::shared_ptr<Screen>& screen = ScreenList[i];
        if (!screen)
            continue;
        // The index is the position in ScreenList, so a null slot still uses up a number.
        screen->index = static_cast<std::int32_t>(i);
        std::int32_t n = 0;
        for (const auto& section : screen->sections) {
            if (!section)
                continue;
            SectionList.push_back(section);
            section->screenLink = screen;
            const std::shared_ptr<Adapter> adapter = section->adapterLink.lock();
            if (adapter && adapter->autoEnumerate) {
                // seen clears each adapter's list only the first time it is met, so its sections
                // are gathered across all screens in screen order.
                if (seen.insert(adapter.get()).second)
                    adapter->sections.clear();
                adapter->sections.push_back(section);
            }
            // index counts within the screen and listIndex across the whole wall. Example: screens
            // with 2 and 1 sections give indexes 0,1,0 and listIndexes 0,1,2.
            section->index = n++;
            section->listIndex = k++;
        }
    }
    SectionAdapterList.clear();
    for (const auto& adapter : registry.adapters) {
        if (!adapter)
            continue;
        // Every adapter no section reached, with or without autoEnumerate, is left with an empty
        // list.
        if (seen.count(adapter.get()) == 0)
            adapter->sections.clear();
        if (adapter->autoEnumerate) {
            SectionAdapterList.push_back(adapter);
            rebuildChain(*adapter);
        }
    }
    return SectionList;
}

void relinkSectionsByName(AdapterRegistry& registry)
{
    for (const auto& screen : ScreenList) {
        if (!screen)
            continue;
        std::vector<std::shared_ptr<ScreenSection>> sections;
        {
            std::shared_lock<std::shared_mutex> guard(screen->lock);
            // The sections are copied under the screen's lock, which is then released before the
            // registry's lock is taken.
            sections = screen->sections;
        }
        for (const auto& section : sections) {
            // A section with no stored adapter name keeps its current link.
            if (!section || section->adapterName.empty())
                continue;
            std::shared_ptr<Adapter> adapter;
            {
                std::shared_lock<std::shared_mutex> guard(registry.lock);
                adapter = registry.adapterBySystemName(section->adapterName);
            }
            // Set after the registry's lock is released, to whatever the lookup returned.
            section->adapterLink = adapter;
        }
    }
}

} // namespace tavrel
