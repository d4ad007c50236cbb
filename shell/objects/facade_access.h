#pragma once
// Reaching a screen's or section's facade safely from any thread: under facadeMutex(), which a
// facade's destructor takes to clear the model's pointer to it.

#include "engine/wall/screen.h"
#include "engine/wall/screen_section.h"
#include "shell/objects/screen_qml.h"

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

} // namespace tavrel
