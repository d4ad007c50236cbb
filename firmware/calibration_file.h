#pragma once
// Per-pixel calibration of one tile as read from a calibration file (".vu1", ".txt", ".csv",
// ".cal2", ".cal3", ".cal4"), and the gains written back as text. The flash-image loader keeps
// the last record read as currentCalibration and lays its grid into the image that a
// calibration upgrade writes (firmware/flash_image.h).
//
// Only callers that hold the engine's start/stop mutex read or replace currentCalibration.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrel {

// A 4 x 4 matrix, row by row m0 .. m15: m0, m5 and m10 are the red, green and blue gains in
// internal units (the file's gain x 8); a cell set by a file has m15 = 1.
struct GainMatrix {
    std::array<float, 16> m{};
};
static_assert(sizeof(GainMatrix) == 64);

// The cells of formats 2 to 4 travel byte for byte into the tile: write() lays out the bytes.
struct CoarseFineCell {
    static constexpr std::size_t kSize = 9;
    // red, green, blue
    std::array<std::uint16_t, 3> coarse{};
    std::array<std::int8_t, 3> fine{};

    void write(std::uint8_t* out) const; // coarse (u16) then fine (i8), per colour
};

struct GainPairCell {
    static constexpr std::size_t kSize = 12;
    // red A, red B, green A, green B, blue A, blue B
    std::array<std::uint16_t, 6> values{};

    void write(std::uint8_t* out) const;
};

struct FixedMatrixCell {
    static constexpr std::size_t kSize = 48;
    // 3 x 4 matrix, row by row, 16.16 fixed point
    std::array<std::int32_t, 12> values{};

    void write(std::uint8_t* out) const; // each value high half-word first
};

// Cells in row-major order; files number columns x and rows y from 1.
template <typename Cell>
struct CalibrationGrid {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::vector<Cell> cells;

    bool empty() const { return cells.empty(); }
    void resize(std::uint64_t w, std::uint64_t h)
    {
        width = w;
        height = h;
        cells.assign(static_cast<std::size_t>(w * h), Cell{});
    }
    Cell& at(std::uint64_t x, std::uint64_t y) { return cells[static_cast<std::size_t>((y - 1) * width + (x - 1))]; }
};

struct CalibrationData {
    std::int32_t format = 1; // 1 gain matrices, 2 coarse and fine, 3 gain pairs, 4 fixed-point matrices
    std::array<std::uint32_t, 4> header{}; // a ".vu1" file's three header words, then 0
    CalibrationGrid<GainMatrix> gains;
    CalibrationGrid<CoarseFineCell> coarseFine;
    CalibrationGrid<GainPairCell> gainPairs;
    CalibrationGrid<FixedMatrixCell> fixedMatrices;

    // True when the grid of the record's format has no cell: a failed read, or a file of which
    // no line was accepted.
    bool emptyGrid() const;
};

// Grids beyond this many cells are refused: the sizes come from the files themselves.
constexpr std::uint64_t kMaxCalibrationCells = std::uint64_t(1) << 18;

// The record of the last calibration file loaded into the flash image.
CalibrationData& currentCalibration();

// By the file's extension, case-sensitively; an unknown one logs "error: unknown file type".
// Every failure gives the failed record (format 1, no cells), except a number of a ".txt" or
// ".csv" line that does not convert: that throws std::invalid_argument or std::out_of_range
// ("invalid stof argument", "stoi argument out of range" and the like).
CalibrationData loadCalibrationFile(const std::string& path);
CalibrationData readVu1File(const std::string& path);
CalibrationData readGainTextFile(const std::string& path);
CalibrationData readCal2File(const std::string& path);
CalibrationData readCal3File(const std::string& path);
CalibrationData readCal4File(const std::string& path);

// The gains of currentCalibration: ".txt" and ".csv" through writeGainTextFile; ".vu1" is not
// written (and an existing file is left alone); anything else is refused. False when nothing
// was written.
bool saveCalibrationFile(const std::string& path);
// One line per cell: "x, y, red, 0, 0, green, 0, 0, blue, 0, 0" with CR LF, gains in file units.
// Replaces the file through a temporary one; false when it cannot be written.
bool writeGainTextFile(const std::string& path);

} // namespace tavrel
