#pragma once
// One picture area of the wall: its input, colour settings, brightness schedule and sections.

#include "engine/brightness_schedule.h"
#include "engine/pattern_renderer.h"

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

namespace tavrel {

class ScreenSection;

class Screen : public std::enable_shared_from_this<Screen> {
public:
    Screen() = default;
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    std::int32_t colourSpace = 3; // forced YUV mode 0..3; 3 lets each section decide
    std::uint32_t changeCount = 0; // raised by every colour or target change
    std::int32_t input = 0;        // 0 Display, 1 Pattern, 2 Capture, 3 Window
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t format = 6; // a PixelFormat; Auto takes the first section's format
    double brightness = 1.0;
    double red = 1.0;
    double green = 1.0;
    double blue = 1.0;
    double gamma = 2.2;
    double saturation = 1.0;
    double contrast = 1.0;
    double lumBrightness = 0.0;
    std::int32_t target = 200;
    BrightnessSchedule schedule;
    PatternRenderer patternRenderer;
    std::string name;
    std::string uid;
    std::int32_t index = 0; // position in ScreenList
    std::vector<std::shared_ptr<ScreenSection>> sections;
    bool isExtra = false; // holds the tiles no configured section has room for; never saved

    // Guards `sections`. Taken after screenListLock, before any of the sections' locks.
    mutable std::shared_mutex lock;

    // `format` with Auto replaced by the first section's detected format, and Rgb8 when that
    // is Auto too or there are no sections.
    std::int32_t effectiveFormat() const;
};

} // namespace tavrel
