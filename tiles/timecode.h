#pragma once
// A time of day or duration as it travels in the VSync packet: hours, minutes, seconds and a 24-bit
// fraction of a second. The clock reading keeps microseconds in the fraction; a conversion from
// seconds keeps 1/16777215 s units, which is also the scale the text form reads.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavrel {

struct Timecode {
    static constexpr std::size_t byteSize = 6;

    std::uint8_t hours = 0;
    std::uint8_t minutes = 0;
    std::uint8_t seconds = 0;
    std::uint32_t fraction = 0; // low 24 bits

    // Time of day in UTC from the system clock; fraction = microseconds of the second.
    static Timecode now();
    // Seconds (duration or time of day), taken in single precision; fraction = round(part × 16777215).
    // NaN gives 00:00:00.000; values beyond ±2^31 s are held just inside.
    static Timecode fromSeconds(double seconds);

    // "hh:mm:ss.mmm" with the fraction read in 1/16777215 s units.
    std::string toText() const;

    // hours, minutes, seconds, then the fraction's three bytes least significant first.
    void writeBytes(std::uint8_t* out) const;
};

} // namespace tavrel
