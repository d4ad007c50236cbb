#pragma once
// The wall's screens and the flat list of their sections, under one reader/writer lock.
// Readers take screenListLock shared; structural changes take it exclusively, only while the
// engine is stopped. Lock order: settings fileMutex, an adapter's lock, screenListLock, a
// screen's lock, its sections' locks.

#include <memory>
#include <shared_mutex>
#include <vector>

namespace tavrel {

class Screen;
class ScreenSection;

// Screens in order; the extra screen, when present, is last.
extern std::vector<std::shared_ptr<Screen>> ScreenList;
// Every section, in screen order then section order; rebuilt from the screens.
extern std::vector<std::shared_ptr<ScreenSection>> SectionList;
extern std::shared_mutex screenListLock;

} // namespace tavrel
