/*
 * Splits a clock reading or a seconds count into hours, minutes, seconds and a 24-bit fraction,
 * then prints those fields as text or packs them into six bytes. now() takes the UTC time of day,
 * and fromSeconds() splits a value held in single precision.
 */
#include "tiles/timecode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace tavrel {

namespace {

constexpr std::int64_t microsPerDay = 86400000000LL;
constexpr float fractionScale = 16777215.0f;

// Rounds toward minus infinity rather than toward zero: floorDiv(-7, 2) first gives -3, then the
// nonzero remainder and opposite signs lower it to -4.
std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

} // namespace

Timecode Timecode::now()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const std::int64_t micros = static_cast<std::int64_t>(ts.tv_sec) * 1000000 + floorDiv(ts.tv_nsec, 1000);
    // The floored remainder keeps ofDay in 0..microsPerDay-1 even before the epoch: micros = -1
    // gives microsPerDay - 1.
    const std::int64_t ofDay = micros - floorDiv(micros, microsPerDay) * microsPerDay;

    Timecode t;
    const std::int64_t hours = ofDay / 3600000000LL;
    const std::int64_t minutes = ofDay / 60000000LL - hours * 60;
    t.hours = static_cast<std::uint8_t>(hours);
    t.minutes = static_cast<std::uint8_t>(minutes);
    t.seconds = static_cast<std::uint8_t>((ofDay - hours * 3600000000LL - minutes * 60000000LL) / 1000000);
    t.fraction = static_cast<std::uint32_t>(ofDay % 1000000);
    return t;
}

Timecode Timecode::fromSeconds(double seconds)
{
    // NaN gives zero; anything beyond the 32-bit seconds is held at their ends (the float nearest
    // them inside), so no conversion below is undefined.
    constexpr double largest = 2147483520.0; // the largest float below 2^31
    const double held = std::isnan(seconds) ? 0.0 : std::clamp(seconds, -largest, largest);
    const float single = static_cast<float>(held);
    float whole = 0.0f;
    const float part = std::modf(single, &whole);
    const std::int32_t n = static_cast<std::int32_t>(whole);
    // Example: 3723.5 s gives n = 3723 (01:02:03) and f = lround(8388607.5) = 8388608.
    const std::int32_t f = static_cast<std::int32_t>(std::lround(part * fractionScale));

    Timecode t;
    t.hours = static_cast<std::uint8_t>(n / 3600);
    t.minutes = static_cast<std::uint8_t>((n / 60) % 60);
    t.seconds = static_cast<std::uint8_t>(n % 60);
    t.fraction = static_cast<std::uint32_t>(f) & 0xFFFFFFu;
    return t;
}

std::string Timecode::toText() const
{
    char text[32];
    // Dividing by 16777 turns the fraction into milliseconds: 8388608 / 16777 prints 500.
    std::snprintf(text, sizeof text, "%02i:%02i:%02i.%03i", hours, minutes, seconds,
                  static_cast<int>(fraction / 16777));
    return text;
}

void Timecode::writeBytes(std::uint8_t* out) const
{
    out[0] = hours;
    out[1] = minutes;
    out[2] = seconds;
    out[3] = static_cast<std::uint8_t>(fraction & 0xFF);
    out[4] = static_cast<std::uint8_t>((fraction >> 8) & 0xFF);
    out[5] = static_cast<std::uint8_t>((fraction >> 16) & 0xFF);
}

} // namespace tavrel
