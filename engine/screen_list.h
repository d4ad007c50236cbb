#pragma once
// The wall's screens and the flat list of their sections, under one reader/writer lock.
// Readers take screenListLock shared; structural changes take it exclusively, only while the
// engine is stopped. Lock order: settings fileMutex, an adapter's lock, screenListLock, a
// screen's lock, its sections' locks.

#include <cstddef>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace tavrel {

class Adapter;
class Screen;
class ScreenSection;
struct AdapterRegistry;

// Screens in order; the extra screen, when present, is last.
extern std::vector<std::shared_ptr<Screen>> ScreenList;
// Every section, in screen order then section order; rebuilt from the screens.
extern std::vector<std::shared_ptr<ScreenSection>> SectionList;
// The adapters with autoEnumerate set, as rebuildSections last found them.
extern std::vector<std::shared_ptr<Adapter>> SectionAdapterList;
extern std::shared_mutex screenListLock;

// "Screen N" with N one more than the number of screens, raised while a screen's stored name
// already equals it. Caller holds screenListLock.
std::string newScreenName();

// A new screen with its defaults and a new name, placed before the extra screen when that one is
// last, else appended; returns it with its position. Caller holds screenListLock exclusively and
// calls rebuildSections afterwards.
std::pair<std::shared_ptr<Screen>, std::size_t> createScreen();

// Derives SectionList from the screens, gives each screen its index and each section its screen
// link and indexes, refills the section list of every tile-network adapter (an adapter no section
// uses gets an empty one) and renumbers their chains. Caller holds screenListLock exclusively; the
// registry's lock is taken exclusively inside, and no other lock is taken while it is held.
const std::vector<std::shared_ptr<ScreenSection>>& rebuildSections(AdapterRegistry& registry);

// Links every section that stores an adapter name to the registry's adapter of that system name,
// or to none. Caller holds screenListLock exclusively; the registry's lock is taken shared inside.
void relinkSectionsByName(AdapterRegistry& registry);

} // namespace tavrel
