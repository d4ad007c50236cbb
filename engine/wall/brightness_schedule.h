#pragma once
// The rules by which a screen's brightness target follows a fixed value, the time of day (with or
// without the computed sunrise and sunset) or a light sensor. Times are minutes after midnight;
// targets are on the scale of Screen::target.

#include "foundation/relaxed.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tavrel {

struct SensorSession;

// A target value as int32, toward zero; NaN gives 0 and out-of-range values the nearest end.
std::int32_t truncateTarget(double value);

struct BrightnessSchedule {
    // Written by the model's setters while the GUI timer and the engine read them.
    Relaxed<std::int32_t> lockMode = 0; // 0 fixed target, 1 time of day, 2 light sensor
    Relaxed<bool> geoFallback = false;
    Relaxed<bool> useSunrise = true;
    Relaxed<std::int32_t> sunriseOffset = 0; // minutes
    Relaxed<std::int32_t> sunsetOffset = 0;
    Relaxed<std::int32_t> dayTime = 360;
    Relaxed<std::int32_t> nightTime = 1080;
    Relaxed<std::int32_t> dayTarget = 500;
    Relaxed<std::int32_t> twilightTarget = 200;
    Relaxed<std::int32_t> nightTarget = 100;
    Relaxed<std::int32_t> transitionTime = 60; // minutes
    Relaxed<std::int32_t> twilightTime = 15;
    Relaxed<std::int32_t> sensorMax = 500;
    Relaxed<std::int32_t> sensorMin = 100;
    // Computed by the screen from the rules above.
    Relaxed<double> currentTarget = 200.0;
    Relaxed<double> sensorTarget = 200.0;
    Relaxed<double> reportedTarget = 200.0;
    SharedText url = "http://127.0.0.1/index.htm?em";

    // The target at `nowMs` (milliseconds since local midnight) of today, or of the day with that
    // Julian day number. Latitude and longitude in degrees, east and north positive.
    std::int32_t targetAt(float latitude, float longitude, std::int64_t nowMs) const;
    std::int32_t targetOn(float latitude, float longitude, std::int64_t nowMs, std::int64_t julianDay) const;

    // Outside mode 0: currentTarget = the target now; true when that changed it.
    bool update(float latitude, float longitude);

    // One step of the light-sensor mode for the screen at position `slot`: sends that screen's
    // share of the sensor requests, smooths the last reading into sensorTarget (made in the
    // session, created here when missing) and returns it.
    double nextSensorTarget(std::shared_ptr<SensorSession>& session, std::int32_t slot, float latitude,
                            float longitude);
};

// One screen's light-sensor requests: the counter spreads the screens' requests over the updates.
struct SensorSession {
    std::uint32_t counter = 0;
    double smoothed = 10.0;
};

// The process-wide light-sensor figures; the main window's sensor reply handler keeps them.
class SensorReadings {
public:
    virtual ~SensorReadings() = default;
    virtual double sensorLastValue() const = 0;
    virtual std::int32_t sensorGoodReadings() const = 0;
    virtual std::int32_t sensorFailedReadings() const = 0;
};

// GUI thread only. Without readings the sensor reads 100 with no good and no failed readings.
void setSensorReadings(const SensorReadings* readings);

// Asked to send one sensor request for a session; without it no request is sent and the targets
// keep following the last reading.
using SensorRequestHook = std::function<void(const std::shared_ptr<SensorSession>&, const std::string& url)>;
void setSensorRequestHook(SensorRequestHook hook);

// The local time of day that update() reads, in milliseconds since midnight; tests replace it.
void setTimeOfDaySource(std::function<std::int64_t()> source);

} // namespace tavrel
