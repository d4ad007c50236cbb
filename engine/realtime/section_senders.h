#pragma once
// The per-tick VSync and Gamma of one section: their values taken from the section, its screen
// and its adapter, and sent on the adapter's device (tiles/control_senders.h has the packet rules).

#include "tiles/control_senders.h"

#include <cstdint>
#include <utility>

namespace tavrel {

class Screen;
class ScreenSection;
class UdpDevice;

// firstId..lastId of a section's VSync and Gamma: 1..0xFFFF for every tile of the adapter, else
// the section's first and last tile (0..0 for a section without tiles).
std::pair<std::uint16_t, std::uint16_t> sectionTileIds(const ScreenSection& section, bool allTiles);

GammaSource gammaSource(const Screen& screen, const ScreenSection& section, bool allTiles);

// The section's adapter gives the frame counter and firmware; false (nothing sent) once it is gone.
bool sendVSync(UdpDevice& device, const ScreenSection& section, double actualPeriod, double filteredPeriod,
               double nominalPeriod, std::uint16_t rateCode, bool allTiles);
// The section's screen gives the values; false (nothing sent) once the screen is gone.
bool sendGamma(UdpDevice& device, const ScreenSection& section, double brightnessFactor, bool allTiles);

} // namespace tavrel
