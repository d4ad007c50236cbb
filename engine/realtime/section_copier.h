#pragma once
// Copying a rectangle of a 32-bit picture (blue, green, red, unused bytes per pixel) into a
// section's write buffer in the buffer's layout: 8-bit layouts take the bytes as they are,
// 16-bit layouts go through the screen's gamma table and colour matrix (colour_matrix.h). Runs on the queueing
// thread once per section and frame: allocates nothing.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavrel {

class GammaTable;
class Screen;
class SectionBuffer;
struct FrameInfo;

// The levels (0..255) of red, green and blue that pick the gamma table's column.
using ColourBytes = std::array<std::uint8_t, 3>;

// A readable picture: pixel (x, y) at pixels + y * pitchBytes + x * 4 for x below width and y
// below height. pitchBytes is negative for a picture stored bottom-up.
struct BgraImage {
    const std::uint8_t* pixels = nullptr;
    std::ptrdiff_t pitchBytes = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct SectionCopier {
    // Copies the rectangle of `source` starting at (x, y), of fi's pixel size, into writeBuffer.
    // Parts of the rectangle outside the picture are taken as black, never read. False, with the
    // buffer untouched, when the buffer's format does not match fi's or it has no storage.
    static bool copyRegion(const Screen& screen, const FrameInfo& fi, SectionBuffer& writeBuffer,
                           const BgraImage& source, std::int32_t x, std::int32_t y, const GammaTable& gammaTable,
                           const ColourBytes& colourBytes);
    // The same for a capture-card frame: rows sourceWidthPixels apart, sourceHeight rows.
    static bool copyCapture(const Screen& screen, const FrameInfo& fi, SectionBuffer& writeBuffer,
                            const std::uint8_t* source, std::int32_t sourceWidthPixels, std::int32_t sourceHeight,
                            std::int32_t x, std::int32_t y, const GammaTable& gammaTable,
                            const ColourBytes& colourBytes);
};

} // namespace tavrel
