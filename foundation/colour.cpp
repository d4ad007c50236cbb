/*
 * Holds the colour models and their conversions to sRGB, and reduces any colour to an xterm
 * 256-colour index. toXterm256 converts a colour's components to sRGB, rgbToXterm256 clamps and
 * truncates them to bytes, and nearestXterm256 picks the index. The HSV, HSL and LCh converters
 * are shared with the gradient code, which round-trips its stops through them. Name and
 * exact-colour lookups come from the tables file.
 */
#include "foundation/colour.h"

#include <algorithm>
#include <cmath>
#include <regex>

namespace tavrel {

namespace {

// Single-precision machine epsilon, used as the tolerance when comparing components and deltas.
constexpr float eps = 1.1920929e-7f;
constexpr float inv255 = 0.003921569f;

// True when two components differ by less than eps; used to find which channel is the maximum.
bool near(float a, float b)
{
    return std::fabs(a - b) < eps;
}

// Sector table shared by HSL and HSV: the chroma C, the second-largest component X, and
// the sector floor(h6); anything outside 0..4 (including hues outside one turn) is sector 5.
ColourTriple sector(float h6, float c, float x)
{
    // Worked example: h6 = 1.5 floors to 1, giving {x, c, 0}; any negative h6 floors below 0 and
    // takes the default case.
    const float f = std::floor(h6);
    const int k = f >= 0.0f && f <= 4.0f ? static_cast<int>(f) : 5; // NaN lands in sector 5 too
    switch (k) {
    case 0:
        return {c, x, 0.0f};
    case 1:
        return {x, c, 0.0f};
    case 2:
        return {0.0f, c, x};
    case 3:
        return {0.0f, x, c};
    case 4:
        return {x, 0.0f, c};
    default:
        return {c, 0.0f, x};
    }
}

ColourTriple argbToRgb(std::uint32_t v)
{
    return {static_cast<float>((v >> 16) & 0xFF) * inv255, static_cast<float>((v >> 8) & 0xFF) * inv255,
            static_cast<float>(v & 0xFF) * inv255};
}

Colour rgbColour(const ColourTriple& rgb)
{
    return Colour{rgb[0], rgb[1], rgb[2], ColourMode::Rgb};
}

} // namespace

// The static regex is built once per process; its pattern accepts exactly 3 or 6 hex digits after
// '#'.
std::uint32_t parseHexColour(std::string_view text)
{
    static const std::regex pattern("^#((?:[0-9a-fA-F]{3}){1,2})$", std::regex::ECMAScript);
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_match(text.begin(), text.end(), match, pattern))
        return 0;
    std::string digits = match[1].str();
    // The short form doubles each digit: "#1a3" becomes "11aa33", which gives 0xFF11AA33.
    if (digits.size() == 3)
        digits = {digits[0], digits[0], digits[1], digits[1], digits[2], digits[2]};
    // OR-ing in the alpha byte means a successful parse is never 0, so 0 can stand for no match.
    return static_cast<std::uint32_t>(std::stoul(digits, nullptr, 16)) | 0xFF000000u;
}

Colour Colour::fromString(std::string_view text)
{
    // A hex form is tried before a palette name, so the result is always in RGB mode when the text
    // parses as hex.
    if (std::uint32_t v = parseHexColour(text))
        return rgbColour(argbToRgb(v));
    if (auto index = xterm256IndexForName(text))
        return xterm256ToColour(*index);
    return Colour{};
}

Colour xterm256ToColour(std::uint8_t index)
{
    // A uint8_t index cannot go past the 256-entry palette.
    return rgbColour(argbToRgb(xterm256Palette[index]));
}

std::uint8_t Colour::toXterm256() const
{
    const ColourTriple c{c0, c1, c2};
    switch (mode) {
    case ColourMode::Rgb:
        return rgbToXterm256(c);
    case ColourMode::Hsl:
        return rgbToXterm256(hslToRgb(c));
    case ColourMode::Hsv:
        return rgbToXterm256(hsvToRgb(c));
    case ColourMode::Lch:
        return rgbToXterm256(lchToRgb(c));
    // oklabToLinearRgb returns linear light, so each channel is encoded to sRGB here; the other
    // models already yield sRGB-encoded values.
    case ColourMode::Oklab: {
        ColourTriple rgb = oklabToLinearRgb(c);
        for (float& ch : rgb)
            ch = linearToSrgb(ch);
        return rgbToXterm256(rgb);
    }
    default:
        return 0;
    }
}

std::uint8_t Colour::rgbToXterm256(const ColourTriple& rgb)
{
    std::uint8_t bytes[3];
    for (int i = 0; i < 3; ++i) {
        // The value is truncated, not rounded: 0.5 gives 127.5 and then 127, and anything at or
        // below 0 or above 1 ends at 0 or 255.
        float x = 255.0f * rgb[i];
        if (!(x > 0.0f)) // also catches NaN
            x = 0.0f;
        if (x > 255.0f)
            x = 255.0f;
        bytes[i] = static_cast<std::uint8_t>(x);
    }
    return nearestXterm256(bytes[0], bytes[1], bytes[2]);
}

std::uint8_t nearestXterm256(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    // An exact palette colour wins first, then the grey table for r == g == b, then the 6x6x6
    // cube.
    if (auto exact = xterm256IndexForArgb(0xFF000000u | (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | b))
        return *exact;
    if (r == g && g == b)
        return xterm256GreyIndex[r];
    // The cube is read as six even steps of 51 here, not as the palette's own levels.
    auto step = [](std::uint8_t v) { return static_cast<int>(std::round(static_cast<float>(v) * 0.019607844f)); };
    // Example: (200, 100, 0) steps to 4, 2 and 0, giving 16 + 144 + 12 + 0 = 172.
    return static_cast<std::uint8_t>(16 + 36 * step(r) + 6 * step(g) + step(b));
}

ColourTriple Colour::hslToRgb(const ColourTriple& hsl)
{
    const float h = hsl[0], s = hsl[1], l = hsl[2];
    // Inputs are not clamped here, unlike hsvToRgb. Example: h 0.5, s 1, l 0.5 gives c 1, h6 3, x
    // 1, m 0, and sector 3 returns cyan {0, 1, 1}.
    const float c = (1.0f - std::fabs(2.0f * l - 1.0f)) * s;
    const float h6 = h * 6.0f;
    const float x = c * (1.0f - std::fabs(std::fmod(h6, 2.0f) - 1.0f));
    const float m = l - c / 2.0f;
    ColourTriple rgb = sector(h6, c, x);
    for (float& ch : rgb)
        ch += m;
    return rgb;
}

ColourTriple Colour::hsvToRgb(const ColourTriple& hsv)
{
    // fmod keeps the sign, so a negative hue such as -0.25 becomes 0.75 after the correction
    // below.
    float h = std::fmod(hsv[0], 1.0f);
    // A hue of exactly 0 also gets 1 added, which makes h6 6 and selects sector 5; x is then 0, so
    // the result is red {c, 0, 0} just as a hue of 1 gives through sector 0.
    if (!(hsv[0] > 0.0f))
        h += 1.0f;
    const float s = std::clamp(hsv[1], 0.0f, 1.0f);
    const float v = std::clamp(hsv[2], 0.0f, 1.0f);
    if (s == 0.0f)
        return {v, v, v};
    const float c = v * s;
    const float m = v - c;
    const float h6 = h * 6.0f;
    const float x = c * (1.0f - std::fabs(std::fmod(h6, 2.0f) - 1.0f));
    ColourTriple rgb = sector(h6, c, x);
    for (float& ch : rgb)
        ch += m;
    return rgb;
}

ColourTriple Colour::rgbToHsv(const ColourTriple& rgb)
{
    const float r = rgb[0], g = rgb[1], b = rgb[2];
    const float max = std::max({r, g, b});
    const float min = std::min({r, g, b});
    const float delta = max - min;
    // Saturation is delta/max, and 0 for black, where max is near 0.
    const float s = std::fabs(max) >= eps ? delta / max : 0.0f;
    float h = 0.0f;
    if (delta >= eps) {
        float hp;
        if (near(r, max))
            hp = (g - b) / delta;
        else if (near(g, max))
            hp = (b - r) / delta + 2.0f;
        else
            hp = (r - g) / delta + 4.0f;
        // Adding one turn before fmod maps hue into 0..1. Example: (1, 0, 0.5) gives hp -0.5, and
        // -0.5/6 + 1 is about 0.917.
        h = std::fmod(hp / 6.0f + 1.0f, 1.0f);
    }
    return {h, s, max};
}

ColourTriple Colour::rgbToHsl(const ColourTriple& rgb)
{
    const float r = rgb[0], g = rgb[1], b = rgb[2];
    const float max = std::max({r, g, b});
    const float min = std::min({r, g, b});
    const float delta = max - min;
    const float l = (max + min) / 2.0f;
    if (delta < eps)
        return {0.0f, 0.0f, l};
    float hp;
    // Ties are resolved red first, then blue unless green is the maximum, so a tie between green
    // and blue counts as green.
    if (near(max, r))
        hp = std::fmod((g - b) / delta, 6.0f);
    else if (!near(max, g))
        hp = (r - g) / delta + 4.0f;
    else
        hp = (b - r) / delta + 2.0f;
    const float s = delta / (1.0f - std::fabs(2.0f * l - 1.0f));
    return {std::fmod(hp / 6.0f + 1.0f, 1.0f), s, l};
}

float srgbToLinear(float c)
{
    // The sRGB transfer curve: a linear segment near black, then a 2.4 power. For example, 0.5
    // gives about 0.214.
    return c > 0.04045f ? std::pow((c + 0.055f) / 1.055f, 2.4f) : c / 12.92f;
}

float linearToSrgb(float c)
{
    return c > 0.0031308f ? 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f : 12.92f * c;
}

ColourTriple xyzToLab(const ColourTriple& xyz)
{
    // CIE L*a*b* companding; X and Z are divided by the same reference white that lchToRgb
    // multiplies back in (0.95047, 1.08883).
    auto f = [](float t) { return t > 0.008856f ? std::cbrt(t) : 7.784483f * t + 0.13793103f; };
    const float fx = f(xyz[0] * 1.0521111f);
    const float fy = f(xyz[1]);
    const float fz = f(xyz[2] * 0.91841704f);
    return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

ColourTriple Colour::rgbToLch(const ColourTriple& rgb)
{
    const float r = srgbToLinear(rgb[0]);
    const float g = srgbToLinear(rgb[1]);
    const float b = srgbToLinear(rgb[2]);
    // The sRGB-to-XYZ matrix is applied to linear channels, so the curve above has to run first.
    const ColourTriple xyz{0.4124564f * r + 0.3575761f * g + 0.1804375f * b,
                           0.2126729f * r + 0.7151522f * g + 0.0721750f * b,
                           0.0193339f * r + 0.1191920f * g + 0.9503041f * b};
    const ColourTriple lab = xyzToLab(xyz);
    const float c = std::sqrt(lab[1] * lab[1] + lab[2] * lab[2]);
    // atan2 gives degrees in -180..180; adding 360 to negative values puts the hue in 0..360.
    float h = std::atan2(lab[2], lab[1]) * 57.29578f;
    if (h < 0.0f)
        h += 360.0f;
    return {lab[0], c, h};
}

ColourTriple Colour::lchToRgb(const ColourTriple& lch)
{
    const float hue = lch[2] * 0.017453292f;
    // fy is (L + 16)/116; fx and fz add a/500 and subtract b/200, with a and b rebuilt from chroma
    // and hue.
    const float fy = lch[0] * 0.00862069f + 0.13793103f;
    const float fx = fy + lch[1] * std::cos(hue) * 0.002f;
    const float fz = fy - lch[1] * std::sin(hue) * 0.005f;
    // Not the exact inverse of the forward function on its linear segment; kept as the console has it.
    auto inverse = [](float t) { return t > 0.20689304f ? t * t * t : t * 0.12841803f - 0.017712831f; };
    const float x = inverse(fx) * 0.95047f;
    const float y = inverse(fy);
    const float z = inverse(fz) * 1.08883f;
    return {linearToSrgb(3.2404542f * x - 1.5371385f * y - 0.4985314f * z),
            linearToSrgb(-0.9692660f * x + 1.8760108f * y + 0.0415560f * z),
            linearToSrgb(0.0556434f * x - 0.2040259f * y + 1.0572252f * z)};
}

ColourTriple Colour::oklabToLinearRgb(const ColourTriple& lab)
{
    const float L = lab[0], a = lab[1], b = lab[2];
    const float lp = L + 0.39633778f * a + 0.21580376f * b;
    const float mp = L - 0.105561346f * a - 0.06385417f * b;
    const float sp = L - 0.08948418f * a - 1.2914855f * b;
    // Each LMS component is cubed, and the matrix below turns LMS into linear RGB, which can fall
    // outside 0..1.
    const float l = lp * lp * lp, m = mp * mp * mp, s = sp * sp * sp;
    return {4.0767417f * l - 3.3077116f * m + 0.23096994f * s, -1.268438f * l + 2.6097574f * m - 0.34131938f * s,
            -0.0041960864f * l - 0.7034186f * m + 1.7076147f * s};
}

std::string xterm256Foreground(std::uint8_t index)
{
    // The SGR 38;5;n escape selects a foreground colour; index 9 gives "\x1b[38;5;9m".
    return "\x1b[38;5;" + std::to_string(index) + "m";
}

std::string xterm256Background(std::uint8_t index)
{
    // The SGR 48;5;n escape does the same for the background.
    return "\x1b[48;5;" + std::to_string(index) + "m";
}

} // namespace tavrel
