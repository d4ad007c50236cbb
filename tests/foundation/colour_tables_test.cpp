/*
 * Checks the fixed colour tables. These are the 256-entry xterm palette as opaque ARGB,
 * case-insensitive name lookup, the name and colour indexes built from them, exact-colour lookup,
 * the table mapping each grey level to a palette index, the reset escape and the viridis stops.
 * When a name or colour repeats in the palette, the indexes keep its lowest index. Lookups
 * therefore return the system colours 0 to 15 ahead of their twins in the cube or the grey ramp.
 */
#include "foundation/colour.h"
#include "foundation/colour_tables.h"

#include <gtest/gtest.h>

#include <string>

using namespace tavrel;

TEST(ColourTables, PaletteFollowsTheXtermLayout)
{
    struct Case {
        int index;
        std::uint32_t rgb;
    };
    // Indexes 16..231 form a 6x6x6 cube with levels 00, 5F, 87, AF, D7 and FF, and 232..255 form a
    // grey ramp starting at 08 in steps of 10. For example, 67 = 16 + 36*1 + 6*2 + 3 gives 5F, 87,
    // AF, and 244 = 232 + 12 gives 08 + 120 = 80.
    const Case cases[] = {
        {0, 0x000000},   {1, 0x800000},   {7, 0xC0C0C0},   {8, 0x808080},   {15, 0xFFFFFF},
        {16, 0x000000},  {17, 0x00005F},  {21, 0x0000FF},  {59, 0x5F5F5F},  {67, 0x5F87AF},
        {145, 0xAFAFAF}, {196, 0xFF0000}, {231, 0xFFFFFF}, {232, 0x080808}, {244, 0x808080},
        {255, 0xEEEEEE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(xterm256Palette[c.index], 0xFF000000u | c.rgb) << "index " << c.index;
    // Every entry must carry an alpha byte of FF, which is why each case is compared as 0xFF000000
    // | rgb.
    for (std::uint32_t argb : xterm256Palette)
        EXPECT_EQ(argb >> 24, 0xFFu);
}

TEST(ColourTables, NameLookup)
{
    struct Case {
        const char* name;
        int index; // -1: not found
    };
    // Only case is ignored. Leading, trailing or inner spaces, line ends and non-ASCII bytes all
    // fail. Only the spellings stored in the table are found, such as "grey" and "darkslategray1",
    // not "gray" or "darkslategrey1".
    const Case cases[] = {
        {"purple", 5},          {"PURPLE", 5},   {"PuRpLe", 5},       {"blue3", 19},    {"deepskyblue4", 23},
        {"lightgoldenrod2", 186}, {"hotpink", 205}, {"grey", 8},        {"grey0", 16},    {"grey100", 231},
        {"grey93", 255},        {"grey50", 244}, {"darkslategray1", 123}, {"red", 9},   {"white", 15},
        {"gray", -1},           {"", -1},        {" red", -1},        {"red ", -1},     {"cyan", -1},
        {"darkslategrey1", -1}, {"grey 50", -1}, {"red\n", -1},       {"r\xc3\xa9" "d", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = xterm256IndexForName(c.name);
        ASSERT_EQ(found.has_value(), c.index >= 0);
        if (found) {
            EXPECT_EQ(*found, c.index);
        }
    }
}

// A name or a colour that occurs more than once must keep the first index it was seen at.
TEST(ColourTables, IndexesAreFilledFirstWins)
{
    // The 256 entries give 202 distinct names and 247 distinct colours, so some names and nine
    // colours occur more than once.
    ASSERT_EQ(xterm256NameIndex().size(), 202u);
    ASSERT_EQ(xterm256ArgbIndex().size(), 247u);
    for (int i = 0; i < 256; ++i) {
        // at throws when the key is absent, so each lookup also proves that every name and colour
        // was indexed. The inner loops prove that no earlier entry had the same key.
        const auto byName = xterm256NameIndex().at(xterm256Names[i]);
        EXPECT_LE(byName, i);
        EXPECT_EQ(std::string(xterm256Names[byName]), xterm256Names[i]);
        for (int k = 0; k < byName; ++k)
            EXPECT_NE(std::string(xterm256Names[k]), xterm256Names[i]);

        const auto byColour = xterm256ArgbIndex().at(xterm256Palette[i]);
        EXPECT_LE(byColour, i);
        EXPECT_EQ(xterm256Palette[byColour], xterm256Palette[i]);
        for (int k = 0; k < byColour; ++k)
            EXPECT_NE(xterm256Palette[k], xterm256Palette[i]);
    }
}

TEST(ColourTables, ExactColourLookup)
{
    struct Case {
        std::uint32_t argb;
        int index; // -1: not found
    };
    // A duplicated colour gives its first index: black is 0 not 16, white is 15 not 231, and
    // 808080 is 8 not 244. The alpha byte is part of the key, so 00000000 and 00FFFFFF are not
    // found.
    const Case cases[] = {
        {0xFF000000, 0},  {0xFF5F5F5F, 59}, {0xFFFFFFFF, 15}, {0xFF808080, 8},  {0xFF0000FF, 12},
        {0xFFEEEEEE, 255}, {0xFF010101, -1}, {0x00000000, -1}, {0x00FFFFFF, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argb);
        const auto found = xterm256IndexForArgb(c.argb);
        ASSERT_EQ(found.has_value(), c.index >= 0);
        if (found) {
            EXPECT_EQ(*found, c.index);
        }
    }
}

TEST(ColourTables, GreyIndexRuns)
{
    struct Run {
        int from, to, index;
    };
    // Grey levels close to a cube grey map into the cube instead of the ramp. Level 95 falls in
    // run 92..96 and goes to 59 (5F5F5F), and levels 0..4 go to cube black 16 rather than 0.
    const Run runs[] = {
        {0, 4, 16},      {5, 13, 232},    {14, 23, 233},   {24, 33, 234},   {34, 43, 235},   {44, 53, 236},
        {54, 63, 237},   {64, 73, 238},   {74, 83, 239},   {84, 91, 240},   {92, 96, 59},    {97, 103, 241},
        {104, 113, 242}, {114, 122, 243}, {123, 131, 244}, {132, 136, 102}, {137, 142, 245}, {143, 152, 246},
        {153, 162, 247}, {163, 171, 248}, {172, 176, 145}, {177, 182, 249}, {183, 192, 250}, {193, 202, 251},
        {203, 211, 252}, {212, 216, 188}, {217, 222, 253}, {223, 232, 254}, {233, 246, 255}, {247, 255, 231},
    };
    // next holds the level just after the previous run. The runs must therefore join with no gap
    // or overlap and together cover levels 0 to 255.
    int next = 0;
    for (const Run& r : runs) {
        ASSERT_EQ(r.from, next);
        for (int v = r.from; v <= r.to; ++v)
            EXPECT_EQ(xterm256GreyIndex[v], r.index) << "level " << v;
        next = r.to + 1;
    }
    EXPECT_EQ(next, 256);
}

TEST(ColourTables, ResetEscape)
{
    EXPECT_EQ(std::string(ansiReset), std::string("\x1b[0m"));
}

TEST(ColourTables, ViridisStops)
{
    const ColourTriple first{0.267004f, 0.004874f, 0.329415f};
    const ColourTriple last{0.993248f, 0.906157f, 0.143936f};
    EXPECT_EQ(viridisStops.front(), first);
    EXPECT_EQ(viridisStops.back(), last);
    // The map is built to rise steadily in lightness: a shuffled or truncated copy would not.
    float previousLightness = -1.0f;
    for (const ColourTriple& stop : viridisStops) {
        for (float c : stop) {
            EXPECT_GE(c, 0.0f);
            EXPECT_LE(c, 1.0f);
        }
        const float lightness = Colour::rgbToLch(stop)[0];
        EXPECT_GT(lightness, previousLightness);
        previousLightness = lightness;
    }
}
