#pragma once
// The structural changes of the wall model that concern the screen list: adding, removing and
// restoring screens. The per-screen and per-section operations are members of Screen and
// ScreenSection (engine/wall/screen.h, engine/wall/screen_section.h), defined in this folder.
//
// Structural changes run on the GUI thread, only while the engine is stopped: they try-lock the
// engine's start/stop mutex and are dropped, silently, when it is busy or the engine is not in
// state 0.

#include <cstdint>
#include <memory>
#include <vector>

namespace tavrel {

class Screen;

// Saved screen lists, pushed by the screen wizards and restored by popScreensTask. GUI thread only.
// A wizard pushes once and no two are open at a time: a push beyond the bound is refused.
constexpr std::size_t kMaxScreenSets = 8;
extern std::vector<std::vector<std::shared_ptr<Screen>>> ScreenSetStack;

// A new screen with the default name and settings, before the extra screen when that is last;
// it becomes the current screen.
void addScreenTask();

// Removes the screen at that position (nothing when there is none, but the list model is still
// refreshed and the current screen moves back). GUI thread; the caller holds screenListLock
// exclusively. Dropped while the engine is not stopped.
void requestRemoveScreen(std::int32_t index);

// The screen list becomes the set on top of ScreenSetStack, which is popped; an empty stack leaves
// everything as it is.
void popScreensTask();

// Empties the screen list and its list model (the wizards rebuild the wall from scratch).
void clearScreensTask();

// Lets the brightness schedule's periodic step tell a screen's facade about a new current target.
// Once, at set-up.
void connectScreenTargetHook();

} // namespace tavrel
