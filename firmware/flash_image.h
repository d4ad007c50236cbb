#pragma once
// The one image the controller writes into a tile's flash, and its two loaders: firmware and
// factory images from Intel HEX files, and calibration images from calibration files.
//
// The image has no lock: every loader and every reader runs while its caller holds the engine's
// start/stop mutex.

#include <cstdint>
#include <string>
#include <vector>

namespace tavrel {

struct FlashImage {
    std::vector<std::uint8_t> bytes; // the first byte belongs at startAddress
    std::uint32_t size = 0;
    std::uint32_t startAddress = 0;
};

FlashImage& flashImage();

// Where a tile buffers its calibration.
constexpr std::uint32_t kCalibrationAddress = 0xFF000000;
// The widest span of addresses an image may cover (a file's lowest to its highest data byte).
constexpr std::uint32_t kMaxImageSpan = 0x01000000;

// True when the file decoded without error and held data; the image then covers the file's
// addresses from the lowest to the highest, bytes no record gives being 0xFF (erased flash).
// Every message goes to the log; a failed load leaves the image as it was, except that a file
// without data empties it.
bool loadHexImage(const std::string& path);

// Reads the calibration file into currentCalibration (whatever it holds; a gain text that throws
// leaves both as they were) and, when its grid has cells, lays them into the image at
// kCalibrationAddress: 6 bytes a pixel for gain matrices, the cells unchanged for the others.
bool loadCalibrationImage(const std::string& path);

} // namespace tavrel
