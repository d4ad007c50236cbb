#pragma once
// The one way to change a screen's settings, shared by the pages, the main window's controls and
// scripts: bring the value into range, store it when it changed, announce it on the hub as a
// GuiUpdate with the screen's index as object, and arm the deferred settings save. The engine
// picks the value up from its next frame.

#include <cstdint>
#include <memory>

namespace tavrel {

class Screen;

namespace screen_operations {

void setInput(const std::shared_ptr<Screen>& screen, std::int32_t value);       // 0..3
void setPattern(const std::shared_ptr<Screen>& screen, std::int32_t value);     // 0..28
void setPatternStat(const std::shared_ptr<Screen>& screen, std::int32_t value); // 0..37
void setAngle(const std::shared_ptr<Screen>& screen, std::int32_t value);       // 0..100

} // namespace screen_operations
} // namespace tavrel
