#pragma once
// Local clock times of sunrise and sunset for one place and one day, by the classic
// Julian-day sunrise equation.

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace tavrel {

struct SunTimes {
    double latitude = 0.0;  // degrees, north positive
    double longitude = 0.0; // degrees, WEST positive (callers pass the negated east longitude)
    double elevation = 0.0; // metres above the horizon; 0 or less applies no correction

    // Local times; invalid for an invalid date or a day without sunrise or sunset.
    QTime sunrise(const QDate& date) const;
    QTime sunset(const QDate& date) const;

    // Julian date of solar noon for a Julian day number.
    double transitJulian(int julianDay) const;
    // Julian date of sunset, or -1 when the sun neither rises nor sets that day.
    double sunsetJulian(int julianDay) const;
};

// The sun's ecliptic longitude for a mean anomaly, both in degrees.
double eclipticLongitude(double meanAnomaly);

// Julian date -> local date-time; invalid for a negative (or non-finite) Julian date.
QDateTime julianDayToLocalDateTime(double julianDate);

} // namespace tavrel
