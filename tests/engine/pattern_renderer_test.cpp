// The pixel patterns (0..18) in both layouts, checked against the formulas worked out here.
// The text pages need fonts and a GUI application: tests/engine_text.

#include "engine/pixels/colour_matrix.h"
#include "engine/pixels/frame_info.h"
#include "engine/pixels/section_buffer.h"
#include "engine/wall/pattern_renderer.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_section.h"
#include "tiles/tile_def.h"

#include <gmock/gmock.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <set>
#include <stdexcept>
#include <thread>

using namespace tavrel;

namespace {

using Colour = PatternRenderer::Colour;

// Bundles one screen, one section of it, the frame description and the buffer the renderer draws
// into. Members are built in declaration order, so the screen exists before the section is made
// from it and before renderer binds to its patternRenderer; the reference stays valid only while
// screen is alive.
struct Rig {
    std::shared_ptr<Screen> screen = std::make_shared<Screen>();
    std::shared_ptr<ScreenSection> section = std::make_shared<ScreenSection>(screen);
    FrameInfo fi;
    SectionBuffer buffer;
    PatternRenderer& renderer = screen->patternRenderer;

    // A 3 x 2 grid of 36 x 18 tiles: 108 x 36 pixels.
    explicit Rig(std::int32_t format, std::int32_t tileType = 3)
    {
        // buildGammaTable must run before any 16-bit ramp is drawn, since the ramp test reads
        // screen->gammaTable to build its expected values.
        screen->sections.push_back(section);
        screen->buildGammaTable();
        // at() throws std::out_of_range for a tile type missing from the table, so an unknown
        // tileType fails the test at construction.
        const TileDef& def = tileTypeTable().at(tileType);
        fi.tilesWide = 3;
        fi.tilesHigh = 2;
        // Frame size is tiles times tile size: for type 3 that is 3 x 36 = 108 by 2 x 18 = 36, and
        // for type 1 it is 120 x 40.
        fi.widthPx = 3 * static_cast<std::int32_t>(def.width);
        fi.heightPx = 2 * static_cast<std::int32_t>(def.height);
        fi.format = format;
        fi.tileType = tileType;
        // reallocate picks the pixel layout from fi.format; wide() below reports which one it
        // chose.
        buffer.reallocate(fi);
    }

    // Defaults to white at time zero; time only matters for the time-driven patterns (cycle, grid,
    // crawl).
    void render(std::uint32_t n, Colour colour = {255, 255, 255}, float time = 0.0f)
    {
        renderer.render(n, *section, fi, buffer, colour, time);
    }
    // Any buffer without a 16-bit image is read as the 8-bit one, so every format lands in one of
    // the two layouts.
    bool wide() const { return buffer.rgb16() != nullptr; }
    std::int32_t width() const { return wide() ? buffer.rgb16()->width : buffer.rgb8()->width; }
    std::int32_t height() const { return wide() ? buffer.rgb16()->height : buffer.rgb8()->height; }
    // Pixels are packed three channels per pixel, so x starts at 3 * x in the row. Both layouts
    // are widened to uint32_t so one expectation type serves both.
    std::array<std::uint32_t, 3> at(std::int32_t x, std::int32_t y) const
    {
        if (wide()) {
            const std::uint16_t* p = buffer.rgb16()->row(y) + 3 * x;
            return {p[0], p[1], p[2]};
        }
        const std::uint8_t* p = buffer.rgb8()->row(y) + 3 * x;
        return {p[0], p[1], p[2]};
    }
    // Every pixel against expected(x, y).
    void expectEach(const std::function<std::array<std::uint32_t, 3>(std::int32_t, std::int32_t)>& expected,
                    const std::string& what) const
    {
        // Every mismatch is counted, but only the first three get their own failure line, keeping
        // a wholly wrong frame from flooding the output. The count is only incremented on a
        // mismatch because && short-circuits.
        int faults = 0;
        for (std::int32_t y = 0; y < height(); ++y)
            for (std::int32_t x = 0; x < width(); ++x)
                if (at(x, y) != expected(x, y) && ++faults <= 3)
                    ADD_FAILURE() << what << " at (" << x << ", " << y << ")";
        EXPECT_EQ(faults, 0) << what;
    }
};

// Rounds towards negative infinity, unlike integer division: floorDiv(-1, 108) is -1 where -1 /
// 108 is 0. It goes through double, so it is exact only while the operands stay below 2^53.
std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    return static_cast<std::int64_t>(std::floor(static_cast<double>(a) / static_cast<double>(b)));
}

std::int64_t floorMod(std::int64_t a, std::int64_t b)
{
    // Keeps the result in 0..b-1 for positive b even when a is negative: floorMod(-3, 32) is 29,
    // where -3 % 32 is -3.
    return ((a % b) + b) % b;
}

// Expected pixel of an on/off pattern. The 16-bit layout scales each channel by 255, so 255
// becomes 65025, not 65535.
std::array<std::uint32_t, 3> lit(bool on, bool wide, Colour c)
{
    if (!on)
        return {0, 0, 0};
    const std::uint32_t f = wide ? 255 : 1;
    return {c[0] * f, c[1] * f, c[2] * f};
}

// Covers all six formats, so both layouts get exercised.
const std::int32_t kFormats[] = {PixelFormat::Rgb16, PixelFormat::Rgb8, PixelFormat::L, PixelFormat::L8,
                                 PixelFormat::Yuv422, PixelFormat::Yuv420};

} // namespace

TEST(PatternRenderer, SolidsInBothLayouts)
{
    // Indexed by pattern number: 0 to 5 are red, green, blue, cyan, magenta, yellow, 6 is white
    // and 8 is black. Index 7 is never read, because pattern 7 is noise and is checked on its own.
    const std::array<std::array<std::uint32_t, 3>, 9> colours = {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255},
                                                                   {0, 255, 255}, {255, 0, 255}, {255, 255, 0},
                                                                   {255, 255, 255}, {}, {0, 0, 0}}};
    const Colour c = {200, 100, 51};
    for (std::int32_t format : kFormats) {
        Rig rig(format);
        for (std::uint32_t n : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 8u}) {
            rig.render(n, c);
            std::array<std::uint32_t, 3> want{};
            for (int k = 0; k < 3; ++k)
                want[k] = rig.wide() ? colours[n][k] * c[k] : colours[n][k] * c[k] / 255;
            rig.expectEach([&](auto, auto) { return want; }, "format " + std::to_string(format) + " pattern " +
                                                                  std::to_string(n));
        }
    }
    // Full white at full brightness is 255 x 255, not 65535.
    Rig wide(PixelFormat::Rgb16);
    wide.render(6);
    // 255 x 255 = 65025.
    EXPECT_EQ(wide.at(0, 0), (std::array<std::uint32_t, 3>{65025, 65025, 65025}));
    Rig narrow(PixelFormat::Rgb8);
    // In 8 bits each channel passes straight through, because x * 255 / 255 is x.
    narrow.render(6, {255, 128, 1});
    EXPECT_EQ(narrow.at(5, 5), (std::array<std::uint32_t, 3>{255, 128, 1}));
}

TEST(PatternRenderer, LatchedColourReplacesEverySolid)
{
    Rig wide(PixelFormat::Rgb16);
    Rig narrow(PixelFormat::Rgb8);
    for (Rig* rig : {&wide, &narrow}) {
        // The latched colour is given in 16 bits. The narrow layout keeps only the high byte, so
        // 0x1234 becomes 0x12 and 0xFF00 becomes 0xFF.
        rig->renderer.setLatchedColour({0x1234, 0, 0xFF00});
        for (std::uint32_t n : {0u, 6u, 8u}) {
            rig->render(n, {10, 20, 30});
            const std::array<std::uint32_t, 3> want =
                rig->wide() ? std::array<std::uint32_t, 3>{0x1234, 0, 0xFF00} : std::array<std::uint32_t, 3>{0x12, 0, 0xFF};
            EXPECT_EQ(rig->at(7, 3), want) << n;
        }
        // All zero: the solids use their own colours again.
        rig->renderer.setLatchedColour({0, 0, 0});
        rig->render(0, {255, 255, 255});
        EXPECT_EQ(rig->at(0, 0)[0], rig->wide() ? 65025u : 255u);
        // The latched colour is for solids only.
        rig->renderer.setLatchedColour({0xFFFF, 0xFFFF, 0xFFFF});
        // Motion 2 gives strips two pixels apart, so column 1 stays black even though the latched
        // colour is white.
        rig->renderer.motion = 2;
        rig->render(17);
        EXPECT_EQ(rig->at(1, 0), (std::array<std::uint32_t, 3>{0, 0, 0}));
    }
}

// The GUI and scripts change the parameters while the engine thread draws: a frame shows the
// latched colour of one change, never the red of one and the blue of another.
TEST(PatternRenderer, ALatchedColourChangedWhileDrawingIsNeverTorn)
{
    // Tile type 1 with the 16-bit layout, so the latched 16-bit values reach the pixel unreduced.
    Rig rig(PixelFormat::Rgb16, 1);
    std::atomic<bool> done{false};
    // The writer cycles v through 1..60000 (60000 % 60000 + 1 is 1) and never writes zero, because
    // an all-zero latched colour would switch latching off. It always writes equal channels, so a
    // pixel with unequal channels can only be a mix of two writes.
    std::thread writer([&] {
        for (std::uint16_t v = 1; !done.load(std::memory_order_relaxed); v = static_cast<std::uint16_t>(v % 60000 + 1))
            rig.renderer.setLatchedColour({v, v, v});
    });
    int torn = 0;
    // Stops at the first torn pixel or after 20000 frames.
    for (int i = 0; i < 20000 && torn == 0; ++i) {
        rig.render(6);
        const auto p = rig.at(0, 0);
        if (p[0] != p[1] || p[1] != p[2])
            ++torn;
    }
    // The seq_cst store is enough for the writer's relaxed load to see it eventually and leave its
    // loop before join.
    done = true;
    writer.join();
    EXPECT_EQ(torn, 0);
}

TEST(PatternRenderer, CycleShowsOneColourPerSecondAndCountsTwice)
{
    Rig rig(PixelFormat::Rgb8);
    // The colour changes per whole second and repeats every four: 4.2 s is back to red. A negative
    // time also gives red.
    const std::array<std::pair<float, std::array<std::uint32_t, 3>>, 6> cases = {{
        {0.5f, {255, 0, 0}},
        {1.5f, {0, 255, 0}},
        {2.5f, {0, 0, 255}},
        {3.5f, {255, 255, 255}},
        {4.2f, {255, 0, 0}},
        {-1.0f, {255, 0, 0}}, // before the pattern's time started
    }};
    for (const auto& [time, want] : cases) {
        // Each render is expected to add exactly 2 to frameCount, whatever the time.
        const std::int32_t before = rig.renderer.frameCount;
        rig.render(9, {255, 255, 255}, time);
        EXPECT_EQ(rig.at(3, 3), want) << time;
        EXPECT_EQ(rig.renderer.frameCount, before + 2);
    }
}

// motionOffset turns motion, frameCount and the two per-pattern limits into a pixel offset. In the
// table, bars use threshold 0.3 and speed 32, ramps 0.1 and 256.
TEST(PatternRenderer, MotionOffsetSpeeds)
{
    PatternRenderer r;
    struct Case {
        std::int32_t motion;
        double threshold;
        double maxSpeed;
        std::int32_t frameCount;
        std::int32_t want;
    };
    // Worked cases: at motion 100 each step moves 32 + 1 = 33 (10 steps give 330), or 256 + 1 =
    // 257 for ramps. At motion 65, e = 8, so 9 units a step and 3 steps give 27. Below the
    // threshold the offset steps once per 8 frames, and 17 / 8 = 2. The large case is computed in
    // unsigned arithmetic and then cast, so the expected value is the 32-bit wraparound.
    const Case cases[] = {
        {0, 0.3, 32, 1000, 0},     // frozen
        {100, 0.3, 32, 10, 330},   // bars: 33 units a step
        {100, 0.1, 256, 10, 2570}, // ramps: 257 units a step
        {1, 0.1, 256, 1000, 0},    // ramps frozen at 1 and 2
        {2, 0.1, 256, 1000, 0},
        {3, 0.1, 256, 17, 2},      // every 8 steps at 3
        {7, 0.3, 32, 1000, 0},     // bars frozen up to 7
        {8, 0.3, 32, 17, 2},       // every 8 steps at 8
        {30, 0.3, 32, 5, 5},       // at the threshold: one unit a step
        {65, 0.3, 32, 3, 27},      // e = round(0.25 x 32) = 8
        {100, 0.1, 256, 0x7FFFFFFF, static_cast<std::int32_t>(257u * 0x7FFFFFFFu)}, // wraps
        // Outside 0..100 (set by a script, not a file, which holds it there) nothing divides by zero.
        {-31, 0.3, 32, 1000, 0},
        {-32, 0.3, 32, 1000, 0},
        {-1000, 0.1, 256, 1000, 0},
    };
    for (const Case& c : cases) {
        r.motion = c.motion;
        r.frameCount = c.frameCount;
        EXPECT_EQ(r.motionOffset(c.threshold, c.maxSpeed), c.want) << c.motion << " " << c.threshold;
    }
}

TEST(PatternRenderer, AdvanceMovesPhaseByMotion)
{
    PatternRenderer r;
    r.motion = 50;
    // Phase grows by dt x motion / 100: 0.02 x 50 / 100 = 0.01.
    r.advance(0.02, 0);
    EXPECT_DOUBLE_EQ(r.phase, 0.01);
    EXPECT_EQ(r.frameCount, 1);
    // This adds no phase, but frameCount still moves from 1 to 3.
    r.advance(0.00005, 1); // too short to count, but the skipped vsync does
    EXPECT_DOUBLE_EQ(r.phase, 0.01);
    EXPECT_EQ(r.frameCount, 3);
    r.frameCount = 0x7FFFFFFF;
    // frameCount wraps from INT32_MAX to INT32_MIN instead of stopping.
    r.advance(0.02, 0);
    EXPECT_EQ(r.frameCount, static_cast<std::int32_t>(0x80000000u));
    r.motion = 0;
    // With motion 0 the phase stays at 0.02 however long the step.
    r.advance(1.0, 0);
    EXPECT_DOUBLE_EQ(r.phase, 0.02);
}

TEST(PatternRenderer, SmpteBarsMoveAndLean)
{
    for (std::int32_t format : {PixelFormat::Rgb16, PixelFormat::Yuv420}) {
        for (std::int32_t angle : {0, 9, 14, 100}) {
            Rig rig(format);
            rig.renderer.angle = angle;
            rig.renderer.motion = 65;
            rig.renderer.frameCount = 4; // the render makes it 5
            const Colour c = {250, 128, 3};
            rig.render(11, c);
            // The lean is one shift per (21 - angle / 5) rows once angle / 5 exceeds 1. Angles 0
            // and 9 (9 / 5 = 1) do not lean, 14 gives 19 rows a shift and 100 gives 1 row.
            const std::int32_t rowsPerShift = angle / 5 > 1 ? 21 - angle / 5 : 0;
            // motionOffset at motion 65 with bars' limits moves 9 units a step, and after 5 steps
            // that is 45.
            const std::int64_t off = 9 * 5; // e = 8
            // The seven bars as on/off per channel: white, yellow, cyan, green, magenta, red,
            // blue.
            const std::array<std::array<bool, 3>, 7> bars = {{{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                                                              {1, 0, 1}, {1, 0, 0}, {0, 0, 1}}};
            const bool wide = rig.wide();
            rig.expectEach(
                [&](std::int32_t x, std::int32_t y) {
                    const std::int64_t shift = rowsPerShift ? y / rowsPerShift : 0;
                    // Seven bars span the width. At x = 0, y = 0, floorDiv(45, 108) = 0 gives
                    // white. At x = 9, (45 + 63) / 108 = 1 gives yellow.
                    const auto& bar = bars[floorMod(floorDiv(7 * shift + off + 7 * x, rig.width()), 7)];
                    std::array<std::uint32_t, 3> v{};
                    for (int k = 0; k < 3; ++k)
                        v[k] = bar[k] ? c[k] * (wide ? 255u : 1u) : 0;
                    return v;
                },
                "smpte angle " + std::to_string(angle));
        }
    }
}

TEST(PatternRenderer, GreyRampsAreGammaCorrectedOnlyInSixteenBits)
{
    const Colour c = {255, 200, 100};
    for (std::uint32_t n : {12u, 13u, 14u, 15u}) {
        Rig narrow(PixelFormat::Rgb8);
        Rig wide(PixelFormat::Rgb16);
        for (Rig* rig : {&narrow, &wide}) {
            rig->renderer.angle = 100;
            rig->renderer.motion = 100;
            rig->renderer.frameCount = 1; // 2 after the render's step
            // These screen settings appear only in the 16-bit expectation; the 8-bit one ignores
            // them.
            rig->screen->saturation = 0.5;
            rig->screen->contrast = 0.8;
            rig->screen->lumBrightness = 0.1;
            rig->render(n, c);
        }
        // Same brightness, contrast and saturation as the screen settings above, in that argument
        // order.
        const ColourMatrix m = colourMatrix(0.1f, 0.8f, 0.5f);
        const std::int32_t w = narrow.width();
        const std::int32_t h = narrow.height();
        // Ramps at motion 100 move 257 units a step, and frameCount is 2 after the render.
        const std::int64_t off = 257 * 2;
        const auto level = [&](std::int32_t x, std::int32_t y) -> std::int64_t {
            switch (n) {
            case 12: return floorMod(floorDiv(255 * y + off + 255 * x, w), 255); // shift(y) = y at angle 100
            case 13: return floorMod(floorDiv(255 * y + off, h), 255);
            // The level can pass 255 and wrap. At x = 107, y = 35: floorDiv(142 x 16, 108) = 21,
            // 21 x 16 = 336. The narrow red channel is then 336 & 0xFF = 80.
            case 14: return floorDiv((x + y) * 16, w) * 16;
            default: return floorDiv(y * 16, h) * 16;
            }
        };
        narrow.expectEach(
            [&](std::int32_t x, std::int32_t y) {
                const std::int64_t l = level(x, y);
                std::array<std::uint32_t, 3> v{};
                for (int k = 0; k < 3; ++k)
                    v[k] = static_cast<std::uint32_t>((c[k] * l / 255) & 0xFF);
                return v;
            },
            "8-bit ramp " + std::to_string(n));
        wide.expectEach(
            [&](std::int32_t x, std::int32_t y) {
                // Wraps the level into a byte before the gamma lookup, matching the 8-bit wrap
                // above.
                const auto l = static_cast<std::uint8_t>(floorMod(level(x, y), 256));
                // Divides the 16-bit gamma entry by 65535 so the colour matrix works on 0..1.
                const float g = wide.screen->gammaTable.at(l, 255) / 65535.0f;
                const auto out = m.apply(g, g, g);
                std::array<std::uint32_t, 3> v{};
                for (int k = 0; k < 3; ++k)
                    v[k] = static_cast<std::uint32_t>(
                        std::clamp(std::floor(static_cast<float>(c[k] * 257) * out[k]), 0.0f, 65535.0f));
                return v;
            },
            "16-bit ramp " + std::to_string(n));
    }
}

TEST(PatternRenderer, ColourMatrixEdges)
{
    // Brightness 0, contrast 1 and saturation 1 leave the colour unchanged.
    const auto identity = colourMatrix(0.0f, 1.0f, 1.0f).apply(0.2f, 0.5f, 0.9f);
    EXPECT_FLOAT_EQ(identity[0], 0.2f);
    EXPECT_FLOAT_EQ(identity[1], 0.5f);
    EXPECT_FLOAT_EQ(identity[2], 0.9f);
    // Saturation 0 gives all three channels the same value for pure red.
    const auto grey = colourMatrix(0.0f, 1.0f, 0.0f).apply(1.0f, 0.0f, 0.0f);
    EXPECT_FLOAT_EQ(grey[0], 0.3086f);
    EXPECT_FLOAT_EQ(grey[1], 0.3086f);
    EXPECT_FLOAT_EQ(grey[2], 0.3086f);
    // Contrast 0 with brightness 0.25 gives 0.75 for both red and blue, even though their inputs
    // are 0 and 0.3.
    const auto flat = colourMatrix(0.25f, 0.0f, 1.0f).apply(0.0f, 1.0f, 0.3f);
    EXPECT_FLOAT_EQ(flat[0], 0.75f);
    EXPECT_FLOAT_EQ(flat[2], 0.75f);
}

TEST(PatternRenderer, GridLatticesFollowTheSectionOffset)
{
    for (std::int32_t angle : {0, 50}) {
        Rig rig(PixelFormat::Rgb8);
        rig.renderer.angle = angle;
        // The lattice is laid out in wall coordinates, so a pixel (x, y) is tested at (x + 40, y +
        // 250).
        rig.section->sectionMap.offsetX = 40;
        rig.section->sectionMap.offsetY = 250;
        // At 60 steps a second, 5.5 / 60 falls in the middle of step 5, away from a step boundary
        // where float rounding could pick 4 or 6.
        const float time = 5.5f / 60.0f; // step 5
        const Colour c = {9, 8, 7};
        rig.render(10, c, time);
        rig.expectEach(
            [&](std::int32_t x, std::int32_t y) {
                const std::int64_t a = (x + 40) % 32;
                const std::int64_t b = (y + 250) % 256;
                // Below angle 50 the pattern is two diagonal families 32 apart, moved by the step.
                // At 50 it is a square grid with lines at 5 mod 32. At x = 23, y = 0: a = 63 % 32
                // = 31, b + 5 = 255 and -255 mod 32 = 1, so a matches neither and the pixel is
                // dark.
                const bool on = angle < 50 ? (a == floorMod(b + 5, 32) || a == floorMod(-(b + 5), 32))
                                           : (a == 5 || (y + 250) % 32 == 5);
                return lit(on, false, c);
            },
            "grid angle " + std::to_string(angle));
    }
}

TEST(PatternRenderer, PixelCrawlWalksThroughEveryTile)
{
    // The frame is 120 x 40, which is 3 x 2 tiles of 40 x 20.
    Rig rig(PixelFormat::Rgb16, 1); // 40 x 20 tiles
    const Colour c = {255, 255, 255};
    for (std::int64_t k : {0, 41, 799}) {
        // Each tile lights one pixel, at row-major index k within the tile. Step 41 is (1, 1) and
        // step 799 is (39, 19), the tile's last pixel.
        rig.render(16, c, static_cast<float>((k + 0.5) / 60.0));
        rig.expectEach([&](std::int32_t x, std::int32_t y) { return lit(k == 40 * (y % 20) + x % 40, true, c); },
                       "crawl step " + std::to_string(k));
    }
    // A whole lap later the crawl starts again.
    rig.render(16, c, static_cast<float>(800.5 / 60.0));
    // (40, 20) is the first pixel of the tile at column 1, row 1.
    EXPECT_EQ(rig.at(40, 20), lit(true, true, c));
}

TEST(PatternRenderer, StripSpacing)
{
    // Strip spacing follows motion clamped to 2..16, so -5 and 0 give 2 and 17 and 100 give 16.
    const std::pair<std::int32_t, std::int32_t> spacing[] = {{-5, 2}, {0, 2}, {2, 2}, {3, 3}, {16, 16}, {17, 16}, {100, 16}};
    for (const auto& [motion, s] : spacing) {
        Rig rig(PixelFormat::L);
        rig.renderer.motion = motion;
        const Colour c = {1, 2, 3};
        // Format L uses the 16-bit layout, so lit() is called with wide set to true.
        rig.render(17, c);
        rig.expectEach([&](std::int32_t x, std::int32_t) { return lit(x % s == 0, true, c); },
                       "vertical, motion " + std::to_string(motion));
        rig.render(18, c);
        rig.expectEach([&](std::int32_t, std::int32_t y) { return lit(y % s == 0, true, c); },
                       "horizontal, motion " + std::to_string(motion));
    }
}

TEST(PatternRenderer, NoiseScalesByColourAndChanges)
{
    Rig narrow(PixelFormat::Rgb8);
    Rig wide(PixelFormat::Rgb16);
    const Colour c = {255, 128, 0};
    narrow.render(7, c);
    wide.render(7, c);
    std::set<std::uint32_t> reds;
    for (std::int32_t y = 0; y < narrow.height(); ++y)
        for (std::int32_t x = 0; x < narrow.width(); ++x) {
            const auto n = narrow.at(x, y);
            const auto w = wide.at(x, y);
            // Narrow noise stays below the channel's colour value (green at most 127 for 128).
            // Wide noise is a multiple of that value, and a zero channel stays zero.
            EXPECT_LE(n[1], 127u);
            EXPECT_EQ(n[2], 0u);
            EXPECT_EQ(w[1] % 128, 0u);
            EXPECT_EQ(w[2], 0u);
            reds.insert(n[0]);
        }
    // At least 101 distinct red values across 108 x 36 pixels.
    EXPECT_GT(reds.size(), 100u);
    const std::vector<std::uint8_t> first = narrow.buffer.rgb8()->pixels;
    narrow.render(7, c);
    EXPECT_NE(first, narrow.buffer.rgb8()->pixels); // seeded afresh each frame
}

TEST(PatternRenderer, UnknownFormatAndEmptyBuffer)
{
    Rig rig(PixelFormat::Rgb8);
    FrameInfo bad = rig.fi;
    // 6 is outside the known formats.
    bad.format = 6;
    try {
        rig.renderer.render(0, *rig.section, bad, rig.buffer, {255, 255, 255}, 0.0f);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unknown screen format");
    }
    // A 16-bit frame whose buffer still has the 8-bit layout is left alone.
    FrameInfo wide = rig.fi;
    wide.format = PixelFormat::Rgb16;
    rig.renderer.render(6, *rig.section, wide, rig.buffer, {255, 255, 255}, 0.0f);
    // No pixel is written when the buffer lacks the frame's layout.
    EXPECT_EQ(rig.at(0, 0), (std::array<std::uint32_t, 3>{0, 0, 0}));

    // A zero-width image: no pattern may write into it or grow it.
    Rgb8Image empty(0, 5);
    for (std::uint32_t n = 0; n <= 18; ++n)
        rig.renderer.renderRgb8(n, *rig.section, rig.fi, empty, {255, 255, 255}, 1.0f);
    EXPECT_TRUE(empty.pixels.empty());
}

TEST(PatternRenderer, LabelsAndClamp)
{
    EXPECT_STREQ(PatternRenderer::patternLabel(0), "Red");
    EXPECT_STREQ(PatternRenderer::patternLabel(16), "Pixel Crawl");
    EXPECT_STREQ(PatternRenderer::patternLabel(22), "Stats");
    EXPECT_STREQ(PatternRenderer::patternLabel(23), "");
    PatternRenderer r;
    // setPattern clamps to 28, and in-range numbers are kept.
    r.setPattern(40);
    EXPECT_EQ(r.pattern, 28);
    r.setPattern(11);
    EXPECT_EQ(r.pattern, 11);
}
