#pragma once
// The screen's colour adjustment as one 4 x 4 matrix on (r, g, b, 1) column vectors, channels
// in 0..1: saturation first, then contrast around the middle grey, then the brightness offset.

#include <array>

namespace tavrel {

struct ColourMatrix {
    std::array<float, 16> m{}; // row-major

    // M x (r, g, b, 1), the first three rows.
    std::array<float, 3> apply(float r, float g, float b) const
    {
        return {m[0] * r + m[1] * g + m[2] * b + m[3], m[4] * r + m[5] * g + m[6] * b + m[7],
                m[8] * r + m[9] * g + m[10] * b + m[11]};
    }
};

ColourMatrix colourMatrix(float lumBrightness, float contrast, float saturation);

} // namespace tavrel
