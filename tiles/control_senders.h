#pragma once
// What the per-tick VSync and Gamma senders need of a section, its screen and its adapter, and
// the rules that turn those values into packet fields. The senders themselves are operations of
// UdpDevice (tiles/udp_device.h); the engine fills the values from its sections.

#include "tiles/packet_format.h"
#include "tiles/timecode.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

namespace tavrel {

// Writes one timing line per VSync to the log file (Lua dev.vsyncLog).
extern std::atomic<bool> vsyncLog;

// Nominal frame period in microseconds of a frame-rate code; 0 for a code without one.
std::uint32_t nominalPeriodUs(std::uint16_t rateCode);

// The lowest tile firmware that takes the nominal and the filtered period as they are.
constexpr std::uint16_t kMeasuredPeriodFirmware = 0x0203;

struct VSyncSource {
    // 1..0xFFFF for every tile of the adapter; else the section's first and last tile ids (0..0
    // for a section without tiles).
    std::uint16_t firstId = 1;
    std::uint16_t lastId = kAllTileIds;
    std::uint64_t framesSent = 0;  // the adapter's frame counter
    std::uint16_t minFirmware = 0; // lowest firmware among the adapter's tiles
};

// Periods in seconds; `now` is the UTC time of day that goes into the packet.
VSyncPacket vsyncPacket(const VSyncSource& source, double filteredPeriod, double nominalPeriod, std::uint16_t rateCode,
                        const Timecode& now);

// The line the VSync log writes for one packet.
std::string vsyncLogLine(std::uint64_t framesSent, std::uint16_t rateCode, double actualPeriod, double filteredPeriod,
                         double nominalPeriod);

struct GammaSource {
    std::uint16_t firstId = 1; // as for VSyncSource
    std::uint16_t lastId = kAllTileIds;
    // The screen's colour settings.
    double gamma = 2.2;
    double red = 1.0;
    double green = 1.0;
    double blue = 1.0;
    double brightness = 1.0;
    double contrast = 1.0;
    double saturation = 1.0;
    double lumBrightness = 0.0;
    std::int32_t colourSpace = 3;  // forced YUV mode 0..3
    std::uint32_t changeCount = 0; // settings revision
    // Brightness target: the fixed one, and the schedule's and the sensor's current ones.
    std::int32_t target = 200;
    std::int32_t lockMode = 0; // 0 fixed, 1 time of day, 2 light sensor
    bool geoFallback = false;
    double currentTarget = 200.0;
    double sensorTarget = 200.0;
    // The section's colour capabilities.
    bool firstColourCapability = false;
    bool secondColourCapability = false;
};

// The whole-number target the tiles aim for under the screen's lock mode.
std::int32_t gammaBrightnessTarget(const GammaSource& source);
// 0, 1 or 2 from the screen's forced YUV mode and the section's colour capabilities.
std::uint32_t gammaColourMode(const GammaSource& source);
GammaPacket gammaPacket(const GammaSource& source, double brightnessFactor);

// Whether a transfer-thread tick sends Gamma: every 32nd frame, and the first three.
inline bool gammaDue(std::uint64_t framesSent) { return (framesSent & 0x1F) == 0 || framesSent <= 2; }

} // namespace tavrel
