// The card-frame converters against BT.601 computed here in floating point, the line-pair blend
// and the area scaler.
#include "engine/pixels/pixel_scale.h"
#include "engine/sources/card_frames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace tavrel;

namespace {

struct Ycc {
    double y, u, v; // 8-bit scale (a 10-bit sample is four times as large)
};

// Studio-range BT.601 to 8-bit B, G, R, clamped.
std::array<int, 3> bt601(const Ycc& c)
{
    const double y = 1.164383 * (c.y - 16.0);
    const auto clamp = [](double v) { return static_cast<int>(std::lround(std::min(255.0, std::max(0.0, v)))); };
    return {clamp(y + 2.017232 * (c.u - 128.0)), clamp(y - 0.391762 * (c.u - 128.0) - 0.812968 * (c.v - 128.0)),
            clamp(y + 1.596027 * (c.v - 128.0))};
}

const Ycc kSamples[] = {
    {16, 128, 128},   // black
    {235, 128, 128},  // white
    {81, 90, 240},    // red
    {145, 54, 34},    // green
    {41, 240, 110},   // blue
    {126, 128, 128},  // grey
    {0, 0, 0},        // below the range: clamps
    {255, 255, 255},  // above it
    {180.25, 16.5, 200.75},
};

void expectPixel(const std::uint8_t* px, const Ycc& c, const std::string& what)
{
    const std::array<int, 3> want = bt601(c);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(px[k], want[static_cast<std::size_t>(k)], 2) << what << " channel " << k;
}

TEST(CardFrames, TwoVuyMatchesBt601)
{
    // One group per sample; both pixels of a group share its chroma.
    std::vector<std::uint8_t> frame;
    for (const Ycc& c : kSamples) {
        const auto b = [](double v) { return static_cast<std::uint8_t>(std::lround(v)); };
        frame.insert(frame.end(), {b(c.u), b(c.y), b(c.v), b(c.y)});
    }
    const std::int32_t width = static_cast<std::int32_t>(std::size(kSamples)) * 2;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * 4, 0xAA);
    convert2vuy(frame.data(), width * 2, 1, out.data());
    for (std::size_t i = 0; i < std::size(kSamples); ++i) {
        Ycc rounded{std::round(kSamples[i].y), std::round(kSamples[i].u), std::round(kSamples[i].v)};
        expectPixel(&out[i * 8], rounded, "2vuy sample " + std::to_string(i));
        expectPixel(&out[i * 8 + 4], rounded, "2vuy sample " + std::to_string(i) + " second pixel");
    }
}

// v210 words of six pixels: the chroma of pixel pairs (0, 1), (2, 3), (4, 5).
void packV210(const std::array<int, 6>& y, const std::array<int, 3>& cb, const std::array<int, 3>& cr,
              std::uint8_t* out)
{
    const std::uint32_t words[4] = {
        static_cast<std::uint32_t>(cb[0] | y[0] << 10 | cr[0] << 20),
        static_cast<std::uint32_t>(y[1] | cb[1] << 10 | y[2] << 20),
        static_cast<std::uint32_t>(cr[1] | y[3] << 10 | cb[2] << 20),
        static_cast<std::uint32_t>(y[4] | cr[2] << 10 | y[5] << 20),
    };
    for (int w = 0; w < 4; ++w)
        for (int b = 0; b < 4; ++b)
            out[w * 4 + b] = static_cast<std::uint8_t>(words[w] >> (8 * b));
}

TEST(CardFrames, V210MatchesBt601AndCutsTheLastGroup)
{
    // Rows of 8 pixels (two groups, the second half used) in 128-byte rows, one row per pair
    // of samples so that every sample meets every position.
    const std::int32_t width = 8;
    const std::int32_t rowBytes = 128;
    const std::size_t n = std::size(kSamples);
    std::vector<std::uint8_t> frame(rowBytes * n, 0);
    std::vector<std::array<Ycc, 8>> expected(n);
    const auto ten = [](double v) { return std::clamp(static_cast<int>(std::lround(v * 4.0)), 0, 1023); };
    for (std::size_t row = 0; row < n; ++row) {
        for (int group = 0; group < 2; ++group) {
            std::array<int, 6> y{};
            std::array<int, 3> cb{}, cr{};
            for (int pair = 0; pair < 3; ++pair) {
                const Ycc& c = kSamples[(row + static_cast<std::size_t>(group * 3 + pair)) % n];
                cb[static_cast<std::size_t>(pair)] = ten(c.u);
                cr[static_cast<std::size_t>(pair)] = ten(c.v);
                y[static_cast<std::size_t>(pair * 2)] = ten(c.y);
                y[static_cast<std::size_t>(pair * 2 + 1)] = ten(c.y);
                for (int k = 0; k < 2 && group * 6 + pair * 2 + k < width; ++k)
                    expected[row][static_cast<std::size_t>(group * 6 + pair * 2 + k)] =
                        Ycc{ten(c.y) / 4.0, ten(c.u) / 4.0, ten(c.v) / 4.0};
            }
            packV210(y, cb, cr, &frame[row * rowBytes + static_cast<std::size_t>(group) * 16]);
        }
    }
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * n * 4 + 4, 0xAA);
    convertV210(frame.data(), rowBytes, width, static_cast<std::int32_t>(n), out.data());
    for (std::size_t row = 0; row < n; ++row)
        for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x)
            expectPixel(&out[(row * width + x) * 4], expected[row][x],
                        "v210 row " + std::to_string(row) + " pixel " + std::to_string(x));
    EXPECT_EQ(out.back(), 0xAA) << "nothing is written past the frame";
}

TEST(CardFrames, ConversionTakesRgbFormatsAndRefusesOthers)
{
    const std::uint8_t argb[] = {255, 10, 20, 30, 255, 40, 50, 60};
    const std::uint8_t bgra[] = {30, 20, 10, 255, 60, 50, 40, 255};
    std::uint8_t out[8] = {};
    DeckLinkRGBFrame dest{out, 2, 1};
    VideoConversion conversion;
    platform::CardVideoFrame frame{2, 1, 8, platform::CardPixelFormat::Argb8, 0, argb};
    ASSERT_EQ(conversion.convertFrame(frame, dest), platform::CardOk);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 3), (std::vector<std::uint8_t>{30, 20, 10}));
    EXPECT_EQ(std::vector<std::uint8_t>(out + 4, out + 7), (std::vector<std::uint8_t>{60, 50, 40}));
    frame.pixelFormat = platform::CardPixelFormat::Bgra8;
    frame.bytes = bgra;
    ASSERT_EQ(conversion.convertFrame(frame, dest), platform::CardOk);
    EXPECT_EQ(out[4], 60);
    frame.pixelFormat = platform::CardPixelFormat::Rgb10;
    EXPECT_EQ(conversion.convertFrame(frame, dest), platform::CardInvalidArg);
    DeckLinkRGBFrame wrongSize{out, 1, 1};
    frame.pixelFormat = platform::CardPixelFormat::Bgra8;
    EXPECT_EQ(conversion.convertFrame(frame, wrongSize), platform::CardInvalidArg);
}

TEST(CardFrames, LinePairBlendAveragesEachRowWithTheNextAndKeepsTheLast)
{
    // One pixel wide, three rows: B, G, R and the unused byte.
    std::uint8_t pixels[] = {0, 100, 255, 7, 200, 101, 0, 7, 50, 50, 50, 7};
    blendLinePairs(pixels, 1, 3, 4);
    const std::uint8_t want[] = {100, 100, 127, 7, 125, 75, 25, 7, 50, 50, 50, 7};
    EXPECT_EQ(std::vector<std::uint8_t>(pixels, pixels + 12), std::vector<std::uint8_t>(want, want + 12));
}

TEST(CardFrames, AreaScalerAveragesWhatEachPixelCovers)
{
    // 4 x 2 to 2 x 1: each destination pixel averages a 2 x 2 block.
    std::vector<std::uint8_t> src = {
        0, 0, 0, 0, 100, 0, 0, 0, 10, 10, 10, 0, 30, 30, 30, 0, //
        0, 0, 0, 0, 100, 0, 0, 0, 50, 50, 50, 0, 70, 70, 70, 0,
    };
    std::uint8_t dest[8] = {};
    scaleArea(src.data(), 4, 2, 16, dest, 8, 2, 1, 2, 1);
    EXPECT_EQ(std::vector<std::uint8_t>(dest, dest + 8), (std::vector<std::uint8_t>{50, 0, 0, 0, 40, 40, 40, 0}));
    // Upscaling repeats; only the part asked for is written.
    std::uint8_t big[4 * 4 * 4];
    std::fill(std::begin(big), std::end(big), 9);
    scaleArea(src.data(), 4, 2, 16, big, 16, 8, 4, 4, 4);
    EXPECT_EQ(big[0], 0);
    EXPECT_EQ(big[4], 0);   // the first source pixel covers two destination pixels
    EXPECT_EQ(big[8], 100); // the second begins
    EXPECT_EQ(big[3 * 16 + 12], 100);
}

} // namespace
