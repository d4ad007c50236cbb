#pragma once
// Colour stops spread evenly over 0..1, blended in a chosen colour space, and text coloured
// along such a gradient for an xterm 256-colour terminal.

#include "foundation/colour.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel {

// Note: HSV and HSL are numbered the other way round from ColourMode.
enum class GradientSpace : std::int32_t {
    None = 0, // the stop at or before the position
    Rgb = 1,
    Hsv = 2,  // hue the shorter way round
    Hsl = 3,  // hue the shorter way round
    Lch = 4,  // hue the shorter way round, result clamped to 0..1
};

struct ColourGradient {
    GradientSpace space = GradientSpace::None;
    std::vector<ColourTriple> stops; // sRGB 0..1, first at 0, last at 1

    // Colour at position x (clamped to 0..1, NaN counts as 0); black without stops.
    ColourTriple sample(float x) const;
};

// Blends two triples whose first component is a hue in turns, the hue the shorter way round.
ColourTriple lerpHue(const ColourTriple& a, const ColourTriple& b, float f);

// Blends two LCh triples (hue in degrees), the hue the shorter way round.
ColourTriple lerpLch(const ColourTriple& a, const ColourTriple& b, float f);

// One foreground escape before every byte (UTF-8 sequences are split too), then a reset.
// A gradient without stops leaves the text as it is.
std::string colourizeText(std::string_view text, const ColourGradient& gradient);

} // namespace tavrel
