#pragma once
// What the screen and section operations share: reaching a facade safely from any thread, the
// structural guard, and the deferred save.

#include "engine/screen.h"
#include "engine/screen_section.h"
#include "shell/screen_qml.h"

#include <mutex>

namespace tavrel {

// f(facade) while the screen's facade exists; the facade cannot be deleted meanwhile.
template <class F>
void withScreenQml(const Screen& screen, F&& f)
{
    std::lock_guard<std::recursive_mutex> guard(facadeMutex());
    if (screen.screenQml)
        f(*screen.screenQml);
}

// f(facade) while the section has a facade that follows it back.
template <class F>
void withAttachedSectionQml(const ScreenSection& section, F&& f)
{
    std::lock_guard<std::recursive_mutex> guard(facadeMutex());
    if (section.sectionQml && section.sectionQml->section.lock().get() == &section)
        f(*section.sectionQml);
}

// f(facade) while the section names a facade, wherever that one leads.
template <class F>
void withSectionQml(const ScreenSection& section, F&& f)
{
    std::lock_guard<std::recursive_mutex> guard(facadeMutex());
    if (section.sectionQml)
        f(*section.sectionQml);
}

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

// ScreenSection::setAdapter for a caller that holds the StructuralGuard already.
void rebindAdapter(ScreenSection& section, const std::shared_ptr<Adapter>& adapter);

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
