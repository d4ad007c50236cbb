/*
 * Loads per-pixel calibration grids from files and chooses the reader by file extension. The text
 * formats are split by a quoted, escaped comma tokenizer into accepted rows, which fill a grid
 * sized by the largest column and row seen. Binary .vu1 files carry a header and three planes of
 * floats. On any failure a reader returns an empty record after a log line. The guarded wrapper
 * turns exceptions into that failed record for every reader except the gains text one. Cells can
 * be serialized to wire bytes. The shared current calibration can be saved back as gains text
 * through a temporary file that is renamed over the target.
 */
#include "firmware/calibration_file.h"

#include "foundation/message_hub.h"
#include "tiles/packet_format.h"
#include "tiles/wire_bytes.h"

#include <boost/tokenizer.hpp>

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace tavrel {

namespace {

// Gains are stored scaled by 8 and divided back on save, so a file value of 1.0 is held as 8.0.
constexpr float kInternalUnits = 8.0f;

// The failed record is a default-constructed CalibrationData; callers tell it apart with
// emptyGrid.
CalibrationData failed() { return CalibrationData{}; }

std::string extensionOf(const std::string& path) { return std::filesystem::path(path).extension().string(); }

// Like std::stof (leading blanks skipped, the longest valid prefix read, invalid_argument when
// there is none, out_of_range when too large), but never reading a decimal comma from the
// process's locale.
float toFloat(const std::string& field)
{
    const char* first = field.data();
    const char* last = first + field.size();
    // The blanks skipped are space and \t through \r, the same set isspace accepts in the C
    // locale.
    while (first != last && (*first == ' ' || (*first >= '\t' && *first <= '\r')))
        ++first;
    // from_chars rejects a leading '+', so one is skipped. A lone "+" or a second sign is left in
    // place so that it fails as stof would.
    if (first != last && *first == '+' && last - first > 1 && first[1] != '-' && first[1] != '+')
        ++first;
    float value = 0.0f;
    // Trailing text after the number is ignored: "1.5x" reads as 1.5.
    const auto [end, error] = std::from_chars(first, last, value);
    if (error == std::errc::invalid_argument)
        throw std::invalid_argument("invalid stof argument");
    if (error == std::errc::result_out_of_range)
        throw std::out_of_range("stof argument out of range");
    return value;
}

// std::stoi with the texts of its errors fixed, so that a script sees the same message
// whichever standard library the program was built with.
int toInt(const std::string& field)
{
    try {
        return std::stoi(field, nullptr, 10);
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("invalid stoi argument");
    } catch (const std::out_of_range&) {
        throw std::out_of_range("stoi argument out of range");
    }
}

// Truncated toward zero into [low, high]; not a number gives low.
int truncateClamped(float value, int low, int high)
{
    // NaN fails every comparison, so it is tested first. Examples with [0, 65535]: -3 gives 0,
    // 70000.7 gives 65535, 12.9 gives 12.
    if (std::isnan(value) || value <= static_cast<float>(low))
        return low;
    if (value >= static_cast<float>(high))
        return high;
    return static_cast<int>(std::trunc(value));
}

std::string fixed6(double value)
{
    char text[64];
    // Six decimals, fixed: 0.3 gives "0.300000".
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    return std::string(text, result.ptr);
}

struct TextRow {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::vector<std::string> fields;
};

struct TextRows {
    std::vector<TextRow> rows; // accepted lines in file order
    // The width and height are the largest column and row seen on accepted lines, so rows need not
    // be in order or complete.
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

enum class TextKind { Gains, Cal };

// The accepted lines of a text file: the right number of fields and a column and row of at
// least 1 (such a line has no cell). False when the file cannot be opened. Conversion errors
// and unknown escape sequences throw.
bool readTextRows(const std::string& path, std::size_t fieldCount, TextKind kind, TextRows& out)
{
    std::ifstream file(path, std::ios::in);
    if (!file) {
        log("error opening calibration file");
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::istringstream lines(text);
    // Fields are split at commas. Double quotes group a field and a backslash escapes, so a bad
    // escape makes the tokenizer throw.
    const boost::escaped_list_separator<char> separator('\\', ',', '"');
    std::string line;
    while (std::getline(lines, line)) {
        boost::tokenizer<boost::escaped_list_separator<char>> tokens(line, separator);
        std::vector<std::string> fields(tokens.begin(), tokens.end());
        // This number counts accepted rows plus one, which is the label the discard messages use.
        const std::string number = std::to_string(out.rows.size() + 1);
        if (fields.size() != fieldCount) {
            log(kind == TextKind::Gains ? "Line found without the expected 11 values"
                                        : "Line [" + number + "] found without the expected 14 values... discarding line...");
            continue;
        }
        const int x = toInt(fields[0]);
        const int y = toInt(fields[1]);
        // Coordinates are 1-based; zero or negative values are dropped rather than failing the
        // file.
        if (x < 1 || y < 1) {
            log(kind == TextKind::Gains ? "Line found with a column or row below 1"
                                        : "Line [" + number + "] found with a column or row below 1... discarding line...");
            continue;
        }
        TextRow row;
        row.x = static_cast<std::uint64_t>(x);
        row.y = static_cast<std::uint64_t>(y);
        row.fields = std::move(fields);
        out.width = std::max(out.width, row.x);
        out.height = std::max(out.height, row.y);
        out.rows.push_back(std::move(row));
    }
    return true;
}

bool sizeAllowed(std::uint64_t width, std::uint64_t height)
{
    // Both sides come from 32-bit values, so the 64-bit product cannot wrap before the limit is
    // checked.
    if (width * height <= kMaxCalibrationCells)
        return true;
    log("error: calibration grid of " + std::to_string(width) + " x " + std::to_string(height) +
        " pixels is too large");
    return false;
}

// Runs a reader, turning anything it throws into the failed record.
CalibrationData guarded(const std::function<CalibrationData()>& read)
{
    try {
        return read();
    } catch (const std::exception&) {
        log("error: exception was thrown, file may be corrupt");
        return failed();
    }
}

void setGains(GainMatrix& cell, float red, float green, float blue)
{
    // The cell is reset first, so only the diagonal entries 0, 5, 10 and 15 of the 16-element
    // matrix are non-zero.
    cell = GainMatrix{};
    cell.m[0] = kInternalUnits * red;
    cell.m[5] = kInternalUnits * green;
    cell.m[10] = kInternalUnits * blue;
    cell.m[15] = 1.0f;
}

// The three ".cal" readers: rows of 14 fields, the count of accepted lines, then the grid.
template <typename Cell, typename Convert>
CalibrationData readCalFile(const std::string& path, std::int32_t format, CalibrationGrid<Cell> CalibrationData::*grid,
                            Convert convert)
{
    return guarded([&] {
        TextRows text;
        if (!readTextRows(path, 14, TextKind::Cal, text))
            return failed();
        log(std::to_string(text.rows.size()) + " Pixels processed...");
        if (!sizeAllowed(text.width, text.height))
            return failed();
        CalibrationData data;
        data.format = format;
        (data.*grid).resize(text.width, text.height);
        for (const TextRow& row : text.rows)
            convert((data.*grid).at(row.x, row.y), row.fields);
        return data;
    });
}

} // namespace

void CoarseFineCell::write(std::uint8_t* out) const
{
    // Each channel takes 3 bytes, a 16-bit coarse value then one fine byte, so a cell occupies 9
    // bytes.
    for (std::size_t c = 0; c < 3; ++c) {
        wire::putU16(out, c * 3, coarse[c]);
        wire::putU8(out, c * 3 + 2, static_cast<std::uint8_t>(fine[c]));
    }
}

void GainPairCell::write(std::uint8_t* out) const
{
    for (std::size_t i = 0; i < values.size(); ++i)
        wire::putU16(out, i * 2, values[i]);
}

void FixedMatrixCell::write(std::uint8_t* out) const
{
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Each value is sent as its 32-bit pattern, high 16 bits first, at a 4-byte stride.
        const auto v = static_cast<std::uint32_t>(values[i]);
        wire::putU16(out, i * 4, static_cast<std::uint16_t>(v >> 16));
        wire::putU16(out, i * 4 + 2, static_cast<std::uint16_t>(v & 0xFFFF));
    }
}

bool CalibrationData::emptyGrid() const
{
    // The format says which of the four grids is in use. An unknown format counts as empty, as
    // does the failed record.
    switch (format) {
    case 1:
        return gains.empty();
    case 2:
        return coarseFine.empty();
    case 3:
        return gainPairs.empty();
    case 4:
        return fixedMatrices.empty();
    default:
        return true;
    }
}

CalibrationData& currentCalibration()
{
    // One record is shared by the whole program, built on first use. writeGainTextFile saves from
    // it.
    static CalibrationData current;
    return current;
}

CalibrationData loadCalibrationFile(const std::string& path)
{
    const std::string extension = extensionOf(path);
    // The comparison is case-sensitive, so ".TXT" falls through to the unknown-type error.
    if (extension == ".vu1")
        return readVu1File(path);
    if (extension == ".txt" || extension == ".csv")
        return readGainTextFile(path);
    if (extension == ".cal2")
        return readCal2File(path);
    if (extension == ".cal3")
        return readCal3File(path);
    if (extension == ".cal4")
        return readCal4File(path);
    log("error: unknown file type");
    return failed();
}

CalibrationData readVu1File(const std::string& path)
{
    constexpr std::size_t kHeaderSize = 24;
    constexpr std::uint64_t kPlanes = 3;
    return guarded([&] {
        std::ifstream file(path, std::ios::in | std::ios::binary);
        if (!file) {
            log("error opening calibration file");
            return failed();
        }
        file.seekg(0, std::ios::end);
        const auto fileSize = static_cast<std::uint64_t>(std::max<std::streamoff>(0, file.tellg()));
        file.seekg(0, std::ios::beg);

        // The magic buffer is pre-filled so that a file under 4 bytes still compares against
        // defined bytes and fails.
        char magic[4] = {' ', ' ', ' ', ' '};
        file.read(magic, sizeof magic);
        if (std::memcmp(magic, "VU10", sizeof magic) != 0) {
            log("error, magic bytes missing from .vu1 file");
            return failed();
        }
        std::uint8_t header[kHeaderSize - 4] = {};
        file.read(reinterpret_cast<char*>(header), sizeof header);
        // Header fields after the magic: width at 0, height at 4, then three words at 8, 12 and
        // 16.
        const std::uint64_t width = wire::getU32(header, 0);
        const std::uint64_t height = wire::getU32(header, 4);
        if (!sizeAllowed(width, height))
            return failed();
        const std::uint64_t cells = width * height;
        // A short file would otherwise give zero gains, which would be flashed as they are.
        if (!file || fileSize < kHeaderSize + kPlanes * 4 * cells) {
            log("error: .vu1 file is shorter than its " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels need, file may be corrupt");
            return failed();
        }
        CalibrationData data;
        data.header = {wire::getU32(header, 8), wire::getU32(header, 12), wire::getU32(header, 16), 0};
        data.gains.resize(width, height);
        std::vector<std::uint8_t> plane(static_cast<std::size_t>(4 * cells));
        // The three planes are red, green and blue in turn, stored on the matrix diagonal at
        // elements 0, 5 and 10.
        for (const std::size_t element : {0, 5, 10}) {
            file.read(reinterpret_cast<char*>(plane.data()), static_cast<std::streamsize>(plane.size()));
            for (std::size_t i = 0; i < cells; ++i) {
                const std::uint32_t bits = wire::getU32(plane.data(), 4 * i);
                float value;
                // The 32-bit pattern is copied into a float, not converted as an integer.
                std::memcpy(&value, &bits, sizeof value);
                data.gains.cells[i].m[element] = kInternalUnits * value;
            }
        }
        for (GainMatrix& cell : data.gains.cells)
            cell.m[15] = 1.0f;
        return data;
    });
}

// Unlike the other readers, a number that does not convert (or an unknown escape) reaches the
// caller as the exception itself.
CalibrationData readGainTextFile(const std::string& path)
{
    TextRows text;
    if (!readTextRows(path, 11, TextKind::Gains, text))
        return failed();
    if (!sizeAllowed(text.width, text.height))
        return failed();
    CalibrationData data;
    data.gains.resize(text.width, text.height);
    for (const TextRow& row : text.rows)
        setGains(data.gains.at(row.x, row.y), toFloat(row.fields[2]), toFloat(row.fields[5]), toFloat(row.fields[8]));
    return data;
}

CalibrationData readCal2File(const std::string& path)
{
    float deviation = 0.0f;
    CalibrationData data = readCalFile(path, 2, &CalibrationData::coarseFine,
                                       [&](CoarseFineCell& cell, const std::vector<std::string>& fields) {
        for (std::size_t c = 0; c < 3; ++c) {
            // Each channel uses 4 fields starting at 2, 6 and 10; the first two of each group are
            // A and B.
            const float a = kInternalUnits * toFloat(fields[2 + 4 * c]);
            const float b = kInternalUnits * toFloat(fields[3 + 4 * c]);
            cell.coarse[c] = static_cast<std::uint16_t>(truncateClamped(a, 0, 65535));
            // B / A from 0.75 to 1.25 maps onto -128 .. 127; without A there is no ratio.
            const float fine = ((b - 0.75f * a) * 255.0f) / (1.25f * a - 0.75f * a) - 128.0f;
            cell.fine[c] = static_cast<std::int8_t>(a == 0.0f ? -128 : truncateClamped(fine, -128, 127));
            const float off = std::fabs(1.0f - b / a);
            if (off > deviation)
                deviation = off;
        }
    });
    // The warning is given only for a file that loaded, since a failed record does not carry
    // format 2. It fires when some B/A lies more than 0.25 from 1.
    if (data.format == 2 && deviation > 0.25f)
        log("Warning some calib data was clamped: max differnce " + fixed6(deviation), LogLevel::Caution);
    return data;
}

CalibrationData readCal3File(const std::string& path)
{
    return readCalFile(path, 3, &CalibrationData::gainPairs,
                       [](GainPairCell& cell, const std::vector<std::string>& fields) {
        // The channel field pairs are (2,3), (6,7) and (10,11).
        static constexpr std::size_t kFields[6] = {2, 3, 6, 7, 10, 11};
        for (std::size_t i = 0; i < 6; ++i)
            cell.values[i] =
                static_cast<std::uint16_t>(truncateClamped(kInternalUnits * toFloat(fields[kFields[i]]), 0, 65535));
    });
}

CalibrationData readCal4File(const std::string& path)
{
    return readCalFile(path, 4, &CalibrationData::fixedMatrices,
                       [](FixedMatrixCell& cell, const std::vector<std::string>& fields) {
        // Fields 2 through 13 fill the 12 matrix values in order.
        for (std::size_t i = 0; i < 12; ++i)
            cell.values[i] = toFixed16(toFloat(fields[2 + i]));
    });
}

bool saveCalibrationFile(const std::string& path)
{
    const std::string extension = extensionOf(path);
    if (extension == ".vu1") {
        // Nothing writes this format: an existing file must not be emptied for it.
        log("Unimplemented: vu files...");
        return false;
    }
    if (extension == ".txt" || extension == ".csv")
        return writeGainTextFile(path);
    // .cal2 files are refused without a log line and nothing is written.
    if (extension == ".cal2")
        return false;
    log("error: unknown file type");
    return false;
}

bool writeGainTextFile(const std::string& path)
{
    const CalibrationGrid<GainMatrix>& gains = currentCalibration().gains;
    const auto number = [](float value) {
        char text[32];
        // Six significant digits in general form, so 8.0 / 8 is written as "1".
        const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
        return std::string(text, result.ptr);
    };
    std::string text;
    for (std::uint64_t y = 1; y <= gains.height; ++y) {
        for (std::uint64_t x = 1; x <= gains.width; ++x) {
            // Rows are written y-major with 1-based coordinates, the same layout readGainTextFile
            // accepts back.
            const GainMatrix& cell = gains.cells[static_cast<std::size_t>((y - 1) * gains.width + (x - 1))];
            // Each line has the 11 fields the gains reader expects, with gains at fields 2, 5 and
            // 8.
            text += std::to_string(x) + ", " + std::to_string(y) + ", " + number(cell.m[0] / kInternalUnits) +
                    ", 0, 0, " + number(cell.m[5] / kInternalUnits) + ", 0, 0, " +
                    number(cell.m[10] / kInternalUnits) + ", 0, 0\r\n";
        }
    }
    // A temporary file renamed over the target: a failed write never leaves half a file.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream file(temporary, std::ios::out | std::ios::binary | std::ios::trunc);
        if (file)
            file.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Flushing inside the block makes a failed disk write show before rename; the stream is
        // closed when the block ends.
        if (!file || !file.flush()) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            log("error opening calibration file");
            return false;
        }
    }
    std::error_code error;
    // The rename replaces an existing target. If it fails, the temporary file is removed and the
    // target is left as it was.
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        log("error opening calibration file");
        return false;
    }
    log("calibration file saved...");
    return true;
}

} // namespace tavrel
