/*
 * Draws the test patterns into a section's write buffer. render chooses a pixel layout from the
 * frame format. draw is templated on Wide (16-bit channels, greys through the gamma table) or
 * Narrow (8-bit), and fills each pixel with integer arithmetic from the pattern number, angle,
 * motion, frameCount and time. Patterns from 19 up go to drawPage, which paints a text page into
 * the section's QImage and copies it in, scaled by the colour. advance moves phase and frameCount
 * once per frame. Overlay entries are changed only under `mutex`.
 */
#include "engine/wall/pattern_renderer.h"

#include "engine/pixels/frame_info.h"
#include "engine/pixels/section_buffer.h"
#include "engine/wall/screen_section.h"
#include "tiles/tile_def.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tavrel {

namespace {

// Indexed by pattern number 0..22; patternLabel returns an empty string past the end.
constexpr std::array<const char*, 23> labels = {
    "Red",    "Green",     "Blue",      "Cyan",        "Magenta",        "Yellow",           "White", "Noise",
    "Black",  "Cycle",     "Grid",      "Smpte",       "X Grey",         "Y Grey",           "X Stepped",
    "Y Stepped", "Pixel Crawl", "Vertical Strip", "Horizontal Strip", "Id", "Sections", "Info", "Stats",
};

// Colour of the solid patterns 0..8 (7, noise, is not solid).
constexpr std::array<std::array<std::uint8_t, 3>, 9> solids = {{
    {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 255, 255}, {255, 0, 255}, {255, 255, 0}, {255, 255, 255},
    {0, 0, 0}, {0, 0, 0},
}};

// The seven Smpte bars: white, yellow, cyan, green, magenta, red, blue.
constexpr std::array<std::array<bool, 3>, 7> bars = {{
    {true, true, true}, {true, true, false}, {false, true, true}, {false, true, false},
    {true, false, true}, {true, false, false}, {false, false, true},
}};

// Rounds toward negative infinity: floorDiv(-7, 32) is -1, where C++ division gives 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// For a positive b the result lies in 0..b-1: floorMod(-7, 32) is 25, not -7.
std::int64_t floorMod(std::int64_t a, std::int64_t b)
{
    const std::int64_t r = a % b;
    return r < 0 ? r + b : r;
}

std::int32_t wrapAdd(std::int32_t a, std::int64_t b)
{
    // The addition is done in unsigned 32-bit arithmetic, so the counter wraps past the int32
    // maximum instead of overflowing as a signed value; only the low 32 bits of b count.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// Steps of `period` seconds elapsed at `time`, as a remainder of `modulus` with the sign of time.
std::int64_t stepOf(float time, double period, std::int64_t modulus)
{
    // Example: time 0.1 with a period of 1/60 gives step 6; with modulus 32, a time of 0.6 gives
    // 36, which becomes 4.
    return static_cast<std::int64_t>(std::fmod(std::trunc(time / period), static_cast<double>(modulus)));
}

// The two pixel layouts: how a pattern's byte values become channel values.
struct Wide {
    using Channel = std::uint16_t;
    static constexpr bool gammaRamps = true;
    // 255 lights a channel at 65025, not 65535; scaled and noise use the same plain byte product.
    static Channel lit(std::uint8_t c) { return static_cast<Channel>(c * 255); }
    static Channel scaled(std::uint8_t value, std::uint8_t c) { return static_cast<Channel>(value * c); }
    static Channel noise(std::uint8_t c, std::uint8_t r) { return static_cast<Channel>(c * r); }
    static Channel latched(std::uint16_t v) { return v; }
};

struct Narrow {
    using Channel = std::uint8_t;
    static constexpr bool gammaRamps = false;
    static Channel lit(std::uint8_t c) { return c; }
    // Example: value 128 with colour 200 gives 100. noise shifts instead of dividing, so 255 by
    // 255 gives 254.
    static Channel scaled(std::uint8_t value, std::uint8_t c) { return static_cast<Channel>(value * c / 255); }
    static Channel noise(std::uint8_t c, std::uint8_t r) { return static_cast<Channel>((c * r) >> 8); }
    static Channel latched(std::uint16_t v) { return static_cast<Channel>(v >> 8); }
};

// image.row(y) gives a row of three interleaved channels per pixel; the callback writes the
// channels at p for pixel (x, y).
template <typename Image, typename Pixel>
void fill(Image& image, Pixel&& pixel)
{
    for (std::int32_t y = 0; y < image.height; ++y) {
        auto* p = image.row(y);
        for (std::int32_t x = 0; x < image.width; ++x, p += 3)
            pixel(x, y, p);
    }
}

} // namespace

const char* PatternRenderer::patternLabel(std::uint32_t n)
{
    return n < labels.size() ? labels[n] : "";
}

std::array<std::uint16_t, 3> PatternRenderer::latchedColour() const
{
    // All three channels come from one atomic load, so a concurrent setLatchedColour can never mix
    // old and new channels.
    const std::uint64_t v = latched_.load(std::memory_order_relaxed);
    return {static_cast<std::uint16_t>(v), static_cast<std::uint16_t>(v >> 16), static_cast<std::uint16_t>(v >> 32)};
}

void PatternRenderer::setLatchedColour(const std::array<std::uint16_t, 3>& rgb)
{
    latched_.store(std::uint64_t{rgb[0]} | std::uint64_t{rgb[1]} << 16 | std::uint64_t{rgb[2]} << 32,
                   std::memory_order_relaxed);
}

void PatternRenderer::setPattern(std::uint32_t n)
{
    // Values above kLastPattern are stored as 28, not as the 20 that draw substitutes.
    pattern = static_cast<std::int32_t>(std::min(n, kLastPattern));
}

void PatternRenderer::advance(double frameIntervalSeconds, std::int32_t vsyncSkips)
{
    // Intervals under 0.1 ms count as zero. Otherwise phase gains motion/100 of the interval:
    // motion 100 at 1/60 s adds 1/60.
    const double interval = frameIntervalSeconds < 0.0001 ? 0.0 : frameIntervalSeconds;
    phase += motion * 0.01 * interval;
    // Skipped vsyncs are counted too, so the bars and ramps move by the elapsed refreshes.
    frameCount = wrapAdd(frameCount, std::int64_t{vsyncSkips} + 1);
}

// m is motion as 0..1. At or above the threshold, the speed grows with the square of the excess:
// motion 100, threshold 0.3, maxSpeed 32 gives 33 × frameCount. Below it, the motion slows the
// count: motion 20 gives d = round((0.2/0.3)² × 8) = 4, so frameCount / 5. Motion 0 gives 0.
std::int32_t PatternRenderer::motionOffset(double threshold, double maxSpeed) const
{
    const float m = static_cast<float>(motion) / 100.0f;
    const std::int32_t c = frameCount;
    if (threshold <= m) {
        const double t = (m - threshold) / (1.0 - threshold);
        const auto e = static_cast<std::int64_t>(std::round(t * t * maxSpeed));
        // The product is taken in unsigned 32-bit arithmetic, so it wraps rather than overflowing.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(e + 1) * static_cast<std::uint32_t>(c));
    }
    const float r = m / static_cast<float>(threshold);
    const auto d = static_cast<std::int32_t>(std::round(r * r * 8.0f));
    // d stays within 0..8 for motions of 0..100; a motion outside them must not divide by zero.
    return d <= 0 || d >= 9 ? 0 : c / (9 - d);
}

void PatternRenderer::render(std::uint32_t n, ScreenSection& section, const FrameInfo& target, SectionBuffer& buffer,
                             const Colour& colour, float time)
{
    // Rgb16 and L use the 16-bit layout, and the remaining listed formats use the 8-bit one. A
    // buffer without storage of that layout returns without drawing.
    switch (target.format) {
    case PixelFormat::Rgb16:
    case PixelFormat::L:
        if (Rgb16Image* image = buffer.rgb16())
            renderRgb16(n, section, target, *image, colour, time);
        return;
    case PixelFormat::Rgb8:
    case PixelFormat::L8:
    case PixelFormat::Yuv422:
    case PixelFormat::Yuv420:
        if (Rgb8Image* image = buffer.rgb8())
            renderRgb8(n, section, target, *image, colour, time);
        return;
    default:
        throw std::runtime_error("Unknown screen format");
    }
}

void PatternRenderer::renderRgb16(std::uint32_t n, ScreenSection& section, const FrameInfo& target,
                                  Rgb16Image& image, const Colour& colour, float time)
{
    draw<Wide>(n, section, target, image, colour, time);
}

void PatternRenderer::renderRgb8(std::uint32_t n, ScreenSection& section, const FrameInfo& target, Rgb8Image& image,
                                 const Colour& colour, float time)
{
    draw<Narrow>(n, section, target, image, colour, time);
}

template <typename Layout, typename Image>
void PatternRenderer::draw(std::uint32_t n, ScreenSection& section, const FrameInfo& target, Image& image,
                           const Colour& colour, float time)
{
    using Channel = typename Layout::Channel;
    // draw counts frames by itself as well as in advance, so each call, including the nested call
    // in case 9, moves frameCount by one.
    frameCount = wrapAdd(frameCount, 1);
    if (n > kLastPattern)
        n = kSectionsPattern;
    const std::int32_t width = image.width;
    const std::int32_t height = image.height;
    if (width <= 0 || height <= 0)
        return;

    const std::int32_t a = angle;
    // Example: angle 100 shifts the pattern one pixel every row, and angle 50 every 11 rows; an
    // angle below 10 gives no slant.
    const std::int32_t rowsPerShift = a / 5 > 1 ? 21 - a / 5 : 0;
    const auto shift = [rowsPerShift](std::int32_t y) { return rowsPerShift != 0 ? y / rowsPerShift : 0; };
    const Channel lit[3] = {Layout::lit(colour[0]), Layout::lit(colour[1]), Layout::lit(colour[2])};
    // Wide reads the gamma-corrected table with the level wrapped into 0..255; Narrow scales the
    // colour linearly, without gamma.
    const auto grey = [&](std::int64_t level, Channel* p) {
        if constexpr (Layout::gammaRamps) {
            const auto& g = greyLevels_[static_cast<std::size_t>(floorMod(level, 256))];
            p[0] = g[0];
            p[1] = g[1];
            p[2] = g[2];
        } else {
            for (int k = 0; k < 3; ++k)
                p[k] = static_cast<Channel>(colour[k] * level / 255);
        }
    };
    if constexpr (Layout::gammaRamps) {
        // The table is rebuilt for ramp patterns 12..15 on every draw, so changes to the screen's
        // colour settings show on the next frame.
        if (n >= 12 && n <= 15)
            buildGreyLevels(section, colour);
    }

    switch (n) {
    case 7: {
        // Reseeding from random_device on each draw makes the noise differ from frame to frame.
        noise_.seed(randomDevice_());
        fill(image, [&](std::int32_t, std::int32_t, Channel* p) {
            for (int k = 0; k < 3; ++k)
                p[k] = Layout::noise(colour[k], static_cast<std::uint8_t>(noise_()));
        });
        return;
    }
    case 9: {
        // Each second of a four-second loop shows red, green, blue and then white (solid 6): time
        // 2.5 shows blue.
        const double f = std::fmod(static_cast<double>(time), 4.0);
        const std::uint32_t solid = f < 1 ? 0 : f < 2 ? 1 : f < 3 ? 2 : 6;
        draw<Layout>(solid, section, target, image, colour, time);
        return;
    }
    case 10: {
        // step runs 0..31; the section offsets are added before the modulo, so a section's grid
        // phase depends on its offsets.
        const std::int64_t step = stepOf(time, stepPeriod, 32);
        const std::int32_t ox = section.offsetX();
        const std::int32_t oy = section.offsetY();
        const bool square = a >= 50;
        fill(image, [&](std::int32_t x, std::int32_t y, Channel* p) {
            const std::int64_t ax = floorMod(std::int64_t{x} + ox, 32);
            const std::int64_t b = floorMod(std::int64_t{y} + oy, 256);
            // Square (angle 50 or more): the lit column and row are where x or y mod 32 equals
            // step. Otherwise there are two mirrored diagonals: at step 0, row y 3 lights x mod 32
            // equal to 3 or 29.
            const bool on = square ? (ax == step || floorMod(std::int64_t{y} + oy, 32) == step)
                                   : (ax == floorMod(b + step, 32) || ax == floorMod(-(b + step), 32));
            for (int k = 0; k < 3; ++k)
                p[k] = on ? lit[k] : 0;
        });
        return;
    }
    case 11: {
        const std::int32_t off = motionOffset(0.3, 32);
        fill(image, [&](std::int32_t x, std::int32_t y, Channel* p) {
            const std::int64_t u = 7 * std::int64_t{shift(y)} + off;
            // Each bar spans width/7 pixels: with no shift or offset and width 700, x 0..99 is
            // white and x 100..199 is yellow.
            const auto& bar = bars[static_cast<std::size_t>(floorMod(floorDiv(u + 7 * std::int64_t{x}, width), 7))];
            for (int k = 0; k < 3; ++k)
                p[k] = bar[k] ? lit[k] : 0;
        });
        return;
    }
    case 12: {
        const std::int32_t off = motionOffset(0.1, 256);
        fill(image, [&](std::int32_t x, std::int32_t y, Channel* p) {
            // The level runs over 0..254 across the width, since the modulus is 255: for width
            // 510, x 255 gives 127.
            const std::int64_t sum = 255 * std::int64_t{shift(y)} + off + 255 * std::int64_t{x};
            grey(floorMod(floorDiv(sum, width), 255), p);
        });
        return;
    }
    case 13: {
        const std::int32_t off = motionOffset(0.1, 256);
        fill(image, [&](std::int32_t, std::int32_t y, Channel* p) {
            // This is the same ramp down the height, without slant.
            grey(floorMod(floorDiv(255 * std::int64_t{y} + off, height), 255), p);
        });
        return;
    }
    case 14:
    case 15: {
        const bool across = n == 14;
        fill(image, [&](std::int32_t x, std::int32_t y, Channel* p) {
            // Sixteen bands of sixteen levels, 0 to 240: for width 320, x 100 gives band 5, level
            // 80.
            const std::int64_t level = across ? floorDiv((std::int64_t{x} + shift(y)) * 16, width) * 16
                                              : floorDiv(std::int64_t{y} * 16, height) * 16;
            if constexpr (Layout::gammaRamps) {
                grey(level, p);
            } else {
                for (int k = 0; k < 3; ++k)
                    p[k] = static_cast<Channel>((colour[k] * level / 255) & 0xFF);
            }
        });
        return;
    }
    case 16: {
        // One pixel of each tile-sized cell is lit, walking through the tw·th positions over time.
        // For a 4 by 2 tile, k 5 lights cells at x mod 4 = 1, y mod 2 = 1. A tile size that is not
        // positive leaves the buffer as it was.
        const TileDef& def = tileTypeTable().at(target.tileType);
        const auto tw = static_cast<std::int64_t>(def.width);
        const auto th = static_cast<std::int64_t>(def.height);
        if (tw <= 0 || th <= 0)
            return;
        const std::int64_t k = stepOf(time, stepPeriod, tw * th);
        fill(image, [&](std::int32_t x, std::int32_t y, Channel* p) {
            const bool on = k == tw * (y % th) + (x % tw);
            for (int c = 0; c < 3; ++c)
                p[c] = on ? lit[c] : 0;
        });
        return;
    }
    case 17:
    case 18: {
        const std::int32_t spacing = motion.load(std::memory_order_relaxed);
        // The spacing is motion held to 2..16: motion 100 gives every 16th column or row, and
        // motion 5 every 5th.
        std::int32_t s = spacing < 17 ? spacing : 16;
        if (s < 3)
            s = 2;
        const bool columns = n == 17;
        fill(image, [&](std::int32_t x, std::int32_t y, Channel* p) {
            const bool on = (columns ? x : y) % s == 0;
            for (int k = 0; k < 3; ++k)
                p[k] = on ? lit[k] : 0;
        });
        return;
    }
    default:
        break;
    }

    if (n >= 19) {
        // Patterns 19 and up are text pages.
        drawPage<Layout>(n, section, target, image, colour, time);
        return;
    }

    // The solids, 0..6 and 8.
    const std::array<std::uint16_t, 3> latched = latchedColour();
    Channel value[3];
    const bool useLatched = latched[0] != 0 || latched[1] != 0 || latched[2] != 0;
    for (int k = 0; k < 3; ++k)
        value[k] = useLatched ? Layout::latched(latched[k]) : Layout::scaled(solids[n][k], colour[k]);
    fill(image, [&](std::int32_t, std::int32_t, Channel* p) {
        p[0] = value[0];
        p[1] = value[1];
        p[2] = value[2];
    });
}

template <typename Layout, typename Image>
void PatternRenderer::drawPage(std::uint32_t n, ScreenSection& section, const FrameInfo& target, Image& image,
                               const Colour& colour, float time)
{
    using Channel = typename Layout::Channel;
    switch (n) {
    case 20:
        // Page modes: 20 draws mode 9, 21 cycles modes 0..3 once a second, 22 the statistics page,
        // 23..27 modes 4..8, and 19 and 28 mode 0.
        drawTileInfo(target, section, 9);
        break;
    case 21: {
        const double f = std::fmod(static_cast<double>(time), 4.0);
        drawTileInfo(target, section, f < 1 ? 0 : f < 2 ? 1 : f < 3 ? 2 : 3);
        break;
    }
    case 22:
        drawTileStats(target, section, patternStat);
        break;
    case 23:
    case 24:
    case 25:
    case 26:
    case 27:
        drawTileInfo(target, section, static_cast<std::int32_t>(n) - 19);
        break;
    default: // 19 and 28
        drawTileInfo(target, section, 0);
        break;
    }

    // Only the overlap of the page and the buffer is copied; pixels beyond the page keep what they
    // held.
    const QImage& page = sectionImage(section.listIndex);
    const std::int32_t w = std::min(image.width, page.width());
    const std::int32_t h = std::min(image.height, page.height());
    for (std::int32_t y = 0; y < h; ++y) {
        const auto* source = reinterpret_cast<const QRgb*>(page.constScanLine(y));
        Channel* p = image.row(y);
        for (std::int32_t x = 0; x < w; ++x, p += 3) {
            const QRgb c = source[x];
            p[0] = Layout::scaled(static_cast<std::uint8_t>(qRed(c)), colour[0]);
            p[1] = Layout::scaled(static_cast<std::uint8_t>(qGreen(c)), colour[1]);
            p[2] = Layout::scaled(static_cast<std::uint8_t>(qBlue(c)), colour[2]);
        }
    }
}

void PatternRenderer::setTileColour(const std::shared_ptr<Tile>& tile, const QColor& colour)
{
    std::lock_guard<std::mutex> lock(mutex);
    overlayFor(tile).colour = colour;
}

void PatternRenderer::setTileText(const std::shared_ptr<Tile>& tile, const QString& text)
{
    std::lock_guard<std::mutex> lock(mutex);
    overlayFor(tile).text = text;
}

TileOverlay& PatternRenderer::overlayFor(const std::shared_ptr<Tile>& tile)
{
    // operator[] inserts a default TileOverlay for a tile that has none, which is why the setters
    // can assign to it directly.
    return overlays[tile];
}

void PatternRenderer::clearOverlays()
{
    std::lock_guard<std::mutex> lock(mutex);
    overlays.clear();
}

TileOverlay PatternRenderer::overlayCopy(const std::shared_ptr<Tile>& tile)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = overlays.find(tile);
    // A copy is returned so the caller can use it after the lock is released; a tile without an
    // entry gets a default overlay.
    return it == overlays.end() ? TileOverlay{} : it->second;
}

} // namespace tavrel
