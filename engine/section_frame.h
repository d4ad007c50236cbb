#pragma once
// The frame descriptor a section derives from its own fields and its screen's.

#include "engine/frame_info.h"

#include <cstdint>

namespace tavrel {

class Screen;
class ScreenSection;

// Pixel size of a section's frame: the bounds of its map positions for the custom wiring,
// its tile grid otherwise. Throw std::out_of_range for a tile type outside the table.
std::int32_t sectionPixelWidth(const ScreenSection& section);
std::int32_t sectionPixelHeight(const ScreenSection& section);

// The format a screen's frames are built in: activeFormat, with Auto replaced by the first
// section's detected format, and Rgb8 when that is Auto too or there are no sections.
std::int32_t frameFormat(const Screen& screen, std::int32_t activeFormat);

// The section's frame for a screen building frames in activeFormat. Throws std::bad_weak_ptr
// when the section's screen is gone and std::out_of_range for an unknown tile type.
FrameInfo sectionFrameInfo(const ScreenSection& section, std::int32_t activeFormat);

} // namespace tavrel
