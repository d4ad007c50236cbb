#pragma once
// The rules by which a screen's brightness target follows a fixed value, the time of day (with or
// without the computed sunrise and sunset) or a light sensor. Times are minutes after midnight;
// targets are on the scale of Screen::target.

#include <cstdint>
#include <string>

namespace tavrel {

struct BrightnessSchedule {
    std::int32_t lockMode = 0; // 0 fixed target, 1 time of day, 2 light sensor
    bool geoFallback = false;
    bool useSunrise = true;
    std::int32_t sunriseOffset = 0; // minutes
    std::int32_t sunsetOffset = 0;
    std::int32_t dayTime = 360;
    std::int32_t nightTime = 1080;
    std::int32_t dayTarget = 500;
    std::int32_t twilightTarget = 200;
    std::int32_t nightTarget = 100;
    std::int32_t transitionTime = 60; // minutes
    std::int32_t twilightTime = 15;
    std::int32_t sensorMax = 500;
    std::int32_t sensorMin = 100;
    // Computed by the screen from the rules above.
    double currentTarget = 200.0;
    double sensorTarget = 200.0;
    double reportedTarget = 200.0;
    std::string url = "http://127.0.0.1/index.htm?em";
};

} // namespace tavrel
