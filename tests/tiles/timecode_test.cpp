#include "tiles/timecode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <ctime>

using namespace tavrel;

TEST(Timecode, FromSecondsSplitsHoursMinutesSecondsAndBinaryFraction)
{
    const Timecode t = Timecode::fromSeconds(3725.5);
    EXPECT_EQ(t.hours, 1);
    EXPECT_EQ(t.minutes, 2);
    EXPECT_EQ(t.seconds, 5);
    EXPECT_EQ(t.fraction, 8388608u); // 8388607.5 rounded away from zero
    EXPECT_EQ(t.toText(), "01:02:05.500");

    // Single precision first: near the end of a day the fraction resolves to about 8 ms.
    EXPECT_EQ(Timecode::fromSeconds(86399.99).toText(), "23:59:59.992");
    // Hours keep their low byte only.
    const Timecode long_ = Timecode::fromSeconds(257 * 3600.0 + 61.0);
    EXPECT_EQ(long_.hours, 1);
    EXPECT_EQ(long_.minutes, 1);
    EXPECT_EQ(long_.seconds, 1);
}

TEST(Timecode, SecondsBeyondThe32BitRangeOrNaNStayDefined)
{
    EXPECT_EQ(Timecode::fromSeconds(std::nan("")).toText(), "00:00:00.000");
    // Held at 2147483520 s, the largest float below 2^31: 596523 h (low byte 43), 12 min, 0 s.
    const std::string held = Timecode::fromSeconds(2147483520.0).toText();
    EXPECT_EQ(held, "43:12:00.000");
    for (const double huge : {1e20, std::numeric_limits<double>::infinity(), 3e9})
        EXPECT_EQ(Timecode::fromSeconds(huge).toText(), held) << huge;
    const std::string low = Timecode::fromSeconds(-2147483520.0).toText();
    for (const double huge : {-1e20, -std::numeric_limits<double>::infinity()})
        EXPECT_EQ(Timecode::fromSeconds(huge).toText(), low) << huge;
}

TEST(Timecode, TextReadsTheFractionInBinaryMilliseconds)
{
    Timecode t;
    t.hours = 23;
    t.minutes = 59;
    t.seconds = 58;
    t.fraction = 16777215;
    EXPECT_EQ(t.toText(), "23:59:58.1000");
    t.fraction = 0;
    EXPECT_EQ(t.toText(), "23:59:58.000");
}

TEST(Timecode, BytesAreHoursMinutesSecondsThenFractionLittleEndian)
{
    Timecode t;
    t.hours = 0x11;
    t.minutes = 0x22;
    t.seconds = 0x33;
    t.fraction = 0xABCDEF;
    std::uint8_t bytes[Timecode::byteSize] = {};
    t.writeBytes(bytes);
    const std::uint8_t expected[] = {0x11, 0x22, 0x33, 0xEF, 0xCD, 0xAB};
    EXPECT_EQ(0, memcmp(bytes, expected, sizeof expected));
}

TEST(Timecode, NowIsTheUtcTimeOfDayWithMicroseconds)
{
    // time() reads a coarse clock that can lag the precise one across a second boundary.
    const auto realSeconds = [] {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return ts.tv_sec;
    };
    const std::time_t before = realSeconds();
    const Timecode t = Timecode::now();
    const std::time_t after = realSeconds();

    EXPECT_LT(t.hours, 24);
    EXPECT_LT(t.minutes, 60);
    EXPECT_LT(t.seconds, 60);
    EXPECT_LT(t.fraction, 1000000u);
    const long ofDay = t.hours * 3600L + t.minutes * 60L + t.seconds;
    const long lo = static_cast<long>(before % 86400);
    const long hi = static_cast<long>(after % 86400);
    // Tolerant of a day boundary between the readings.
    EXPECT_TRUE((ofDay >= lo && ofDay <= hi) || (hi < lo && (ofDay >= lo || ofDay <= hi)))
        << ofDay << " not in " << lo << ".." << hi;
}
