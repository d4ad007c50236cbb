/*
 * Keeps the program-wide screen list and derives two things from it: the flat section list and
 * each tile-network adapter's section list. createScreen inserts a new screen, placed before a
 * trailing extra screen, under a name from newScreenName. rebuildSections must then run to
 * renumber screens and sections and refill the adapters' lists and chains. relinkSectionsByName
 * turns each section's stored adapter name into an adapterLink, which rebuildSections later
 * follows. All of them read or change ScreenList, so callers hold screenListLock as the header
 * states.
 */
#include "engine/screen_list.h"

#include "engine/screen.h"
#include "engine/screen_section.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"

#include <mutex>
#include <set>

namespace tavrel {

std::vector<std::shared_ptr<Screen>> ScreenList;
std::vector<std::shared_ptr<ScreenSection>> SectionList;
std::vector<std::shared_ptr<Adapter>> SectionAdapterList;
std::shared_mutex screenListLock;

std::string newScreenName()
{
    // The search starts at the count plus one and steps up past names already in use. With two
    // screens named "Screen 1" and "Screen 3", the first try is "Screen 3", which is taken, so
    // "Screen 4" is returned.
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
    // When the extra screen is last, the new screen takes its index. With three screens and the
    // extra one at 2, the new screen goes to position 2 and the extra screen moves to 3.
    if (!ScreenList.empty() && ScreenList.back() && ScreenList.back()->isExtra)
        --position;
    ScreenList.insert(ScreenList.begin() + static_cast<std::ptrdiff_t>(position), screen);
    return {screen, position};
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
        // Screen indexes follow ScreenList positions, so a null entry leaves a gap. Section
        // indexes skip only null sections and stay dense.
        screen->index = static_cast<std::int32_t>(i);
        std::int32_t n = 0;
        for (const auto& section : screen->sections) {
            if (!section)
                continue;
            SectionList.push_back(section);
            section->screenLink = screen;
            const std::shared_ptr<Adapter> adapter = section->adapterLink.lock();
            if (adapter && adapter->autoEnumerate) {
                // An adapter's old list is emptied the first time it is met in this pass. Its list
                // then holds exactly this pass's sections, in screen and section order, with
                // nothing left from an earlier rebuild.
                if (seen.insert(adapter.get()).second)
                    adapter->sections.clear();
                adapter->sections.push_back(section);
            }
            section->index = n++;
            section->listIndex = k++;
        }
    }
    SectionAdapterList.clear();
    for (const auto& adapter : registry.adapters) {
        if (!adapter)
            continue;
        // An adapter that no section referenced gets an empty list, whether or not autoEnumerate
        // is set.
        if (seen.count(adapter.get()) == 0)
            adapter->sections.clear();
        if (adapter->autoEnumerate) {
            SectionAdapterList.push_back(adapter);
            // Chains are rebuilt only after every section has been appended to its adapter's list.
            adapter->rebuildChain();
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
            // The section pointers are copied under the screen's shared lock, so the registry
            // lookups below run without holding that lock.
            std::shared_lock<std::shared_mutex> guard(screen->lock);
            sections = screen->sections;
        }
        for (const auto& section : sections) {
            if (!section || section->adapterName.empty())
                continue;
            std::shared_ptr<Adapter> adapter;
            {
                std::shared_lock<std::shared_mutex> guard(registry.lock);
                adapter = registry.adapterBySystemName(section->adapterName);
            }
            // When the lookup finds no adapter, the link becomes empty and any earlier link is
            // dropped. Sections with an empty name keep their current link.
            section->adapterLink = adapter;
        }
    }
}

} // namespace tavrel
