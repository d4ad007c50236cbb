#include "foundation/sun_times.h"

#include <cmath>

namespace tavrel {

namespace {

// 3.1415927 / 180 rather than the exact ratio, so the times match the ones operators
// have always been shown.
constexpr double D = 0.01745329277777778;
constexpr double epoch = 2451545.0009;
constexpr double meanAnomalyEpoch = 2451545.0;
constexpr double sinObliquity = 0.39794863685445786; // sin(23.45 * D)
constexpr double horizonDepression = 0.014486233005555555; // 0.83 * D
constexpr double dayPerRadian = 0.15915494074072684; // 1 / (2 * 3.1415927)
constexpr double msPerDay = 86400000.0;

// Into (-360, 360), keeping the sign. fmod is exact, so this equals repeatedly taking off
// whole turns, but it cannot spin for ages on a huge or bogus input.
double reduce(double degrees)
{
    return std::fmod(degrees, 360.0);
}

struct Transit {
    double jStar;
    double meanAnomaly;
    double lambda;
};

Transit commonPart(int julianDay, double longitude)
{
    const double lw = longitude / 360.0;
    const double n = std::floor(julianDay - epoch - lw + 0.5);
    Transit t;
    t.jStar = epoch + n + lw;
    t.meanAnomaly = reduce(357.5291 + 0.98560028 * (t.jStar - meanAnomalyEpoch));
    t.lambda = eclipticLongitude(t.meanAnomaly);
    return t;
}

double transitOf(const Transit& t)
{
    return t.jStar + 0.0053 * std::sin(D * t.meanAnomaly) - 0.0069 * std::sin(D * reduce(2.0 * t.lambda));
}

// Julian day number of the query: that of the UTC date of local 12:01 on the given day.
int queryJulianDay(const QDate& date)
{
    const QDateTime localNoon(date, QTime(12, 1, 0, 0), Qt::LocalTime);
    return static_cast<int>(localNoon.toUTC().date().toJulianDay());
}

QTime localTimeOf(double julianDate)
{
    const QDateTime dt = julianDayToLocalDateTime(julianDate);
    return dt.isValid() ? dt.time() : QTime();
}

} // namespace

double eclipticLongitude(double meanAnomaly)
{
    const double m = meanAnomaly;
    return reduce(m + 282.9372 + 1.9148 * std::sin(D * reduce(m)) + 0.02 * std::sin(D * reduce(2.0 * m)) +
                  0.0003 * std::sin(D * reduce(3.0 * m)));
}

double SunTimes::transitJulian(int julianDay) const
{
    return transitOf(commonPart(julianDay, longitude));
}

double SunTimes::sunsetJulian(int julianDay) const
{
    const Transit t = commonPart(julianDay, longitude);
    const double sinDelta = sinObliquity * std::sin(D * t.lambda);
    const double cosDelta = std::cos(std::asin(sinDelta));
    const double correction = elevation > 0.0 ? -0.0346 * std::sqrt(elevation) : 0.0;
    const double c = (std::sin(D * correction - horizonDepression) - std::sin(D * latitude) * sinDelta) /
                     (std::cos(D * latitude) * cosDelta);
    if (c > 1.0 || c < -1.0)
        return -1.0; // polar night or midnight sun
    return transitOf(t) + dayPerRadian * std::acos(c);
}

QTime SunTimes::sunrise(const QDate& date) const
{
    if (!date.isValid())
        return QTime();
    const int j = queryJulianDay(date);
    const double set = sunsetJulian(j);
    if (!(set >= 0.0))
        return QTime();
    const double transit = transitJulian(j);
    // Sunrise lies as far before solar noon as sunset lies after it.
    return localTimeOf(transit - (set - transit));
}

QTime SunTimes::sunset(const QDate& date) const
{
    if (!date.isValid())
        return QTime();
    return localTimeOf(sunsetJulian(queryJulianDay(date)));
}

QDateTime julianDayToLocalDateTime(double julianDate)
{
    // A NaN (a NaN latitude gets here) or an absurdly far date has no clock time either.
    if (!(julianDate >= 0.0) || julianDate > 1e12)
        return QDateTime();
    const double d = std::floor(julianDate);
    // A Julian day begins at noon UTC.
    QDateTime utc(QDate::fromJulianDay(static_cast<qint64>(d)), QTime(12, 0, 0, 0), Qt::UTC);
    utc = utc.addMSecs(static_cast<qint64>(std::floor((julianDate - d) * msPerDay + 0.5)));
    return utc.toLocalTime();
}

} // namespace tavrel
