// The media player's picture adjustments on single pixels.
#include "shell/objects/media_colour.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

using namespace tavrel;

namespace {

std::uint32_t adjusted(std::uint32_t pixel, float hue, float saturation, float brightness, float contrast)
{
    ColourAdjust adjust;
    adjust.set(hue, saturation, brightness, contrast);
    std::uint32_t out = 0;
    adjust.apply(&pixel, &out, 1);
    return out;
}

int channel(std::uint32_t p, int shift)
{
    // Takes the byte at shift: 16 gives red, 8 gives green and 0 gives blue in the 0xAARRGGBB
    // layout used below.
    return static_cast<int>((p >> shift) & 0xff);
}

} // namespace

TEST(MediaColour, Adjustments)
{
    struct Case {
        const char* what;
        std::uint32_t in;
        float hue, saturation, brightness, contrast;
        std::uint32_t out;
        int tolerance;
    };
    // Each channel may differ from the expected value by up to the case's tolerance; alpha must
    // match exactly. In "double contrast", each channel's distance from 0x80 doubles: 0x60 becomes
    // 0x40, 0xa0 becomes 0xc0, and 0x80 stays. In "alpha is kept", brightness 0.5 adds 0x80, so
    // 0x12 becomes 0x92.
    const Case cases[] = {
        {"nothing", 0xff123456, 0, 0, 0, 0, 0xff123456, 0},
        {"full brightness", 0xff123456, 0, 0, 1, 0, 0xffffffff, 0},
        {"no brightness", 0xff123456, 0, 0, -1, 0, 0xff000000, 0},
        {"no contrast", 0xff10e080, 0, 0, 0, -1, 0xff808080, 0},
        {"double contrast", 0xff60a080, 0, 0, 0, 1, 0xff40c080, 1},
        {"no saturation: grey of the same luma", 0xffff0000, 0, -1, 0, 0, 0xff363636, 1},
        {"half a turn of hue takes red to cyan", 0xffff0000, 1, 0, 0, 0, 0xff006c6c, 2},
        {"alpha is kept", 0x80123456, 0, 0, 0.5f, 0, 0x8092b4d6, 1},
        {"beyond the range is clamped", 0xff123456, 0, 0, 5, 0, 0xffffffff, 0},
    };
    for (const Case& c : cases) {
        const std::uint32_t got = adjusted(c.in, c.hue, c.saturation, c.brightness, c.contrast);
        for (int shift : {0, 8, 16})
            EXPECT_NEAR(channel(got, shift), channel(c.out, shift), c.tolerance) << c.what << " bits " << shift;
        EXPECT_EQ(got >> 24, c.out >> 24) << c.what;
    }
    // A hue turn keeps grey grey.
    const std::uint32_t grey = adjusted(0xff808080, 0.4f, 0, 0, 0);
    EXPECT_NEAR(channel(grey, 16), 0x80, 1);
    EXPECT_NEAR(channel(grey, 8), 0x80, 1);
    EXPECT_NEAR(channel(grey, 0), 0x80, 1);
}

TEST(MediaColour, IdentityAndNotANumber)
{
    ColourAdjust adjust;
    EXPECT_TRUE(adjust.identity());
    // A NaN hue leaves the adjustment as the identity.
    adjust.set(std::numeric_limits<float>::quiet_NaN(), 0, 0, 0);
    EXPECT_TRUE(adjust.identity());
    adjust.set(0, 0, 0.1f, 0);
    EXPECT_FALSE(adjust.identity());
    QImage picture(4, 2, QImage::Format_ARGB32);
    picture.fill(qRgb(10, 20, 30));
    // The output is expected in RGB32 at the same size, and the 0.1 brightness raises red above
    // its input value of 10.
    const QImage out = adjust.applied(picture);
    EXPECT_EQ(out.format(), QImage::Format_RGB32);
    EXPECT_EQ(out.size(), picture.size());
    EXPECT_GT(qRed(out.pixel(3, 1)), 10);
}
