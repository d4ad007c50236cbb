/*
 * Tests ColourGradient sampling, the hue blend helpers and colourizeText. A gradient holds a space
 * and a list of stops. sample clamps a position to 0..1, with NaN read as 0, and maps it onto
 * those stops. It blends in the chosen space, or steps between stops without blending for None.
 * colourizeText samples once per byte of the text, writes an xterm 256 foreground escape before
 * each byte and a reset at the end, and leaves the text untouched when the gradient has no stops.
 */
#include "foundation/colour_gradient.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using namespace tavrel;

namespace {

const float qnan = std::numeric_limits<float>::quiet_NaN();
const ColourTriple red{1, 0, 0}, green{0, 1, 0}, blue{0, 0, 1}, white{1, 1, 1}, black{0, 0, 0};
const GradientSpace allSpaces[] = {GradientSpace::None, GradientSpace::Rgb, GradientSpace::Hsv, GradientSpace::Hsl,
                                   GradientSpace::Lch};

void expectNear(const ColourTriple& got, const ColourTriple& want, float tolerance)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(got[i], want[i], tolerance) << "component " << i;
}

std::string fg(int index)
{
    // Builds the SGR foreground escape "ESC[38;5;<index>m", so expected strings can be written as
    // palette indices.
    return "\x1b[38;5;" + std::to_string(index) + "m";
}

} // namespace

TEST(ColourGradient, EndsAndOutOfRangePositions)
{
    const ColourTriple orange{0.9f, 0.5f, 0.1f};
    for (GradientSpace space : allSpaces) {
        SCOPED_TRACE(static_cast<int>(space));
        const ColourGradient one{space, {orange}};
        // With a single stop, every position in every space must return that stop unchanged,
        // including out-of-range positions and NaN.
        for (float x : {-1.0f, 0.0f, 0.3f, 1.0f, 2.0f, qnan})
            EXPECT_EQ(one.sample(x), orange);

        const ColourGradient g{space, {red, orange, blue}};
        EXPECT_EQ(g.sample(-0.5f), g.sample(0.0f));
        EXPECT_EQ(g.sample(qnan), g.sample(0.0f));
        EXPECT_EQ(g.sample(1.0f), blue);
        EXPECT_EQ(g.sample(7.0f), blue);
    }
    // A default gradient has no stops, and an unknown space value is not one of the handled
    // spaces; both sample to black instead of failing.
    EXPECT_EQ(ColourGradient{}.sample(0.5f), black);
    EXPECT_EQ((ColourGradient{static_cast<GradientSpace>(9), {red, blue}}.sample(0.5f)), black);
}

TEST(ColourGradient, BlendingPerSpace)
{
    // With None the stops are steps, and the expectations fit an index of floor(x*2) for three
    // stops: 0.49 gives 0.98 and so red, 0.5 gives 1 and so green, 0.99 is still green, and only
    // 1.0 reaches blue.
    const ColourGradient steps{GradientSpace::None, {red, green, blue}};
    EXPECT_EQ(steps.sample(0.49f), red);
    EXPECT_EQ(steps.sample(0.5f), green);
    EXPECT_EQ(steps.sample(0.99f), green);
    EXPECT_EQ(steps.sample(1.0f), blue);

    expectNear(ColourGradient{GradientSpace::Rgb, {black, white}}.sample(0.25f), {0.25f, 0.25f, 0.25f}, 1e-6f);

    // Red to blue the short way round the hue circle passes magenta, never green.
    for (GradientSpace space : {GradientSpace::Hsv, GradientSpace::Hsl}) {
        SCOPED_TRACE(static_cast<int>(space));
        const ColourTriple mid = ColourGradient{space, {red, blue}}.sample(0.5f);
        expectNear(mid, {1, 0, 1}, 1e-5f);
        EXPECT_NEAR(Colour::rgbToHsv(mid)[0], 5 / 6.0f, 1e-5f);
    }

    // The LCh midpoint must come back as RGB inside 0..1 on every channel.
    const ColourTriple lch = ColourGradient{GradientSpace::Lch, {red, blue}}.sample(0.5f);
    for (float c : lch) {
        EXPECT_GE(c, 0.0f);
        EXPECT_LE(c, 1.0f);
    }
    EXPECT_LT(lch[1], 0.1f); // through purple, not through green
}

TEST(ColourGradient, HueBlendsTakeTheShortWay)
{
    // Hue is the first component, measured in turns. Going from 0.9 to 0.1 crosses 0, so the
    // midpoint hue is 1.0, written as 0.0. The other two components blend straight: 0.2..0.6 gives
    // 0.4 and 0.4..0.8 gives 0.6.
    expectNear(lerpHue({0.9f, 0.2f, 0.4f}, {0.1f, 0.6f, 0.8f}, 0.5f), {0.0f, 0.4f, 0.6f}, 1e-6f);
    expectNear(lerpHue({0.1f, 0, 0}, {0.9f, 0, 0}, 0.25f), {0.05f, 0, 0}, 1e-6f);
    expectNear(lerpHue({0.2f, 0, 0}, {0.6f, 0, 0}, 0.5f), {0.4f, 0, 0}, 1e-6f);

    // lerpLch keeps the hue in degrees as the third component. From 350 to 10 is a 20 degree step
    // across 0, so t=0.5 gives 0 and t=0.25 gives 355. From 10 to 350 at 0.75 gives 10-15 = -5,
    // which wraps to 355.
    expectNear(lerpLch({50, 30, 350}, {70, 50, 10}, 0.5f), {60, 40, 0}, 1e-4f);
    expectNear(lerpLch({50, 30, 350}, {70, 50, 10}, 0.25f), {55, 35, 355}, 1e-4f);
    expectNear(lerpLch({50, 30, 10}, {50, 30, 350}, 0.75f), {50, 30, 355}, 1e-4f);
    expectNear(lerpLch({50, 30, 40}, {50, 30, 100}, 0.5f), {50, 30, 70}, 1e-4f);
}

TEST(ColourGradient, ColourizeText)
{
    const ColourGradient five{GradientSpace::None, {red, green, blue, white, black}};
    const ColourGradient empty{GradientSpace::Rgb, {}};
    struct Case {
        const char* what;
        std::string text;
        const ColourGradient& gradient;
        std::string expected;
    };
    // Byte i of n takes position i/n. Two bytes take 0 and 0.5, which give red (9) and blue (12)
    // on the stepped five-stop gradient. An empty text still gets the reset, while an empty
    // gradient gets no escapes at all.
    const Case cases[] = {
        // Four bytes take the colours at 0, 0.25, 0.5 and 0.75; the last stop is never reached.
        {"four bytes", "abcd", five, fg(9) + "a" + fg(10) + "b" + fg(12) + "c" + fg(15) + "d\x1b[0m"},
        {"blanks and line ends get escapes too", " \n", five, fg(9) + " " + fg(12) + "\n\x1b[0m"},
        {"UTF-8 split by byte", "\xc3\xa9", five, fg(9) + "\xc3" + fg(12) + "\xa9\x1b[0m"},
        {"empty text", "", five, "\x1b[0m"},
        {"empty gradient", "plain text", empty, "plain text"},
        {"empty both", "", empty, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(colourizeText(c.text, c.gradient), c.expected) << c.what;
}

TEST(ColourGradient, ViridisGreeting)
{
    // The gradient is built from the viridis table through its iterator range.
    ColourGradient viridis{GradientSpace::Rgb, {viridisStops.begin(), viridisStops.end()}};
    const std::string out = colourizeText("Hi", viridis);
    // Viridis starts dark purple (bytes 68, 1, 84 -> 54) and is teal half way along.
    EXPECT_EQ(out, fg(54) + "H" + fg(73) + "i\x1b[0m");
    // The gradient owns a copy: changing it leaves the table alone.
    viridis.stops[0] = white;
    EXPECT_NE(viridisStops[0], white);
}
