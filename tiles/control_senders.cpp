/*
 * Turns a section's, screen's and adapter's values into VSync and Gamma packet fields, and
 * implements UdpDevice's control senders. Each sender takes a slot from the send ring and builds
 * its packet in place within SendRing::kSlotSize bytes. It then hands the slot and built size to
 * send, which uses the device's target, or to sendTo, which uses an explicit endpoint. The field
 * rules live in free functions that need no device, so vsyncPacket and gammaPacket return plain
 * packets that the senders only build and send.
 */
#include "tiles/control_senders.h"

#include "foundation/log_file.h"
#include "tiles/send_ring.h"
#include "tiles/tile.h"
#include "tiles/udp_device.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace tavrel {

// Read with relaxed ordering: it only gates an extra log line, and no other data depends on seeing
// it.
std::atomic<bool> vsyncLog{false};

namespace {

// Indexed by rate code; nominalPeriodUs returns 0 for any code past the end.
constexpr std::uint32_t kNominalPeriodsUs[] = {41708, 41666, 20000, 40000, 33366, 33333, 16949, 16683, 16666};

// Seconds to whole microseconds, truncated; a period that is not a positive finite number gives 0.
std::uint32_t toMicroseconds(double seconds)
{
    const double us = std::trunc(seconds * 1e6);
    // The negated test also catches NaN, which compares false with everything.
    if (!(us > 0.0))
        return 0;
    // Example: 0.0400004 s gives trunc(40000.4) = 40000; anything at or above 4294967295
    // saturates.
    return us >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(us);
}

} // namespace

std::uint32_t nominalPeriodUs(std::uint16_t rateCode)
{
    return rateCode < std::size(kNominalPeriodsUs) ? kNominalPeriodsUs[rateCode] : 0;
}

VSyncPacket vsyncPacket(const VSyncSource& source, double filteredPeriod, double nominalPeriod, std::uint16_t rateCode,
                        const Timecode& now)
{
    VSyncPacket packet;
    packet.firstId = source.firstId;
    packet.lastId = source.lastId;
    packet.rateCode = rateCode;
    packet.framesSent = source.framesSent;
    packet.hours = now.hours;
    packet.minutes = now.minutes;
    packet.seconds = now.seconds;
    packet.microseconds = now.fraction;
    // Older firmware reads the first period as the rate's nominal one and the second as the
    // engine's; newer firmware takes the engine's nominal and smoothed measured period.
    if (source.minFirmware >= kMeasuredPeriodFirmware) {
        packet.periodUs = toMicroseconds(nominalPeriod);
        packet.actualPeriodUs = toMicroseconds(filteredPeriod);
    } else {
        packet.periodUs = nominalPeriodUs(rateCode);
        packet.actualPeriodUs = toMicroseconds(nominalPeriod);
    }
    return packet;
}

std::string vsyncLogLine(std::uint64_t framesSent, std::uint16_t rateCode, double actualPeriod, double filteredPeriod,
                         double nominalPeriod)
{
    char line[160];
    // Only the low 16 bits of the frame counter are printed.
    std::snprintf(line, sizeof line, " Frame: %08u Rate: %02u Actu: %f Filt: %f Hard: %f",
                  static_cast<unsigned>(framesSent & 0xFFFF), static_cast<unsigned>(rateCode), actualPeriod,
                  filteredPeriod, nominalPeriod);
    return line;
}

std::int32_t gammaBrightnessTarget(const GammaSource& source)
{
    // Lock mode 0, or any mode other than 1 and 2, keeps the fixed target.
    double target = source.target;
    if (source.lockMode == 1)
        target = source.currentTarget;
    else if (source.lockMode == 2)
        target = source.geoFallback ? std::min(source.currentTarget, source.sensorTarget) : source.sensorTarget;
    if (std::isnan(target))
        return 0;
    // Truncated toward zero, then clamped to the int32 range before the cast: 150.9 gives 150,
    // -3.7 gives -3.
    return static_cast<std::int32_t>(std::clamp(std::trunc(target), -2147483648.0, 2147483647.0));
}

std::uint32_t gammaColourMode(const GammaSource& source)
{
    switch (source.colourSpace) {
    // A forced mode is kept only when the section has the matching capability; every other case
    // falls back to 1.
    case 0: return source.firstColourCapability ? 0 : 1;
    case 2: return source.secondColourCapability ? 2 : 1;
    default: return 1;
    }
}

GammaPacket gammaPacket(const GammaSource& source, double brightnessFactor)
{
    GammaPacket packet;
    packet.firstId = source.firstId;
    packet.lastId = source.lastId;
    packet.gamma = source.gamma;
    packet.redGain = source.red;
    packet.greenGain = source.green;
    packet.blueGain = source.blue;
    packet.brightnessTarget = gammaBrightnessTarget(source);
    packet.colourMode = gammaColourMode(source);
    packet.settingsRevision = source.changeCount;
    // The only field scaled by the caller's factor.
    packet.brightness = brightnessFactor * source.brightness;
    packet.contrast = source.contrast;
    packet.saturation = source.saturation;
    packet.luminanceBrightness = source.lumBrightness;
    return packet;
}

bool UdpDevice::sendVSync(const VSyncSource& source, double actualPeriod, double filteredPeriod, double nominalPeriod,
                          std::uint16_t rateCode)
{
    std::uint8_t* slot = sendRing().take();
    const std::size_t size = vsyncPacket(source, filteredPeriod, nominalPeriod, rateCode, Timecode::now()).build(slot, SendRing::kSlotSize);
    if (vsyncLog.load(std::memory_order_relaxed))
        writeLogFile(initLogFile(), vsyncLogLine(source.framesSent, rateCode, actualPeriod, filteredPeriod, nominalPeriod));
    return send(slot, size);
}

bool UdpDevice::sendGamma(const GammaSource& source, double brightnessFactor)
{
    std::uint8_t* slot = sendRing().take();
    return send(slot, gammaPacket(source, brightnessFactor).build(slot, SendRing::kSlotSize));
}

bool UdpDevice::sendAnybodyThere(std::uint16_t argument, const UdpEndpoint& endpoint, std::uint16_t firstId,
                                 std::uint16_t lastId)
{
    std::uint8_t* slot = sendRing().take();
    // Goes to the given endpoint rather than the device's target.
    return sendTo(slot, buildAnybodyThere(slot, SendRing::kSlotSize, argument, firstId, lastId), endpoint);
}

bool UdpDevice::tileRequest(PacketType type, const Tile& tile, std::uint16_t value)
{
    std::uint8_t* slot = sendRing().take();
    // The tile id is cut to 16 bits, and the packet goes to the tile's own endpoint.
    return sendTo(slot, buildTileRequest(slot, SendRing::kSlotSize, type, static_cast<std::uint16_t>(tile.id), value),
                  tile.endpoint);
}

bool UdpDevice::sendRequestStat(const Tile& tile)
{
    return tileRequest(PacketType::RequestStat, tile);
}

bool UdpDevice::sendRequestProof(const Tile& tile)
{
    return tileRequest(PacketType::requestProof, tile);
}

bool UdpDevice::sendProofSetStatus(const Tile& tile, std::uint16_t status)
{
    return tileRequest(PacketType::proofSetStatus, tile, status);
}

bool UdpDevice::sendReset(const Tile& tile)
{
    return tileRequest(PacketType::Reset, tile);
}

bool UdpDevice::sendLaunchIap(const Tile& tile)
{
    return tileRequest(PacketType::LaunchIap, tile);
}

bool UdpDevice::sendSetDebugStatus(const Tile& tile, std::uint16_t selector, std::uint16_t value)
{
    std::uint8_t* slot = sendRing().take();
    return sendTo(slot,
                  buildSetDebugStatus(slot, SendRing::kSlotSize, static_cast<std::uint16_t>(tile.id), selector, value),
                  tile.endpoint);
}

bool UdpDevice::sendSetTileIP(const MacAddress& mac, std::uint32_t ipv4NetworkOrder, std::uint16_t tileId)
{
    std::uint8_t* slot = sendRing().take();
    // Takes the address in network order and builds the packet from the host-order value; it goes
    // to the device's target, not to a tile endpoint.
    return send(slot, buildSetTileIp(slot, SendRing::kSlotSize, mac, ntohl(ipv4NetworkOrder), tileId));
}

} // namespace tavrel
