/*
 * Checks SunTimes against fixed expectations: sunrise, sunset and solar noon at the equator on the
 * March equinox, the same instants shown later when the process zone is moved with TzGuard, and
 * invalid times where the sun never crosses the horizon or the input is unusable. Every test that
 * reads clock times sets the zone first, because results come back as local times. Further tests
 * cover longitude taken modulo whole turns, elevation lowering the horizon, the
 * Julian-day-to-local conversion with its rounding and rejected inputs, and the sign kept by
 * eclipticLongitude's angle reduction.
 */
#include "foundation/sun_times.h"
#include "tests/support/tz_guard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tavrel;
using tavrel::test::TzGuard;

namespace {

const QDate equinox2024(2024, 3, 20);

// The second argument lands in the longitude field unchanged, so callers pass a west-positive
// longitude as the parameter name says; elevation defaults to sea level.
SunTimes at(double latitude, double westLongitude, double elevation = 0.0)
{
    SunTimes s;
    s.latitude = latitude;
    s.longitude = westLongitude;
    s.elevation = elevation;
    return s;
}

// Seconds from a to b on the clock.
double secondsBetween(const QTime& a, const QTime& b)
{
    return a.msecsTo(b) / 1000.0;
}

} // namespace

TEST(SunTimes, EquatorOnTheMarchEquinox)
{
    TzGuard tz("UTC0");
    const SunTimes s = at(0.0, 0.0);
    // transitJulian takes the integer Julian day number of the date and returns a fractional
    // Julian date, which the conversion turns into a local date-time in the UTC zone.
    const QDateTime noon = julianDayToLocalDateTime(s.transitJulian(int(equinox2024.toJulianDay())));
    EXPECT_EQ(noon.date(), equinox2024);
    // A 2 s tolerance on each side absorbs rounding in the series while still catching an error of
    // a minute.
    EXPECT_NEAR(secondsBetween(QTime(12, 8, 41), noon.time()), 0.0, 2.0);
    EXPECT_NEAR(secondsBetween(QTime(6, 5, 22), s.sunrise(equinox2024)), 0.0, 2.0);
    EXPECT_NEAR(secondsBetween(QTime(18, 12, 0), s.sunset(equinox2024)), 0.0, 2.0);
}

TEST(SunTimes, TimesAreGivenInTheLocalZone)
{
    TzGuard tz("<+02>-2"); // UTC+2 all year
    const SunTimes s = at(0.0, 0.0);
    EXPECT_NEAR(secondsBetween(QTime(8, 5, 22), s.sunrise(equinox2024)), 0.0, 2.0);
    EXPECT_NEAR(secondsBetween(QTime(20, 12, 0), s.sunset(equinox2024)), 0.0, 2.0);
}

// The times for a far-east local day must come from the UTC day that holds that day's local noon,
// not from the local calendar date.
TEST(SunTimes, FarEastZoneUsesTheUtcDateOfLocalNoon)
{
    QTime utcRise, utcSet, utcRiseNextDay;
    {
        TzGuard tz("UTC0");
        utcRise = at(0.0, 0.0).sunrise(equinox2024);
        utcSet = at(0.0, 0.0).sunset(equinox2024);
        utcRiseNextDay = at(0.0, 0.0).sunrise(equinox2024.addDays(1));
    }
    // If two consecutive days gave the same sunrise, picking the wrong day would pass unnoticed.
    ASSERT_NE(utcRise, utcRiseNextDay); // otherwise the test could not tell the days apart

    TzGuard tz("<+13>-13");
    // Local 12:01 on 21 March is 23:01 UTC on 20 March: the 20th's times, shown 13 hours on.
    const QDate localDay = equinox2024.addDays(1);
    // QTime::addSecs wraps past midnight, so a sunset near 18:12 UTC plus 13 hours reads about
    // 07:12 the next morning.
    EXPECT_EQ(at(0.0, 0.0).sunrise(localDay), utcRise.addSecs(13 * 3600));
    EXPECT_EQ(at(0.0, 0.0).sunset(localDay), utcSet.addSecs(13 * 3600));
}

TEST(SunTimes, NoSunriseOrSunsetGivesInvalidTimes)
{
    TzGuard tz("UTC0");
    struct Case {
        const char* what;
        double latitude;
        QDate date;
    };
    const Case cases[] = {
        {"polar night at 80N", 80.0, QDate(2024, 12, 21)},
        {"midnight sun at 80N", 80.0, QDate(2024, 6, 21)},
        {"polar night at 80S", -80.0, QDate(2024, 6, 21)},
        {"no date", 0.0, QDate()},
        {"NaN latitude", std::numeric_limits<double>::quiet_NaN(), equinox2024},
    };
    // SCOPED_TRACE tags any failure with the case name, since all cases share the same two
    // expectations.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SunTimes s = at(c.latitude, 0.0);
        EXPECT_FALSE(s.sunrise(c.date).isValid());
        EXPECT_FALSE(s.sunset(c.date).isValid());
    }
    // Besides an invalid QTime, the Julian form of an absent sunset is the sentinel -1.0.
    EXPECT_EQ(at(80.0, 0.0).sunsetJulian(int(QDate(2024, 12, 21).toJulianDay())), -1.0);
    EXPECT_EQ(at(80.0, 0.0).sunsetJulian(int(QDate(2024, 6, 21).toJulianDay())), -1.0);
}

TEST(SunTimes, WholeTurnsOfLongitudeGiveTheSameTimes)
{
    TzGuard tz("UTC0");
    const QDate day(2024, 7, 4);
    const SunTimes reference = at(52.0, 74.0);
    ASSERT_TRUE(reference.sunrise(day).isValid());
    // -286 is 74 - 360, 434 is 74 + 360 and -646 is 74 - 720, so each names the same meridian as
    // the reference; a difference of at most 1 ms allows for floating-point noise.
    for (double longitude : {-286.0, 434.0, -646.0}) {
        SCOPED_TRACE(longitude);
        const SunTimes s = at(52.0, longitude);
        EXPECT_LE(std::abs(reference.sunrise(day).msecsTo(s.sunrise(day))), 1);
        EXPECT_LE(std::abs(reference.sunset(day).msecsTo(s.sunset(day))), 1);
    }
}

TEST(SunTimes, ElevationLowersTheHorizon)
{
    TzGuard tz("UTC0");
    const SunTimes flat = at(0.0, 0.0);
    // A negative elevation gives exactly the sea-level times, so the horizon is never raised above
    // the flat one.
    for (double none : {0.0, -50.0}) {
        const SunTimes s = at(0.0, 0.0, none);
        EXPECT_EQ(s.sunrise(equinox2024), flat.sunrise(equinox2024));
        EXPECT_EQ(s.sunset(equinox2024), flat.sunset(equinox2024));
    }
    // 100 m lowers the horizon by 0.346 degrees: at the equator about 1.4 minutes at each end.
    const SunTimes high = at(0.0, 0.0, 100.0);
    const double earlier = secondsBetween(high.sunrise(equinox2024), flat.sunrise(equinox2024));
    const double later = secondsBetween(flat.sunset(equinox2024), high.sunset(equinox2024));
    // At the equator on the equinox the sun climbs 15 degrees an hour, so 0.346 degrees takes
    // about 0.346 / 15 * 3600 = 83 s.
    EXPECT_NEAR(earlier, 83.0, 5.0);
    EXPECT_NEAR(later, 83.0, 5.0);
}

TEST(SunTimes, JulianDateConversionGivesNoDateForANegativeOrNonFiniteJulianDate)
{
    TzGuard tz("UTC0");
    struct Case {
        double julian;
        QDateTime expected; // invalid: no date-time
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {2460390.0, QDateTime(QDate(2024, 3, 20), QTime(12, 0), Qt::UTC)},  // a Julian day begins at noon
        {2460390.5, QDateTime(QDate(2024, 3, 21), QTime(0, 0), Qt::UTC)},
        {2460390.25, QDateTime(QDate(2024, 3, 20), QTime(18, 0), Qt::UTC)},
        {2460390.75 + 0.4 / 86400000.0, QDateTime(QDate(2024, 3, 21), QTime(6, 0), Qt::UTC)},
        {2460390.75 - 0.4 / 86400000.0, QDateTime(QDate(2024, 3, 21), QTime(6, 0), Qt::UTC)}, // to the nearest ms
        {0.0, QDateTime(QDate::fromJulianDay(0), QTime(12, 0), Qt::UTC)},
        {-1.0, QDateTime()},
        {nan, QDateTime()},
        {inf, QDateTime()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.julian);
        // The result is a local date-time; comparing its UTC form with the expectation keeps the
        // cases independent of the zone.
        const QDateTime got = julianDayToLocalDateTime(c.julian);
        EXPECT_EQ(got.isValid(), c.expected.isValid());
        if (c.expected.isValid()) {
            EXPECT_EQ(got.timeSpec(), Qt::LocalTime);
            // For 2460390.25: the day begins at 12:00 UTC on 20 March, a quarter day later is
            // 18:00. The two cases 0.4 ms either side of .75 both round to 06:00 exactly.
            EXPECT_EQ(got.toUTC(), c.expected);
        }
    }
}

TEST(SunTimes, AngleReductionKeepsTheSignAndReturnsAtOnceForAHugeAngle)
{
    // -300 + 282.9372 + 1.9148 sin(-300 deg) is about -15.4: left negative, not turned into 344.6.
    EXPECT_NEAR(eclipticLongitude(-300.0), -15.4, 0.1);
    EXPECT_NEAR(eclipticLongitude(0.0), 282.9372, 1e-9);
    // 437 and 77 are a whole turn apart and must give the same longitude to within 1e-9.
    EXPECT_NEAR(eclipticLongitude(77.0 + 360.0), eclipticLongitude(77.0), 1e-9);
    // A bogus, huge input still comes back at once and in range.
    const double huge = eclipticLongitude(1e300);
    EXPECT_GT(huge, -360.0);
    EXPECT_LT(huge, 360.0);
}
