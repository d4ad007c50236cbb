#pragma once
// The wall's screens and the flat list of their sections, under one reader/writer lock.
// Readers take screenListLock shared; structural changes take it exclusively, only while the
// engine is stopped. Lock order: settings fileMutex, an adapter's lock, screenListLock, a
// screen's lock, its sections' locks.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace tavrel {

class Adapter;
class Screen;
class ScreenSection;
class Tile;
struct AdapterRegistry;

// Screens in order; the extra screen, when present, is last.
extern std::vector<std::shared_ptr<Screen>> ScreenList;
// Every section, in screen order then section order; rebuilt from the screens.
extern std::vector<std::shared_ptr<ScreenSection>> SectionList;
// The adapters with autoEnumerate set, as rebuildSections last found them.
extern std::vector<std::shared_ptr<Adapter>> SectionAdapterList;
// Every tile of those adapters, refilled after each enumeration.
extern std::vector<std::shared_ptr<Tile>> TileList;
// Desktop pixels all sections cover, recomputed after each enumeration.
struct SectionExtent {
    std::int32_t minX = 1920;
    std::int32_t minY = 1080;
    std::int32_t maxX = 0;
    std::int32_t maxY = 0;
};
extern SectionExtent sectionExtent;
// Guards all of the above (the screens lock).
extern std::shared_mutex screenListLock;

// How the wall model tells the user interface that the extra screen changed; the shell installs
// the handlers once at set-up, before any other thread runs. They are called with screenListLock
// held, on the thread making the change, so they must only queue the news.
struct ExtraScreenSignals {
    std::function<void(const std::shared_ptr<ScreenSection>&)> deleteExtraSection;
    // After a layout: the extra screen kept and its sections rebuilt, created, or removed.
    std::function<void(const std::shared_ptr<Screen>&)> generateSectionModel;
    std::function<void(const std::shared_ptr<Screen>&)> createExtraScreen;
    std::function<void(const std::shared_ptr<Screen>&)> deleteExtraScreen;
};
ExtraScreenSignals& extraScreenSignals();

// "Screen N" with N one more than the number of screens, raised while a screen's stored name
// already equals it. Caller holds screenListLock.
std::string newScreenName();

// A new screen with its defaults and a new name, placed before the extra screen when that one is
// last, else appended; returns it with its position. Caller holds screenListLock exclusively and
// calls rebuildSections afterwards.
std::pair<std::shared_ptr<Screen>, std::size_t> createScreen();

// Remove one screen (later ones move down; an index past the end does nothing) or all of them.
// Caller holds screenListLock exclusively and calls rebuildSections afterwards.
void removeScreenAt(std::size_t index);
void clearScreens();

// Lookups; each gives an empty pointer when nothing matches.
// Under screenListLock shared: by position in ScreenList or SectionList.
std::shared_ptr<Screen> screenAt(std::int32_t i);
std::shared_ptr<ScreenSection> sectionAt(std::int32_t i);
// Screen i, then (with screenListLock released) its section j under the screen's lock.
std::shared_ptr<ScreenSection> sectionOfScreen(std::int32_t i, std::int32_t j);
// The first section of SectionList with that display name, under screenListLock shared.
std::shared_ptr<ScreenSection> sectionByName(const std::string& text);
// By uid, else by display name, under screenListLock shared.
std::shared_ptr<Screen> screenById(const std::string& text);
// The same two steps for a caller that holds screenListLock. An empty uid matches no screen.
std::shared_ptr<Screen> findScreenById(const std::string& uid);
std::shared_ptr<Screen> screenByName(const std::string& text);
// A copy of ScreenList taken under screenListLock shared.
std::vector<std::shared_ptr<Screen>> screenListCopy();

// Takes the adapter's first section off the extra screen (under that screen's lock) and out of the
// adapter's section list, announcing it through extraScreenSignals; the orphan step leaves at most
// one per adapter. Caller holds the adapter's lock and then screenListLock, both exclusively.
void removeExtraSections(Adapter& adapter);

// Derives SectionList from the screens, gives each screen its index and each section its screen
// link and indexes, refills the section list of every tile-network adapter (an adapter no section
// uses gets an empty one) and renumbers their chains. Caller holds screenListLock exclusively; the
// registry's lock is taken exclusively inside, and no other lock is taken while it is held.
const std::vector<std::shared_ptr<ScreenSection>>& rebuildSections(AdapterRegistry& registry);

// Links every section that stores an adapter name to the registry's adapter of that system name,
// or to none. Caller holds screenListLock exclusively; the registry's lock is taken shared inside.
void relinkSectionsByName(AdapterRegistry& registry);

} // namespace tavrel
