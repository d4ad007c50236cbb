/*
 * Computes a brightness target either from fixed day and night times or from sunrise and sunset,
 * easing between night, twilight and day targets along ramps. nextSensorTarget gives a second
 * target, driven by a sensor and smoothed from call to call. Hooks set from outside supply the
 * sensor readings, a request callback and a time-of-day source. update stores the scheduled
 * currentTarget, which nextSensorTarget uses as fallback and cap when geoFallback is set.
 */
#include "engine/wall/brightness_schedule.h"

#include "foundation/sun_times.h"

#include <QDate>
#include <QTime>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrel {

namespace {

const SensorReadings* g_sensorReadings = nullptr;
SensorRequestHook g_sensorRequestHook;
std::function<std::int64_t()> g_timeOfDay;

struct Ramp {
    double from;
    double to;
    QTime start;
    std::int32_t minutes;
};

std::int32_t easedTarget(const Ramp& ramp, const QTime& now)
{
    // m runs from 0 to 2 over the ramp. The first half rises quadratically from `from`, and the
    // mirrored second half reaches `to` at m = 2. From 0 to 100 over 10 minutes, 150 s in, m is
    // 0.5, giving 50 * 0.25 = 12.5, which truncates to 12.
    const double m = static_cast<double>(ramp.start.secsTo(now)) * 2.0 / (ramp.minutes * 60.0);
    const double o = (ramp.to - ramp.from) * 0.5;
    const double value = m < 1.0 ? ramp.from + o * m * m : ramp.from - ((m - 1.0) * (m - 3.0) - 1.0) * o;
    return truncateTarget(value);
}

} // namespace

std::int32_t truncateTarget(double value)
{
    // Truncates toward zero and clamps to the int32 range, so -3.7 gives -3. NaN fails the
    // comparison and becomes 0.
    if (!(value > std::numeric_limits<std::int32_t>::min()))
        return std::isnan(value) ? 0 : std::numeric_limits<std::int32_t>::min();
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

std::int32_t BrightnessSchedule::targetAt(float latitude, float longitude, std::int64_t nowMs) const
{
    // The date is today's local date.
    return targetOn(latitude, longitude, nowMs, QDate::currentDate().toJulianDay());
}

std::int32_t BrightnessSchedule::targetOn(float latitude, float longitude, std::int64_t nowMs,
                                          std::int64_t julianDay) const
{
    // A negative angle gets a turn added before the sun is asked; SunTimes reads the latitude only
    // through sine and cosine, so that changes nothing there.
    if (latitude < 0.0f)
        latitude += 360.0f;
    if (longitude < 0.0f)
        longitude += 360.0f;

    const QDate today = QDate::fromJulianDay(julianDay);
    QTime sunrise;
    QTime sunset;
    if (useSunrise) {
        const SunTimes sun{latitude, -static_cast<double>(longitude), 0.0};
        sunrise = sun.sunrise(today).addSecs(sunriseOffset * 60);
        sunset = sun.sunset(today).addSecs(sunsetOffset * 60);
    } else {
        // dayTime and nightTime are minutes since midnight: 390 gives 6:30.
        sunrise = QTime(dayTime / 60, dayTime % 60);
        sunset = QTime(nightTime / 60, nightTime % 60);
    }

    // Time-of-day arithmetic wraps at midnight; an invalid time (no sunset that day) compares
    // below every valid one, so such a day is night throughout.
    const QTime now = QTime::fromMSecsSinceStartOfDay(static_cast<int>(std::clamp<std::int64_t>(nowMs, 0, 86399999)));
    // t and d are the twilight and transition lengths in seconds.
    const std::int32_t t = twilightTime * 60;
    const std::int32_t d = transitionTime * 60;
    // Night lies outside the span from sunrise - twilight to sunset + twilight.
    if (now < sunrise.addSecs(-t) || now > sunset.addSecs(t))
        return nightTarget;

    Ramp ramp;
    // Without twilight, the night-to-day ramp starts at sunrise and lasts transitionTime; day then
    // holds until sunset.
    if (twilightTime == 0) {
        if (now < sunrise.addSecs(d))
            ramp = {double(nightTarget), double(dayTarget), sunrise, transitionTime};
        else if (now <= sunset)
            return dayTarget;
        else
            ramp = {double(dayTarget), double(nightTarget), sunset, transitionTime};
    } else if (now < sunrise) {
        // The ramp to the twilight target starts one twilight length before sunrise, so it reaches
        // that target at sunrise.
        ramp = {double(nightTarget), double(twilightTarget), sunrise.addSecs(-t), twilightTime};
    } else if (now < sunrise.addSecs(d)) {
        ramp = {double(twilightTarget), double(dayTarget), sunrise, transitionTime};
    } else if (now > sunset) {
        ramp = {double(twilightTarget), double(nightTarget), sunset, twilightTime};
    } else if (now <= sunset.addSecs(-d)) {
        return dayTarget;
    } else {
        // The ramp from day to twilight starts one transition length before sunset and ends at
        // sunset.
        ramp = {double(dayTarget), double(twilightTarget), sunset.addSecs(-d), transitionTime};
    }
    // A zero-length ramp has already ended.
    if (ramp.minutes <= 0)
        return truncateTarget(ramp.to);
    return easedTarget(ramp, now);
}

bool BrightnessSchedule::update(float latitude, float longitude)
{
    // With lockMode 0 the target is left unchanged and update answers false.
    if (lockMode == 0)
        return false;
    const double previous = currentTarget;
    // The time-of-day hook, when set, replaces the wall clock.
    const std::int64_t now = g_timeOfDay ? g_timeOfDay() : QTime::currentTime().msecsSinceStartOfDay();
    currentTarget = targetAt(latitude, longitude, now);
    return currentTarget != previous;
}

void setSensorReadings(const SensorReadings* readings)
{
    g_sensorReadings = readings;
}

void setSensorRequestHook(SensorRequestHook hook)
{
    g_sensorRequestHook = std::move(hook);
}

void setTimeOfDaySource(std::function<std::int64_t()> source)
{
    g_timeOfDay = std::move(source);
}

double BrightnessSchedule::nextSensorTarget(std::shared_ptr<SensorSession>& sensorSession, std::int32_t slot,
                                            float latitude, float longitude)
{
    BrightnessSchedule& s = *this;
    if (!sensorSession)
        sensorSession = std::make_shared<SensorSession>();
    SensorSession& session = *sensorSession;
    // The request hook is asked only on the calls where the counter modulo 32 equals `slot`, and
    // only when the url parses.
    if (session.counter % 32 == static_cast<std::uint32_t>(slot) && g_sensorRequestHook) {
        const QUrl url(QString::fromStdString(s.url));
        if (url.isValid())
            g_sensorRequestHook(sensorSession, s.url);
    }
    ++session.counter;
    if (s.geoFallback)
        s.update(latitude, longitude);

    const double lastValue = g_sensorReadings ? g_sensorReadings->sensorLastValue() : 100.0;
    const std::int32_t good = g_sensorReadings ? g_sensorReadings->sensorGoodReadings() : 0;
    const std::int32_t failed = g_sensorReadings ? g_sensorReadings->sensorFailedReadings() : 0;
    // Each call moves the smoothed value 5% toward the last reading. Without readings, that last
    // reading counts as 100.
    session.smoothed = 0.95 * session.smoothed + 0.05 * lastValue;

    std::int32_t t = s.nightTarget;
    if (s.sensorMax != s.sensorMin) {
        const double low = std::min(s.sensorMin, s.sensorMax);
        const double high = std::max(s.sensorMin, s.sensorMax);
        const double reading = std::clamp(session.smoothed, low, high);
        // Maps the clamped reading linearly from sensorMin..sensorMax onto nightTarget..dayTarget.
        // With min 0, max 200, night 20 and day 100, a reading of 50 gives 20 + 80 * 0.25 = 40.
        // When min equals max, the night target stays.
        t = truncateTarget(double(s.dayTarget - s.nightTarget) * (reading - s.sensorMin) / (s.sensorMax - s.sensorMin) +
                           s.nightTarget);
    }
    if (s.geoFallback) {
        const std::int32_t scheduled = truncateTarget(s.currentTarget);
        // With geoFallback, the scheduled target replaces the sensor's target when more than 10
        // readings failed or none succeeded. Otherwise the scheduled target caps it.
        if (failed > 10 || good == 0)
            t = scheduled;
        t = std::min(t, scheduled);
    }
    if (t != truncateTarget(s.sensorTarget))
        t = truncateTarget(t * 0.05 + s.sensorTarget * 0.95);
    s.sensorTarget = t;
    return s.sensorTarget;
}

} // namespace tavrel
