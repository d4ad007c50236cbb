#pragma once
// Turning a capture card's frames into 32-bit pixels (blue, green, red, unused): the converters
// of the card formats, the conversion object that picks one, and the line-pair blend that
// deinterlaces. Run on the card's callback thread: they allocate nothing.

#include "platform/capture_card.h"

#include <cstdint>

namespace tavrel {

// '2vuy' (bytes U Y0 V Y1) with integer BT.601 arithmetic: rowBytes x height / 4 groups of four
// bytes become two pixels each, written one after another from dest.
void convert2vuy(const std::uint8_t* src, std::int32_t rowBytes, std::int32_t height, std::uint8_t* dest);
// 'v210' (six pixels of 10-bit 4:2:2 in four little-endian words) with the same arithmetic at
// 10 bits: width x height pixels, rows of width x 4 bytes.
void convertV210(const std::uint8_t* src, std::int32_t rowBytes, std::int32_t width, std::int32_t height,
                 std::uint8_t* dest);

// The destination of a conversion: width x height pixels of 4 bytes, memory it does not own.
struct DeckLinkRGBFrame {
    std::uint8_t* pixels = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t rowBytes() const { return width * 4; }
    static constexpr std::uint32_t pixelFormat = platform::CardPixelFormat::Bgra8;
};

// The process's frame conversion: '2vuy', 'v210', 8-bit ARGB and BGRA frames of the
// destination's size. Others answer CardInvalidArg and leave the destination as it was.
class VideoConversion {
public:
    platform::CardResult convertFrame(const platform::CardVideoFrame& frame, DeckLinkRGBFrame& dest) const;
};

// In place, every row r from 0 to height - 2 becomes the average of rows r and r + 1 in its
// first three bytes of every pixel; the last row is kept.
void blendLinePairs(std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::int32_t rowBytes);

} // namespace tavrel
