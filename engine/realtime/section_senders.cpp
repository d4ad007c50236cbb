/*
 * Fills the VSync and Gamma inputs of one section and passes them to the device's senders.
 * sectionTileIds supplies the id range both packets share. gammaSource copies the screen's colour,
 * target and schedule settings plus the section's colour capabilities. sendVSync and sendGamma
 * first lock the section's weak link to its adapter or screen, and give up when that link has
 * expired.
 */
#include "engine/realtime/section_senders.h"

#include "engine/wall/screen.h"
#include "engine/wall/screen_section.h"
#include "tiles/adapter.h"
#include "tiles/tile.h"
#include "tiles/udp_device.h"

#include <memory>
#include <tuple>

namespace tavrel {

std::pair<std::uint16_t, std::uint16_t> sectionTileIds(const ScreenSection& section, bool allTiles)
{
    if (allTiles)
        return {1, kAllTileIds};
    if (section.tiles.empty())
        return {0, 0};
    const auto idOf = [](const std::shared_ptr<Tile>& tile) {
        // A null tile entry counts as id 0, and ids are cut to 16 bits.
        return tile ? static_cast<std::uint16_t>(tile->id) : std::uint16_t{0};
    };
    // Only the first and last entries are read, so the range follows the order of section.tiles.
    return {idOf(section.tiles.front()), idOf(section.tiles.back())};
}

GammaSource gammaSource(const Screen& screen, const ScreenSection& section, bool allTiles)
{
    GammaSource source;
    // The same id range as this section's VSync gets.
    std::tie(source.firstId, source.lastId) = sectionTileIds(section, allTiles);
    source.gamma = screen.gamma;
    source.red = screen.red;
    source.green = screen.green;
    source.blue = screen.blue;
    source.brightness = screen.brightness;
    source.contrast = screen.contrast;
    source.saturation = screen.saturation;
    source.lumBrightness = screen.lumBrightness;
    source.colourSpace = screen.colourSpace;
    source.changeCount = screen.changeCount;
    source.target = screen.target;
    source.lockMode = screen.schedule.lockMode;
    source.geoFallback = screen.schedule.geoFallback;
    source.currentTarget = screen.schedule.currentTarget;
    source.sensorTarget = screen.schedule.sensorTarget;
    source.firstColourCapability = section.firstColourCapability;
    source.secondColourCapability = section.secondColourCapability;
    return source;
}

bool sendVSync(UdpDevice& device, const ScreenSection& section, double actualPeriod, double filteredPeriod,
               double nominalPeriod, std::uint16_t rateCode, bool allTiles)
{
    // Held for the build, like the screen of a Gamma.
    const std::shared_ptr<Adapter> adapter = section.adapterLink.lock();
    // Returns before anything is built, so the device gets no packet for an expired adapter.
    if (!adapter)
        return false;
    VSyncSource source;
    std::tie(source.firstId, source.lastId) = sectionTileIds(section, allTiles);
    source.framesSent = adapter->framesSent;
    source.minFirmware = adapter->minFirmware;
    // The adapter's frame counter and firmware are read once, while the lock above keeps the
    // adapter alive.
    return device.sendVSync(source, actualPeriod, filteredPeriod, nominalPeriod, rateCode);
}

bool sendGamma(UdpDevice& device, const ScreenSection& section, double brightnessFactor, bool allTiles)
{
    // Held for the build, so a screen removed meanwhile stays whole until the packet is built.
    const std::shared_ptr<Screen> screen = section.screenLink.lock();
    if (!screen)
        return false;
    return device.sendGamma(gammaSource(*screen, section, allTiles), brightnessFactor);
}

} // namespace tavrel
