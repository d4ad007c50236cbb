/*
 * Tests Colour and its helpers. These cover parsing hex codes and palette names, converting to and
 * from xterm 256 indices, and the nearest-palette search. They also cover the HSV and HSL models
 * with hue in turns, the sRGB transfer curves, CIE Lab and LCh, OKLab and the terminal escape
 * builders. A Colour carries three channels c0..c2 and a mode that says how to read them.
 * toXterm256 reads the mode, turns the channels into sRGB bytes and reduces them to a palette
 * index, giving 0 for None or an unknown mode.
 */
#include "foundation/colour.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace tavrel;

namespace {

const float qnan = std::numeric_limits<float>::quiet_NaN();

void expectNear(const ColourTriple& got, const ColourTriple& want, float tolerance)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(got[i], want[i], tolerance) << "component " << i;
}

} // namespace

TEST(Colour, ParseHexColour)
{
    struct Case {
        const char* text;
        std::uint32_t argb; // 0: not a hex code
    };
    // Only a '#' followed by exactly three or six hex digits parses, in either case, and three
    // digits are doubled, so #abc gives AABBCC. The result is opaque ARGB, so 0 can mark failure
    // without clashing with black, which is FF000000.
    const Case cases[] = {
        {"#000", 0xFF000000},    {"#000000", 0xFF000000}, {"#fff", 0xFFFFFFFF},   {"#FFF", 0xFFFFFFFF},
        {"#1a2B3c", 0xFF1A2B3C}, {"#abc", 0xFFAABBCC},    {"#c0C0c0", 0xFFC0C0C0},
        {"#00", 0},              {"#0000", 0},            {"#00000000", 0},       {"#12345", 0},
        {"#ggg", 0},             {"#12345g", 0},          {"1a2b3c", 0},          {" #fff", 0},
        {"#fff ", 0},            {"#fff\n", 0},           {"", 0},                {"#", 0},
        {"##fff", 0},            {"0x1a2b3c", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseHexColour(c.text), c.argb) << '"' << c.text << '"';
}

TEST(Colour, FromString)
{
    struct Case {
        const char* text;
        ColourMode mode;
        ColourTriple rgb;
    };
    // Hex codes and palette names give Rgb mode with each byte divided by 255. grey50 is index
    // 244, 808080, so each channel is 128/255. deepskyblue4 is index 23 = 16 + 6 + 1, which is
    // 005F5F. Anything else gives mode None, and its channels are not checked.
    const Case cases[] = {
        {"#000", ColourMode::Rgb, {0, 0, 0}},
        {"#000000", ColourMode::Rgb, {0, 0, 0}},
        {"#FFF", ColourMode::Rgb, {1, 1, 1}},
        {"#1a2B3c", ColourMode::Rgb, {26 / 255.0f, 43 / 255.0f, 60 / 255.0f}},
        {"red", ColourMode::Rgb, {1, 0, 0}},
        {"Red", ColourMode::Rgb, {1, 0, 0}},
        {"grey50", ColourMode::Rgb, {128 / 255.0f, 128 / 255.0f, 128 / 255.0f}},
        {"deepskyblue4", ColourMode::Rgb, {0, 95 / 255.0f, 95 / 255.0f}},
        {"gray", ColourMode::None, {}},
        {"nosuchcolour", ColourMode::None, {}},
        {"#12", ColourMode::None, {}},
        {"1a2b3c", ColourMode::None, {}},
        {" #fff", ColourMode::None, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Colour colour = Colour::fromString(c.text);
        ASSERT_EQ(colour.mode, c.mode);
        if (c.mode == ColourMode::Rgb)
            expectNear({colour.c0, colour.c1, colour.c2}, c.rgb, 1e-6f);
    }
}

TEST(Colour, Xterm256ToColour)
{
    const Colour c = xterm256ToColour(67); // 5F87AF
    EXPECT_EQ(c.mode, ColourMode::Rgb);
    expectNear({c.c0, c.c1, c.c2}, {95 / 255.0f, 135 / 255.0f, 175 / 255.0f}, 1e-6f);
    // Every palette colour reduces back to an index showing the same colour.
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(xterm256Palette[xterm256ToColour(std::uint8_t(i)).toXterm256()], xterm256Palette[i]) << i;
}

TEST(Colour, ToXterm256)
{
    struct Case {
        const char* what;
        Colour colour;
        int index;
    };
    // Channels become bytes: 0.5 gives 127, nearest to grey 244 (808080), and 0.2, 0.4, 0.6 give
    // 51, 102, 153, nearest to 67 (5F87AF). Over-range channels end at 255 and negative or NaN
    // channels at 0, so 1.5, NaN, -3 reads as FF0000, which is index 9. HSV hue 1 matches hue 0.
    // OKLab red gives 9, so OKLab is read as linear RGB before reduction.
    const Case cases[] = {
        {"red", {1, 0, 0, ColourMode::Rgb}, 9},
        {"black", {0, 0, 0, ColourMode::Rgb}, 0},
        {"mid grey, bytes 127", {0.5f, 0.5f, 0.5f, ColourMode::Rgb}, 244},
        {"cube read in steps of 51", {0.2f, 0.4f, 0.6f, ColourMode::Rgb}, 67},
        {"over-range and NaN channels", {1.5f, qnan, -3.0f, ColourMode::Rgb}, 9},
        {"not a colour", {1, 1, 1, ColourMode::None}, 0},
        {"unknown mode", {1, 1, 1, static_cast<ColourMode>(7)}, 0},
        {"HSV hue 0", {0, 1, 1, ColourMode::Hsv}, 9},
        {"HSV hue 1", {1, 1, 1, ColourMode::Hsv}, 9},
        {"HSL hue 0", {0, 1, 0.5f, ColourMode::Hsl}, 9},
        {"HSV negative saturation is grey", {0.3f, -2.0f, 0.5f, ColourMode::Hsv}, 244},
        {"OKLab of linear red", {0.6279554f, 0.22486306f, 0.1258463f, ColourMode::Oklab}, 9},
        {"OKLab white", {1, 0, 0, ColourMode::Oklab}, 231},
        {"LCh black", {0, 0, 0, ColourMode::Lch}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.colour.toXterm256(), c.index) << c.what;
}

TEST(Colour, NearestXterm256)
{
    struct Case {
        int r, g, b, index;
    };
    // Exact palette colours come back at their first index (0, 15). Near misses land in the cube
    // or the grey ramp: 1,0,0 gives 16, and 255,0,1 gives 196 rather than 9. 200,30,30 gives 167 =
    // 16 + 36*4 + 6 + 1, which is D75F5F.
    const Case cases[] = {
        {51, 102, 153, 67},  {200, 30, 30, 167}, {127, 127, 127, 244}, {95, 95, 95, 59},
        {0, 0, 0, 0},        {255, 255, 255, 15}, {4, 4, 4, 16},        {247, 247, 247, 231},
        {0, 95, 135, 24},    {1, 0, 0, 16},       {255, 0, 1, 196},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nearestXterm256(std::uint8_t(c.r), std::uint8_t(c.g), std::uint8_t(c.b)), c.index)
            << c.r << "," << c.g << "," << c.b;
}

TEST(Colour, HueModelsFromRgb)
{
    struct Case {
        ColourTriple rgb, hsv, hsl;
    };
    // Hue is in turns, so green is 1/3 and magenta 5/6. For 0.5, 0.25, 0.25, max 0.5 and min 0.25
    // give V = 0.5 and HSV saturation 0.25/0.5 = 0.5. L is 0.375, and HSL saturation is 0.25/(1 -
    // |2*0.375 - 1|) = 1/3. Greys and black get hue and saturation 0.
    const Case cases[] = {
        {{1, 0, 0}, {0, 1, 1}, {0, 1, 0.5f}},
        {{0, 1, 0}, {1 / 3.0f, 1, 1}, {1 / 3.0f, 1, 0.5f}},
        {{0, 0, 1}, {2 / 3.0f, 1, 1}, {2 / 3.0f, 1, 0.5f}},
        {{1, 0, 1}, {5 / 6.0f, 1, 1}, {5 / 6.0f, 1, 0.5f}},
        {{0.5f, 0.25f, 0.25f}, {0, 0.5f, 0.5f}, {0, 1 / 3.0f, 0.375f}},
        {{0.2f, 0.2f, 0.2f}, {0, 0, 0.2f}, {0, 0, 0.2f}},
        {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
    };
    // Each case is checked in both directions, so the inverse conversions must give back the same
    // RGB within 1e-6.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rgb[0] << "," << c.rgb[1] << "," << c.rgb[2]);
        expectNear(Colour::rgbToHsv(c.rgb), c.hsv, 1e-6f);
        expectNear(Colour::rgbToHsl(c.rgb), c.hsl, 1e-6f);
        expectNear(Colour::hsvToRgb(c.hsv), c.rgb, 1e-6f);
        expectNear(Colour::hslToRgb(c.hsl), c.rgb, 1e-6f);
    }
}

TEST(Colour, SaturationOutOfRange)
{
    // HSV clamps the saturation (a grey), HSL takes it as it is.
    expectNear(Colour::hsvToRgb({0.3f, -2.0f, 0.6f}), {0.6f, 0.6f, 0.6f}, 1e-6f);
    expectNear(Colour::hslToRgb({0.0f, -2.0f, 0.5f}), {-0.5f, 1.5f, 1.5f}, 1e-6f);
    // A hue outside one turn falls in the last sector for HSL; HSV wraps it first.
    expectNear(Colour::hslToRgb({-0.5f, 1.0f, 0.5f}), {1.0f, 0.0f, -1.0f}, 1e-6f);
    expectNear(Colour::hsvToRgb({1.5f, 1.0f, 1.0f}), Colour::hsvToRgb({0.5f, 1.0f, 1.0f}), 1e-6f);
    // NaN must not crash the sector choice.
    Colour::hslToRgb({qnan, 1.0f, 0.5f});
    Colour::hsvToRgb({qnan, 1.0f, 1.0f});
}

TEST(Colour, CieConversions)
{
    // The sRGB curve is linear below 0.04045, where it divides by 12.92. linearToSrgb mirrors it
    // with its break at 0.0031308. Both break points are checked on the linear side with a tight
    // tolerance.
    EXPECT_NEAR(srgbToLinear(0.5f), 0.2140411f, 1e-6f);
    EXPECT_NEAR(srgbToLinear(0.04045f), 0.04045f / 12.92f, 1e-9f);
    EXPECT_NEAR(linearToSrgb(0.2140411f), 0.5f, 1e-6f);
    EXPECT_NEAR(linearToSrgb(0.0031308f), 0.0031308f * 12.92f, 1e-9f);

    // The D65 white point must give L 100 with a and b at 0.
    expectNear(xyzToLab({0.95047f, 1.0f, 1.08883f}), {100, 0, 0}, 1e-3f);
    // Reference CIE LCh of sRGB red and blue.
    expectNear(Colour::rgbToLch({1, 0, 0}), {53.2408f, 104.5518f, 39.999f}, 2e-3f);
    expectNear(Colour::rgbToLch({0, 0, 1}), {32.297f, 133.808f, 306.285f}, 5e-3f);

    // The LCh round trip is held to 2e-3, looser than the 1e-6 used for HSV and HSL.
    for (const ColourTriple& rgb : {ColourTriple{1, 0, 0}, ColourTriple{0.2f, 0.4f, 0.6f},
                                    ColourTriple{0.9f, 0.8f, 0.1f}, ColourTriple{0.5f, 0.5f, 0.5f}}) {
        SCOPED_TRACE(testing::Message() << rgb[0] << "," << rgb[1] << "," << rgb[2]);
        expectNear(Colour::lchToRgb(Colour::rgbToLch(rgb)), rgb, 2e-3f);
    }
}

TEST(Colour, OklabToLinearRgb)
{
    // Published OKLab coordinates of the linear sRGB primaries and white.
    expectNear(Colour::oklabToLinearRgb({0.6279554f, 0.22486306f, 0.1258463f}), {1, 0, 0}, 1e-4f);
    expectNear(Colour::oklabToLinearRgb({0.8664396f, -0.23388757f, 0.1794985f}), {0, 1, 0}, 1e-4f);
    expectNear(Colour::oklabToLinearRgb({0.4520137f, -0.03245698f, -0.3115281f}), {0, 0, 1}, 1e-4f);
    // OKLab L 1 with no a or b is white, with every linear channel at 1.
    expectNear(Colour::oklabToLinearRgb({1, 0, 0}), {1, 1, 1}, 1e-4f);
}

TEST(Colour, TerminalEscapes)
{
    // Foreground uses SGR 38;5 and background uses 48;5, each followed by the decimal index with
    // no padding.
    EXPECT_EQ(xterm256Foreground(67), "\x1b[38;5;67m");
    EXPECT_EQ(xterm256Foreground(0), "\x1b[38;5;0m");
    EXPECT_EQ(xterm256Background(255), "\x1b[48;5;255m");
    EXPECT_EQ(xterm256Background(9), "\x1b[48;5;9m");
}
