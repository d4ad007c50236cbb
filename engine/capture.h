#pragma once
// Sources of captured video frames.

#include <cstdint>

namespace tavrel {

class BlackMagic;

class Capture {
public:
    // One captured frame, exchanged as a whole between a card's callback and the queueing thread.
    struct frame_t {
        std::int32_t slot = 0; // which of the card's three pixel buffers
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::int32_t rowLength = 0; // in pixels
        std::uint8_t* pixels = nullptr; // B, G, R and an unused byte per pixel
        BlackMagic* owner = nullptr;
    };
};

} // namespace tavrel
