#pragma once
// The Display input: the desktop scrape region. The engine keeps a read and a write copy and takes a new one whole.

#include "engine/sources/input.h"

#include <cstdint>
#include <string>

namespace tavrel {

class ScreenInput : public Input {
public:
    ScreenInput() : Input(InputKind::Display, true) {}
    std::string typeName() const override { return "Display"; }

    std::int32_t x = 0;
    std::int32_t y = 0;
    // Bounding box of all sections on all screens; derived by the engine, never saved.
    std::int32_t extentWidth = 40;
    std::int32_t extentHeight = 20;
    bool cropping = false;
    bool stretch = false;
    std::int32_t width = 40;
    std::int32_t height = 20;
    std::int32_t destWidth = 40;
    std::int32_t destHeight = 20;
    bool remapping = false;
    std::string remapFile;
    bool mirrorVertical = false;
    bool mirrorHorizontal = false;
    std::int32_t scrapeMode = 1;
    std::int32_t dragMode = 0;
};

} // namespace tavrel
