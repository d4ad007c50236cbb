#pragma once
// Moving data between the controller and any part of a tile's memory while its application
// runs: the calibration image into the tile's buffered flash, a caller's bytes to an address,
// and a range read back. Each call blocks its thread and uses a device the caller opened
// towards the tile's adapter. A selector of 1 skips the erase step.

#include <cstdint>

namespace tavrel {

class Tile;
class UdpDevice;

// Writes the whole flash image (a calibration image, firmware/flash_image.h); ends with
// "<name>: Calibration upgrade completed *Great Success*" or "... with *Noble Failure*".
bool upgradeCalibration(UdpDevice& device, const Tile& tile, std::uint32_t selector);
// Writes length bytes of `bytes` from address on; "<name>: upload completed" or "upload failed".
bool uploadImage(UdpDevice& device, const Tile& tile, const std::uint8_t* bytes, std::uint32_t address,
                 std::uint32_t length, std::uint32_t selector);
// Fills destination (at least length bytes) from the tile's memory at address; after a failure
// it holds what was read. "<name>: download completed" or "download failure".
bool downloadImage(UdpDevice& device, const Tile& tile, std::uint8_t* destination, std::uint32_t address,
                   std::uint32_t length);

} // namespace tavrel
