#pragma once
// The screen's colour adjustment as one 4 x 4 matrix on (r, g, b, 1) column vectors, channels
// in 0..1: saturation first, then contrast around the middle grey, then the brightness offset.
// Copies of pictures and test patterns both go through this one matrix and this one rounding, so
// the same grey gives the same 16-bit words on either path.

#include <array>
#include <cstdint>

namespace tavrel {

struct ColourMatrix {
    std::array<float, 16> m{}; // row-major: element (row, column) at row * 4 + column

    // M x (r, g, b, 1), the first three rows.
    std::array<float, 3> apply(float r, float g, float b) const
    {
        return {m[0] * r + m[1] * g + m[2] * b + m[3], m[4] * r + m[5] * g + m[6] * b + m[7],
                m[8] * r + m[9] * g + m[10] * b + m[11]};
    }
};

ColourMatrix colourMatrix(float lumBrightness, float contrast, float saturation);

// A channel of 0..1 scaled to a 16-bit word: value x scale truncated and clamped to 0..65535
// (scale 65535 for copies; colour byte x 257 for patterns).
inline std::uint16_t scaledWord(float value, float scale)
{
    const float v = value * scale;
    if (!(v > 0.0f))
        return 0;
    if (v >= 65535.0f)
        return 65535;
    return static_cast<std::uint16_t>(v);
}

} // namespace tavrel
