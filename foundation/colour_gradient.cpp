/*
 * Samples a gradient of evenly spaced sRGB stops by picking the two neighbouring stops and
 * blending them in the chosen space. Hue spaces convert both stops, blend with the hue taking the
 * shorter way round, and convert back. colourizeText samples once per byte and emits a palette
 * escape.
 */
#include "foundation/colour_gradient.h"

#include <algorithm>
#include <cmath>

namespace tavrel {

namespace {
float lerp(float a, float b, float f)
{
    return a + (b - a) * f;
}
} // namespace

ColourTriple lerpHue(const ColourTriple& a, const ColourTriple& b, float f)
{
    float h = a[0];
    // When the hues are more than half a turn apart, one is shifted by a turn. Example: 0.9 and
    // 0.1 at f = 0.5 shift 0.9 to -0.1, and the result wraps to 0.
    if (std::fabs(h - b[0]) > 0.5f)
        h = b[0] < h ? h - 1.0f : h + 1.0f;
    return {std::fmod((b[0] - h) * f + h + 1.0f, 1.0f), lerp(a[1], b[1], f), lerp(a[2], b[2], f)};
}

ColourTriple lerpLch(const ColourTriple& a, const ColourTriple& b, float f)
{
    float d = b[2] - a[2];
    if (d > 180.0f)
        d -= 360.0f;
    else if (d < -180.0f)
        d += 360.0f;
    return {lerp(a[0], b[0], f), lerp(a[1], b[1], f), std::fmod(d * f + a[2] + 360.0f, 360.0f)};
}

ColourTriple ColourGradient::sample(float x) const
{
    if (stops.empty())
        return {0.0f, 0.0f, 0.0f};
    if (!(x > 0.0f)) // NaN too
        x = 0.0f;
    if (x > 1.0f)
        x = 1.0f;
    const std::size_t n = stops.size();
    // With 3 stops, x = 0.75 gives s = 1.5, so stops 1 and 2 are blended with f = 0.5. x = 1, or a
    // single stop, lands on the last stop.
    const float s = x * static_cast<float>(n - 1);
    const auto i = static_cast<std::size_t>(std::floor(s));
    if (i + 1 >= n)
        return stops.back();
    const float f = std::fmod(s, 1.0f);
    const ColourTriple& p = stops[i];
    const ColourTriple& q = stops[i + 1];
    switch (space) {
    case GradientSpace::None:
        return p;
    case GradientSpace::Rgb:
        return {lerp(p[0], q[0], f), lerp(p[1], q[1], f), lerp(p[2], q[2], f)};
    case GradientSpace::Hsv:
        return Colour::hsvToRgb(lerpHue(Colour::rgbToHsv(p), Colour::rgbToHsv(q), f));
    case GradientSpace::Hsl:
        return Colour::hslToRgb(lerpHue(Colour::rgbToHsl(p), Colour::rgbToHsl(q), f));
    case GradientSpace::Lch: {
        ColourTriple rgb = Colour::lchToRgb(lerpLch(Colour::rgbToLch(p), Colour::rgbToLch(q), f));
        for (float& ch : rgb)
            ch = std::clamp(ch, 0.0f, 1.0f);
        return rgb;
    }
    }
    return {0.0f, 0.0f, 0.0f};
}

std::string colourizeText(std::string_view text, const ColourGradient& gradient)
{
    if (gradient.stops.empty())
        return std::string(text);
    std::string out;
    // Twelve bytes per character cover the longest escape (11 bytes) plus the character itself.
    out.reserve(text.size() * 12 + ansiReset.size());
    // The last byte is sampled at (n-1)/n, so the final stop is never reached. Empty text emits
    // only the reset.
    const float step = 1.0f / static_cast<float>(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += xterm256Foreground(Colour::rgbToXterm256(gradient.sample(step * static_cast<float>(i))));
        out += text[i];
    }
    out += ansiReset;
    return out;
}

} // namespace tavrel
