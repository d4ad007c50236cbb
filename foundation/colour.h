#pragma once
// A colour as three floats plus the model they are in, with conversions to RGB and the
// reduction of any colour to an xterm 256-colour palette index for terminal escapes.
// Everything here is a pure function of its arguments and the constant colour tables.

#include "foundation/colour_tables.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrel {

enum class ColourMode : std::int32_t {
    None = 0,  // not a colour (a failed parse): the components mean nothing
    Rgb = 1,   // sRGB-encoded, 0..1
    Hsl = 2,   // hue in turns, saturation, lightness
    Hsv = 3,   // hue in turns, saturation, value
    Lch = 4,   // CIE L* 0..100, chroma, hue in degrees
    Oklab = 5, // L, a, b
};

struct Colour {
    float c0 = 0.0f;
    float c1 = 0.0f;
    float c2 = 0.0f;
    ColourMode mode = ColourMode::None;

    // "#rgb", "#rrggbb" or a palette colour name; mode None when it is neither.
    static Colour fromString(std::string_view text);

    // Palette index nearest to this colour; 0 for mode None or an unknown mode.
    std::uint8_t toXterm256() const;

    static std::uint8_t rgbToXterm256(const ColourTriple& rgb);

    static ColourTriple hslToRgb(const ColourTriple& hsl);
    static ColourTriple hsvToRgb(const ColourTriple& hsv);
    static ColourTriple lchToRgb(const ColourTriple& lch);          // sRGB-encoded, not clamped
    static ColourTriple oklabToLinearRgb(const ColourTriple& lab);  // linear, not clamped

    static ColourTriple rgbToHsl(const ColourTriple& rgb);
    static ColourTriple rgbToHsv(const ColourTriple& rgb);
    static ColourTriple rgbToLch(const ColourTriple& rgb);
};

// ARGB of "#rgb" or "#rrggbb" (either case) with alpha 0xFF; 0 for anything else.
std::uint32_t parseHexColour(std::string_view text);

Colour xterm256ToColour(std::uint8_t index);

std::uint8_t nearestXterm256(std::uint8_t r, std::uint8_t g, std::uint8_t b);

float srgbToLinear(float c);
float linearToSrgb(float c);
ColourTriple xyzToLab(const ColourTriple& xyz);

// Terminal escapes selecting a palette colour for the text and for the background.
std::string xterm256Foreground(std::uint8_t index);
std::string xterm256Background(std::uint8_t index);

} // namespace tavrel
