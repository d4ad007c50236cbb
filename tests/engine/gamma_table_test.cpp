/*
 * Tests a 256-by-256 table of 16-bit entries built from a gamma value: build fills it, at(value,
 * level) reads one entry, and data() exposes the flat array with value as row and level as column.
 * The cases check chosen entries, that entries never fall as either index rises, and that a
 * refused gamma leaves every entry as it was.
 */
#include "engine/pixels/gamma_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

using namespace tavrel;

TEST(GammaTable, EntriesOfTheCurve)
{
    struct Case {
        double gamma;
        std::uint8_t value, level;
        std::uint16_t entry;
    };
    const Case cases[] = {
        {1.0, 255, 255, 65535}, {1.0, 128, 255, 35836}, // the BT.709 curve is not the identity
        {1.0, 3, 255, 4560},                            // linear segment below 0.018
        {1.0, 0, 200, 0},       {1.0, 200, 0, 0},
        {2.2, 255, 255, 65535}, {2.2, 255, 128, 32896}, {2.2, 128, 255, 17368},
        {2.2, 3, 255, 310},     {2.2, 64, 200, 4146},
    };
    // On the heap because the memcmp below treats the table as 65536 16-bit entries, 128 KiB; one
    // table is reused, so each build must overwrite what the previous gamma left.
    auto table = std::make_unique<GammaTable>();
    for (const Case& c : cases) {
        ASSERT_TRUE(table->build(c.gamma));
        EXPECT_EQ(table->at(c.value, c.level), c.entry) << c.gamma << " (" << int(c.value) << ", " << int(c.level) << ")";
        // Row-major layout: value 128 at level 255 is element 128 * 256 + 255 = 33023.
        EXPECT_EQ(table->data()[c.value * 256 + c.level], c.entry);
    }
}

TEST(GammaTable, CurveRisesWithValueAndLevel)
{
    auto table = std::make_unique<GammaTable>();
    for (double gamma : {0.45, 1.0, 2.2, 3.0}) {
        ASSERT_TRUE(table->build(gamma));
        for (int i = 0; i < 256; ++i) {
            // Value 0 or level 0 gives 0 at every gamma.
            EXPECT_EQ(table->at(0, static_cast<std::uint8_t>(i)), 0);
            EXPECT_EQ(table->at(static_cast<std::uint8_t>(i), 0), 0);
            for (int j = 1; j < 256; ++j) {
                const auto v = static_cast<std::uint8_t>(i);
                const auto l = static_cast<std::uint8_t>(j);
                // ASSERT rather than EXPECT stops at the first drop, so a broken curve reports one
                // failure instead of thousands.
                ASSERT_GE(table->at(v, l), table->at(v, static_cast<std::uint8_t>(j - 1))) << gamma;
                if (i > 0) {
                    ASSERT_GE(table->at(v, l), table->at(static_cast<std::uint8_t>(i - 1), l)) << gamma;
                }
            }
        }
    }
}

TEST(GammaTable, UnusableGammaChangesNothing)
{
    auto table = std::make_unique<GammaTable>();
    ASSERT_TRUE(table->build(2.2));
    // A copy taken before the refused builds; comparing against it proves none of them changed any
    // entry.
    const GammaTable before = *table;
    for (double gamma : {0.05, 0.1, 0.0, -2.2, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_FALSE(table->build(gamma)) << gamma;
        EXPECT_EQ(std::memcmp(table->data(), before.data(), sizeof(std::uint16_t) * 65536), 0) << gamma;
    }
    // 0.1 itself is refused: the limit is its single-precision form, a hair above it.
    EXPECT_TRUE(table->build(static_cast<double>(0.1f)));
}
