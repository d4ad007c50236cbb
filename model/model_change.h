#pragma once
// What the screen and section operations share: the structural guard, the deferred save and the
// tile counts.

#include "engine/wall/screen.h"
#include "engine/wall/screen_section.h"

#include <mutex>

namespace tavrel {

// Holds the stopped engine for a structural change: the start/stop mutex, try-locked, and state 0.
// Without an engine (tests, tools) the model is free.
class StructuralGuard {
public:
    StructuralGuard();
    explicit operator bool() const { return held_; }

private:
    std::unique_lock<std::mutex> lock_;
    bool held_ = false;
};

// Arms the deferred settings save (about 1 s; a running countdown is left alone).
void requestSettingsSave();

// Every adapter takes back the sections the extra screen held for it (each adapter's lock, then
// screenListLock), then the lists are rebuilt. Caller holds the StructuralGuard.
void returnExtraSections();
// The screen's sections changed: its facade hears of its sections, geometry and tile counts
// (and of its offsets too when asked), then GlobalShunt of the expected tile count.
void announceSections(Screen& screen, bool offsets);

// The number of tiles linked to the screen's sections, under the screen's lock.
std::int32_t linkedTileCount(const Screen& screen);
// Screen::tileCount under the screen's lock.
std::int32_t expectedTileCount(const Screen& screen);

} // namespace tavrel
