/*
 * Tests copying a BGRA desktop picture into section buffers, and the colour matrix that 16-bit
 * copies apply. Each fixture test builds a `Screen` with its gamma table, copies a rectangle of a
 * synthetic `Picture` at some source offset into a `SectionBuffer`, then recomputes every expected
 * pixel from the picture's formula. 8-bit formats must receive the raw red, green and blue bytes.
 * 16-bit formats must match the gamma table at each channel's level, passed through the screen's
 * matrix. Further tests cover clipping to black, bottom-up pictures, raw capture frames, and
 * refusal when the descriptor's format no longer matches the buffer's storage.
 */
#include "engine/pixels/colour_matrix.h"
#include "engine/pixels/frame_info.h"
#include "engine/wall/pattern_renderer.h"
#include "engine/wall/screen.h"
#include "engine/pixels/section_buffer.h"
#include "engine/realtime/section_copier.h"
#include "engine/wall/screen_section.h"
#include "tiles/tile_def.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using namespace tavrel;

namespace {

// A frame of w x h pixels whose buffer is exactly that size (no tile grid to enlarge it).
FrameInfo frame(std::int32_t format, std::int32_t w, std::int32_t h)
{
    FrameInfo fi;
    fi.widthPx = w;
    fi.heightPx = h;
    fi.format = format;
    // The tile type still has to name a real tile, since buffer setup looks it up; the tile counts
    // stay at their defaults.
    fi.tileType = 3;
    return fi;
}

// A BGRA picture whose pixel (x, y) is (b, g, r) = (x * 7 + y, y * 11 + 3, x * 13 + y * 5) mod 256.
struct Picture {
    std::int32_t width;
    std::int32_t height;
    std::vector<std::uint8_t> bytes;

    // Rows are packed with no padding, so the stride is w * 4 bytes, matching `image()` below.
    Picture(std::int32_t w, std::int32_t h) : width(w), height(h), bytes(static_cast<std::size_t>(w * h * 4))
    {
        for (std::int32_t y = 0; y < h; ++y)
            for (std::int32_t x = 0; x < w; ++x) {
                // Byte offset of (x, y); for example, in a 20-wide picture, (2, 1) starts at (1 *
                // 20 + 2) * 4 = 88.
                std::uint8_t* p = &bytes[static_cast<std::size_t>((y * w + x) * 4)];
                // Stored in BGRA order: byte 0 is blue and byte 2 is red.
                p[0] = static_cast<std::uint8_t>(blue(x, y));
                p[1] = static_cast<std::uint8_t>(green(x, y));
                p[2] = static_cast<std::uint8_t>(red(x, y));
                p[3] = 0xEE; // ignored
            }
    }
    // Worked values: pixel (5, 3) has blue 5 * 7 + 3 = 38, green 3 * 11 + 3 = 36 and red 5 * 13 +
    // 15 = 80.
    static int blue(int x, int y) { return (x * 7 + y) % 256; }
    static int green(int, int y) { return (y * 11 + 3) % 256; }
    static int red(int x, int y) { return (x * 13 + y * 5) % 256; }
    // The checks use this to decide which destination pixels must come out as black.
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    // A top-down view: the first row is the picture's top, and the stride is positive.
    BgraImage image() const { return {bytes.data(), width * 4, width, height}; }
};

// What the 16-bit path must give for one channel, computed here from the matrix.
std::uint16_t expectedWord(const ColourMatrix& m, int row, float r, float g, float b)
{
    // One matrix row dotted with (r, g, b, 1): the fourth column is the constant offset, and the
    // sum is scaled to the 16-bit range.
    const float v = (m.m[row * 4 + 0] * r + m.m[row * 4 + 1] * g + m.m[row * 4 + 2] * b + m.m[row * 4 + 3]) * 65535.0f;
    // The negated test sends negatives and NaN alike to 0.
    if (!(v > 0.0f))
        return 0;
    if (v >= 65535.0f)
        return 65535;
    // Truncates rather than rounds. For example, an offset of 0.5 with zero contrast gives
    // 32767.5, which becomes 32767.
    return static_cast<std::uint16_t>(v);
}

// The matrix is rebuilt from the screen's current settings at check time, so settings changed
// after `SetUp` are still reflected.
ColourMatrix matrixOf(const Screen& s)
{
    return colourMatrix(static_cast<float>(s.lumBrightness), static_cast<float>(s.contrast),
                        static_cast<float>(s.saturation));
}

// Per-channel levels are red 200, green 128 and blue 255; each picks the gamma table column for
// its channel.
struct SectionCopierTest : ::testing::Test {
    Screen screen;
    ColourBytes levels{200, 128, 255};
    // Every `gammaTable.at` lookup below needs the table built first.
    void SetUp() override { screen.buildGammaTable(); }

    // Checks a 16-bit copy of the picture at source offset (ox, oy) pixel by pixel.
    void expectSixteen(const Rgb16Image& out, const Picture& pic, int ox, int oy, int w, int h)
    {
        const ColourMatrix m = matrixOf(screen);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int sx = ox + x;
                const int sy = oy + y;
                const bool in = pic.inside(sx, sy);
                // Maps an 8-bit value through the gamma table at channel k's level, then
                // normalises the result to 0..1 for the matrix.
                const auto level = [&](int value, int k) {
                    return static_cast<float>(screen.gammaTable.at(static_cast<std::uint8_t>(value), levels[k])) /
                           65535.0f;
                };
                // Pixels outside the picture are treated as value 0. They still pass through gamma
                // and the matrix, so "black" can be nonzero when the matrix has an offset.
                const float r = level(in ? Picture::red(sx, sy) : 0, 0);
                const float g = level(in ? Picture::green(sx, sy) : 0, 1);
                const float b = level(in ? Picture::blue(sx, sy) : 0, 2);
                // Each output pixel is three 16-bit words. Channel k is also matrix row k: 0 red,
                // 1 green, 2 blue.
                const std::uint16_t* px = out.row(y) + x * 3;
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(px[k], expectedWord(m, k, r, g, b)) << "pixel " << x << "," << y << " channel " << k;
            }
    }
};

} // namespace

// Zero brightness, unit contrast and unit saturation must give the identity exactly, not just
// approximately.
TEST(ColourMatrix, NeutralSettingsGiveTheIdentity)
{
    const ColourMatrix m = colourMatrix(0.0f, 1.0f, 1.0f);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(m.m[r * 4 + c], r == c ? 1.0f : 0.0f) << r << "," << c;
}

TEST(ColourMatrix, SaturationThenContrastThenOffset)
{
    // Example with these values: the red diagonal is 0.8 * (0.5 * 0.3086 + 0.5) = 0.52344, and
    // every offset is (1 - 0.8) * 0.5 + 0.1 = 0.2.
    const double l = 0.1, c = 0.8, s = 0.5;
    const ColourMatrix m = colourMatrix(0.1f, 0.8f, 0.5f);
    // Luminance weights scaled by (1 - s); the diagonal adds s, and contrast then scales the whole
    // row.
    const double w[3] = {(1 - s) * 0.3086, (1 - s) * 0.6094, (1 - s) * 0.082};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col)
            EXPECT_NEAR(m.m[row * 4 + col], c * (w[col] + (row == col ? s : 0.0)), 1e-6);
        EXPECT_NEAR(m.m[row * 4 + 3], (1 - c) * 0.5 + l, 1e-6);
    }
    // The bottom row stays (0, 0, 0, 1), so the constant term passes through unchanged.
    EXPECT_EQ(m.m[12], 0.0f);
    EXPECT_EQ(m.m[15], 1.0f);
}

// A grey copied from the desktop and the same grey drawn by a test pattern go through one colour
// matrix and one rounding: both give the same 16-bit words, whatever the screen's settings.
TEST(ColourMatrix, CopiedAndPatternGreysAgree)
{
    struct Settings {
        double lum, contrast, saturation;
    };
    // The settings cover the neutral case, reduced and raised contrast, negative brightness and
    // oversaturation.
    for (const Settings& t : {Settings{0.0, 1.0, 1.0}, Settings{0.1, 0.8, 0.5}, Settings{-0.05, 1.3, 0.7},
                              Settings{0.02, 0.9, 1.6}}) {
        auto screen = std::make_shared<Screen>();
        auto section = std::make_shared<ScreenSection>(screen);
        screen->sections.push_back(section);
        screen->lumBrightness = t.lum;
        screen->contrast = t.contrast;
        screen->saturation = t.saturation;
        screen->buildGammaTable();
        // One row of 255 pixels: the X Grey ramp without motion or slant draws level x at column x.
        FrameInfo fi = frame(PixelFormat::Rgb16, 255, 1);
        fi.tilesWide = 1;
        fi.tilesHigh = 1;
        SectionBuffer drawn(fi);
        // With motion off the pattern does not depend on time, so a single render is enough.
        screen->patternRenderer.motion = 0;
        // Both paths use the same full levels, so they read the same gamma table column.
        screen->patternRenderer.render(12, *section, fi, drawn, {255, 255, 255}, 0.0f);

        // Four bytes per pixel: blue, green and red are all x, and alpha is left at 0.
        std::vector<std::uint8_t> greys(255 * 4);
        for (int x = 0; x < 255; ++x)
            std::fill_n(&greys[static_cast<std::size_t>(x) * 4], 3, static_cast<std::uint8_t>(x));
        SectionBuffer copied(fi);
        ASSERT_TRUE(SectionCopier::copyRegion(*screen, fi, copied, BgraImage{greys.data(), 255 * 4, 255, 1}, 0, 0,
                                              screen->gammaTable, {255, 255, 255}));
        // Counts every mismatch but reports only the first three, to keep failure output short.
        int differing = 0;
        // 255 pixels times 3 words: i / 3 is the grey level and i % 3 the channel.
        for (int i = 0; i < 255 * 3; ++i)
            if (drawn.rgb16()->row(0)[i] != copied.rgb16()->row(0)[i] && ++differing <= 3)
                ADD_FAILURE() << "level " << i / 3 << " channel " << i % 3 << ": pattern " << drawn.rgb16()->row(0)[i]
                              << ", copy " << copied.rgb16()->row(0)[i] << " (" << t.lum << ", " << t.contrast << ", "
                              << t.saturation << ")";
        EXPECT_EQ(differing, 0);
    }
}

TEST_F(SectionCopierTest, EightBitPathCopiesRedGreenBlue)
{
    const Picture pic(20, 12);
    // All four formats carry RGB8 storage, so each is read back through `rgb8()`.
    for (std::int32_t format : {PixelFormat::Rgb8, PixelFormat::L8, PixelFormat::Yuv422, PixelFormat::Yuv420}) {
        const FrameInfo fi = frame(format, 6, 4);
        SectionBuffer buffer(fi);
        // Offset (5, 3) inside a 20 x 12 picture: a 6 x 4 region fits wholly inside.
        ASSERT_TRUE(SectionCopier::copyRegion(screen, fi, buffer, pic.image(), 5, 3, screen.gammaTable, levels));
        const Rgb8Image& out = *buffer.rgb8();
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) {
                const std::uint8_t* px = out.row(y) + x * 3;
                // No gamma or matrix on this path. For example, output (0, 0) is source (5, 3):
                // red 80, green 36, blue 38.
                EXPECT_EQ(px[0], Picture::red(5 + x, 3 + y));
                EXPECT_EQ(px[1], Picture::green(5 + x, 3 + y));
                EXPECT_EQ(px[2], Picture::blue(5 + x, 3 + y));
            }
    }
}

TEST_F(SectionCopierTest, NeutralSixteenBitCopyEqualsTheGammaTable)
{
    const Picture pic(16, 8);
    // `L` is stored like `Rgb16`, so both are checked on the same 16-bit storage.
    for (std::int32_t format : {PixelFormat::Rgb16, PixelFormat::L}) {
        const FrameInfo fi = frame(format, 16, 8);
        SectionBuffer buffer(fi);
        ASSERT_TRUE(SectionCopier::copyRegion(screen, fi, buffer, pic.image(), 0, 0, screen.gammaTable, levels));
        const Rgb16Image& out = *buffer.rgb16();
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x) {
                const std::uint16_t* px = out.row(y) + x * 3;
                // Under the identity matrix each word is exactly the gamma entry for that value
                // and its channel's level.
                EXPECT_EQ(px[0], screen.gammaTable.at(static_cast<std::uint8_t>(Picture::red(x, y)), 200));
                EXPECT_EQ(px[1], screen.gammaTable.at(static_cast<std::uint8_t>(Picture::green(x, y)), 128));
                EXPECT_EQ(px[2], screen.gammaTable.at(static_cast<std::uint8_t>(Picture::blue(x, y)), 255));
            }
    }
}

TEST_F(SectionCopierTest, SixteenBitPathAppliesTheScreenMatrix)
{
    const Picture pic(12, 10);
    screen.saturation = 0.4;
    screen.contrast = 1.3;
    screen.lumBrightness = -0.05;
    // A 9 x 7 region at (2, 1) ends at column 11 and row 8, inside the 12 x 10 picture, so every
    // pixel is read from it.
    const FrameInfo fi = frame(PixelFormat::Rgb16, 9, 7);
    SectionBuffer buffer(fi);
    ASSERT_TRUE(SectionCopier::copyRegion(screen, fi, buffer, pic.image(), 2, 1, screen.gammaTable, levels));
    expectSixteen(*buffer.rgb16(), pic, 2, 1, 9, 7);
}

TEST_F(SectionCopierTest, SaturationZeroGreysAndContrastZeroGivesTheMiddle)
{
    const Picture pic(8, 4);
    const FrameInfo fi = frame(PixelFormat::Rgb16, 8, 4);
    ColourBytes full{255, 255, 255};

    // Zero saturation leaves only the luminance weights in every row, so all three channels become
    // the same weighted sum.
    screen.saturation = 0.0;
    SectionBuffer grey(fi);
    ASSERT_TRUE(SectionCopier::copyRegion(screen, fi, grey, pic.image(), 0, 0, screen.gammaTable, full));
    for (int x = 0; x < 8; ++x) {
        const std::uint16_t* px = grey.rgb16()->row(2) + x * 3;
        EXPECT_EQ(px[0], px[1]);
        EXPECT_EQ(px[1], px[2]);
        const double lum = (0.3086 * screen.gammaTable.at(static_cast<std::uint8_t>(Picture::red(x, 2)), 255) +
                            0.6094 * screen.gammaTable.at(static_cast<std::uint8_t>(Picture::green(x, 2)), 255) +
                            0.082 * screen.gammaTable.at(static_cast<std::uint8_t>(Picture::blue(x, 2)), 255));
        // A tolerance of 2 allows for float error and the truncation in the copy.
        EXPECT_NEAR(px[0], lum, 2.0);
    }

    screen.saturation = 1.0;
    // Zero contrast removes every input term, leaving the offset 0.5 * 65535 = 32767.5, which
    // truncates to 32767 in every word.
    screen.contrast = 0.0;
    SectionBuffer middle(fi);
    ASSERT_TRUE(SectionCopier::copyRegion(screen, fi, middle, pic.image(), 0, 0, screen.gammaTable, full));
    for (std::uint16_t word : middle.rgb16()->pixels)
        EXPECT_EQ(word, 32767);
}

TEST_F(SectionCopierTest, RegionBeyondThePictureIsClippedAndBlack)
{
    const Picture pic(10, 6);
    // The section reaches 2 columns left of the picture and 5 rows below it.
    const FrameInfo fi8 = frame(PixelFormat::Rgb8, 16, 8);
    SectionBuffer buffer8(fi8);
    // Prefilled with 0x55 so a pixel the copier skipped would show up instead of passing as black.
    std::fill(buffer8.rgb8()->pixels.begin(), buffer8.rgb8()->pixels.end(), std::uint8_t{0x55});
    ASSERT_TRUE(SectionCopier::copyRegion(screen, fi8, buffer8, pic.image(), -2, 3, screen.gammaTable, levels));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            const int sx = x - 2;
            const int sy = y + 3;
            const std::uint8_t* px = buffer8.rgb8()->row(y) + x * 3;
            const bool in = pic.inside(sx, sy);
            EXPECT_EQ(px[0], in ? Picture::red(sx, sy) : 0) << x << "," << y;
            EXPECT_EQ(px[2], in ? Picture::blue(sx, sy) : 0) << x << "," << y;
        }

    // Outside the picture the 16-bit path shows black as the matrix makes it.
    screen.lumBrightness = 0.25;
    const FrameInfo fi16 = frame(PixelFormat::Rgb16, 16, 8);
    SectionBuffer buffer16(fi16);
    // Offset (4, -3): the first three destination rows lie above the picture, and columns beyond 5
    // lie past its right edge.
    ASSERT_TRUE(SectionCopier::copyRegion(screen, fi16, buffer16, pic.image(), 4, -3, screen.gammaTable, levels));
    expectSixteen(*buffer16.rgb16(), pic, 4, -3, 16, 8);
    EXPECT_GT(buffer16.rgb16()->row(0)[0], 16000); // black raised by the offset

    // A rectangle wholly outside, or no picture at all, gives black without reading.
    ASSERT_TRUE(SectionCopier::copyRegion(screen, fi8, buffer8, pic.image(), 1000000, -1000000, screen.gammaTable,
                                          levels));
    ASSERT_TRUE(SectionCopier::copyRegion(screen, fi8, buffer8, BgraImage{}, 0, 0, screen.gammaTable, levels));
    for (std::uint8_t byte : buffer8.rgb8()->pixels)
        EXPECT_EQ(byte, 0);
}

TEST_F(SectionCopierTest, BottomUpPictureReadsItsTopRowFirst)
{
    const Picture pic(6, 5);
    // The same picture stored last row first.
    std::vector<std::uint8_t> flipped(pic.bytes.size());
    for (int y = 0; y < 5; ++y)
        std::copy_n(&pic.bytes[static_cast<std::size_t>(y * 24)], 24, &flipped[static_cast<std::size_t>((4 - y) * 24)]);
    // Starts at the last stored row and steps back 24 bytes per row, so row y of this view is
    // picture row y again.
    const BgraImage bottomUp{flipped.data() + 4 * 24, -24, 6, 5};
    const FrameInfo fi = frame(PixelFormat::Rgb8, 6, 5);
    SectionBuffer a(fi);
    SectionBuffer b(fi);
    ASSERT_TRUE(SectionCopier::copyRegion(screen, fi, a, pic.image(), 0, 0, screen.gammaTable, levels));
    ASSERT_TRUE(SectionCopier::copyRegion(screen, fi, b, bottomUp, 0, 0, screen.gammaTable, levels));
    EXPECT_EQ(a.rgb8()->pixels, b.rgb8()->pixels);
    // The first output pixel must be the picture's top-left pixel, not its bottom-left one.
    EXPECT_EQ(a.rgb8()->row(0)[0], Picture::red(0, 0));
}

TEST_F(SectionCopierTest, CaptureFrameRowsArePixelsApart)
{
    const Picture pic(14, 9);
    const FrameInfo fi = frame(PixelFormat::Rgb8, 5, 5);
    SectionBuffer buffer(fi);
    // A raw 14 x 9 frame read from (10, 6). Correct values at (13, 8) require each row to start 14
    // * 4 bytes after the previous one.
    ASSERT_TRUE(SectionCopier::copyCapture(screen, fi, buffer, pic.bytes.data(), 14, 9, 10, 6, screen.gammaTable,
                                           levels));
    // Output (3, 2) corresponds to source (10 + 3, 6 + 2), the frame's last pixel.
    const std::uint8_t* px = buffer.rgb8()->row(2) + 3 * 3;
    EXPECT_EQ(px[0], Picture::red(13, 8));
    EXPECT_EQ(px[1], Picture::green(13, 8));
    const std::uint8_t* outside = buffer.rgb8()->row(3) + 4 * 3; // (14, 9): beyond the frame
    EXPECT_EQ(outside[0], 0);
}

TEST_F(SectionCopierTest, MismatchedOrMissingStorageIsNotCopied)
{
    const Picture pic(8, 8);
    struct Case {
        std::int32_t descriptor;
        std::int32_t buffer;
    };
    // The descriptor's format changed while the buffer keeps its old layout.
    for (const Case c : {Case{PixelFormat::Rgb16, PixelFormat::Rgb8}, Case{PixelFormat::L, PixelFormat::Rgb16},
                         Case{PixelFormat::L8, PixelFormat::Rgb8}, Case{PixelFormat::Rgb8, PixelFormat::L8},
                         Case{PixelFormat::Yuv422, PixelFormat::Rgb16}, Case{PixelFormat::Auto, PixelFormat::Rgb8}}) {
        SectionBuffer buffer(frame(c.buffer, 8, 8));
        // Records the size of whichever storage the buffer built; RGB16 buffers have only their
        // size taken, not their contents checked.
        const auto before = buffer.rgb16() ? buffer.rgb16()->pixels.size() : buffer.rgb8()->pixels.size();
        if (buffer.rgb8())
            std::fill(buffer.rgb8()->pixels.begin(), buffer.rgb8()->pixels.end(), std::uint8_t{9});
        // The copy must refuse rather than write through a layout sized for another format. An
        // `Auto` descriptor is refused as well.
        EXPECT_FALSE(SectionCopier::copyRegion(screen, frame(c.descriptor, 8, 8), buffer, pic.image(), 0, 0,
                                               screen.gammaTable, levels))
            << c.descriptor << " into " << c.buffer;
        if (buffer.rgb8()) {
            EXPECT_EQ(buffer.rgb8()->pixels.size(), before);
            for (std::uint8_t byte : buffer.rgb8()->pixels)
                ASSERT_EQ(byte, 9);
        }
    }
    // A buffer built with no descriptor has no storage at all, and copying into it must also fail.
    SectionBuffer empty;
    EXPECT_FALSE(SectionCopier::copyRegion(screen, frame(PixelFormat::Rgb8, 8, 8), empty, pic.image(), 0, 0,
                                           screen.gammaTable, levels));
}
