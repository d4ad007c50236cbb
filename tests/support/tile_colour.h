#pragma once
// The colour a simulated tile shows at the middle of its last picture, whatever its pixel format.

#include "tests/support/tile_wall.h"

#include <array>
#include <cstdint>

namespace tavrel::test {

using Rgb = std::array<int, 3>;

// -1s while the tile has shown nothing.
inline Rgb middleColour(const TilePicture& p)
{
    const int samples[] = {6, 3, 2, 1, 3, 3};
    if (p.format < 0 || p.format > 5 || p.width == 0 || p.height == 0)
        return {-1, -1, -1};
    const std::size_t n = static_cast<std::size_t>(samples[p.format]);
    const std::size_t at = (static_cast<std::size_t>(p.height / 2) * p.width + p.width / 2) * n;
    if (p.pixels.size() < at + n)
        return {-1, -1, -1};
    const std::uint8_t* s = &p.pixels[at];
    switch (p.format) {
    case 0:
        return {s[1], s[3], s[5]};
    case 1:
        return {s[0], s[1], s[2]};
    case 2:
        return {s[1], s[1], s[1]};
    case 3:
        return {s[0], s[0], s[0]};
    default: {
        const auto clamp = [](double v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v + 0.5); };
        const double y = s[0], cb = s[1] - 128.0, cr = s[2] - 128.0;
        return {clamp(y + 1.5748 * cr), clamp(y - 0.1873 * cb - 0.4681 * cr), clamp(y + 1.8556 * cb)};
    }
    }
}

} // namespace tavrel::test
