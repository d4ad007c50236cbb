/*
 * Builds the single flash image, either from an Intel HEX file or from a calibration record.
 * loadHexImage decodes the file with IntelHexReader, logs its errors and warnings, and copies the
 * address map into one buffer that starts at the lowest address. loadCalibrationImage replaces
 * currentCalibration with the record read and serialises the grid of that record's format for
 * kCalibrationAddress. Both write into the static FlashImage that flashImage returns.
 */
#include "firmware/flash_image.h"

#include "firmware/calibration_file.h"
#include "firmware/intel_hex_reader.h"
#include "foundation/message_hub.h"
#include "tiles/wire_bytes.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace tavrel {

namespace {

// 2^18 cells x 48 bytes = 0xC00000, and 0x100000000 - 0xFF000000 = 0x1000000, so even the largest
// fixed-matrix grid fits.
static_assert(kMaxCalibrationCells * FixedMatrixCell::kSize <= 0x100000000ull - kCalibrationAddress,
              "the largest calibration image must fit below the end of the address space");

std::string loadedLine(std::uint32_t start, std::uint32_t size)
{
    char text[64];
    std::snprintf(text, sizeof text, "Loaded: start address 0x%08X, size %u", start, size);
    return text;
}

// A gain in internal units as the tile takes it: truncated, 0 .. 65535.
std::uint16_t gainWord(float value)
{
    // The negated test also sends NaN and negative gains to 0. A gain of 12.9 becomes 12.
    if (!(value > 0.0f))
        return 0;
    if (value >= 65535.0f)
        return 65535;
    return static_cast<std::uint16_t>(std::trunc(value));
}

template <typename Cell>
std::vector<std::uint8_t> cellBytes(const CalibrationGrid<Cell>& grid)
{
    std::vector<std::uint8_t> bytes(grid.cells.size() * Cell::kSize);
    for (std::size_t i = 0; i < grid.cells.size(); ++i)
        grid.cells[i].write(bytes.data() + i * Cell::kSize);
    return bytes;
}

std::vector<std::uint8_t> gainBytes(const CalibrationGrid<GainMatrix>& grid)
{
    // Six bytes a cell: red (m0) at +0, green (m5) at +2 and blue (m10) at +4. The other matrix
    // entries are not written.
    std::vector<std::uint8_t> bytes(grid.cells.size() * 6);
    for (std::size_t i = 0; i < grid.cells.size(); ++i) {
        const GainMatrix& cell = grid.cells[i];
        wire::putU16(bytes.data(), i * 6, gainWord(cell.m[0]));
        wire::putU16(bytes.data(), i * 6 + 2, gainWord(cell.m[5]));
        wire::putU16(bytes.data(), i * 6 + 4, gainWord(cell.m[10]));
    }
    return bytes;
}

} // namespace

FlashImage& flashImage()
{
    static FlashImage image;
    return image;
}

bool loadHexImage(const std::string& path)
{
    // A folder opens as a stream here and would read as an empty image.
    std::error_code error;
    std::ifstream file;
    // A missing path, or a failed status check, also leaves the stream closed, and the load ends
    // with the open error.
    if (std::filesystem::is_regular_file(path, error))
        file.open(path, std::ios::in);
    if (!file.is_open()) {
        log("error opening hex file");
        return false;
    }
    log("Hex File Opened...");
    IntelHexReader reader;
    reader.decode(file);
    for (const std::string& error : reader.errors)
        log("Hex File Error: " + error);
    // Decode errors end the load before flashImage is touched, so the previous image stays.
    // Warnings are logged only when there were no errors.
    if (!reader.errors.empty())
        return false;
    for (const std::string& warning : reader.warnings)
        log("Hex File Warning: " + warning);
    log("Hex File Parsed Ok...");

    FlashImage& image = flashImage();
    const std::size_t count = reader.addressMap.size();
    log("size of data:" + std::to_string(count));
    // Only the bytes and the size are cleared here; startAddress keeps its old value.
    if (count == 0) {
        log("Weird: no start address found");
        image.bytes.clear();
        image.size = 0;
        return false;
    }
    const std::uint32_t start = reader.addressMap.begin()->first;
    // The span is computed in 64 bits so that data at both 0x00000000 and 0xFFFFFFFF gives 2^32
    // instead of wrapping. Data at 0x08000000 and 0x08001FFF gives 0x2000 bytes.
    const std::uint64_t span = std::uint64_t(reader.addressMap.rbegin()->first) - start + 1;
    if (span > kMaxImageSpan) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "Hex File Error: data from 0x%08X spans %llu bytes, more than the %u an image can hold", start,
                      static_cast<unsigned long long>(span), kMaxImageSpan);
        log(text);
        return false;
    }
    // Gaps between records read as erased flash.
    image.bytes.assign(static_cast<std::size_t>(span), 0xFF);
    for (const auto& [address, value] : reader.addressMap)
        image.bytes[address - start] = value;
    image.startAddress = start;
    image.size = static_cast<std::uint32_t>(span);
    log(loadedLine(image.startAddress, image.size));
    return true;
}

bool loadCalibrationImage(const std::string& path)
{
    CalibrationData& current = currentCalibration();
    // The record is assigned before it is checked, so a failed read leaves currentCalibration as
    // the failed record. An exception from loadCalibrationFile leaves it as it was.
    current = loadCalibrationFile(path);
    if (current.emptyGrid())
        return false;
    std::vector<std::uint8_t> bytes;
    switch (current.format) {
    case 1:
        bytes = gainBytes(current.gains);
        break;
    case 2:
        bytes = cellBytes(current.coarseFine);
        break;
    case 3:
        bytes = cellBytes(current.gainPairs);
        break;
    case 4:
        bytes = cellBytes(current.fixedMatrices);
        break;
    // A format outside 1 to 4 returns false and leaves the image unchanged.
    default:
        return false;
    }
    FlashImage& image = flashImage();
    image.bytes = std::move(bytes);
    image.startAddress = kCalibrationAddress;
    // The static_assert above keeps the byte count of a grid within the 32-bit size.
    image.size = static_cast<std::uint32_t>(image.bytes.size());
    log(loadedLine(image.startAddress, image.size));
    return true;
}

} // namespace tavrel
