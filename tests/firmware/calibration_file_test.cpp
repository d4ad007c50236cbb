// Calibration files into records and images, and the gains back out as text. Every fixture is
// a small file written by the test.
#include "firmware/calibration_file.h"
#include "firmware/flash_image.h"

#include "tests/support/built_locale.h"
#include "tests/support/hub_recorder.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

using namespace tavrel;
using tavrel::test::HubRecorder;

namespace {

// Each test gets its own temporary directory for the files it writes, and a recorder of the
// "calibration" log.
class CalibrationFiles : public ::testing::Test {
protected:
    // Writes the bytes as given in binary mode, so CR LF and NUL bytes reach the loader unchanged.
    // Returns the file's path.
    std::string write(const std::string& name, const std::string& bytes)
    {
        const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream file(path, std::ios::binary);
        file << bytes;
        return path;
    }
    // Reads a whole file back byte for byte, so saved text can be compared exactly.
    std::string read(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }
    std::vector<std::string> logs() const { return recorder.logTexts(); }

    QTemporaryDir dir;
    HubRecorder recorder{"calibration", true};
};

// Turns small ints into bytes, so expected images can be written as plain numbers.
std::vector<std::uint8_t> bytesOf(std::initializer_list<int> values)
{
    std::vector<std::uint8_t> out;
    for (int v : values)
        out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// Four bytes, low byte first, as the .vu1 files here are built. 2 gives 02 00 00 00.
std::string u32le(std::uint32_t v)
{
    return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
}

// Copies the float's bit pattern with memcpy, then writes it low byte first like u32le.
std::string f32le(float f)
{
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return u32le(bits);
}

// 2 x 2 pixels: quoted and blank-led fields, CR LF, a cell given twice (the later line wins),
// a gain above the 16-bit range, and a cell no line names.
const char* const kGainText = "1, 1, 9, 0, 0, 9, 0, 0, 9, 0, 0\r\n"
                              "2, 1, 100, 0, 0, 0.5, 0, 0, 0.1, 0, 0\r\n"
                              "1, 1, \"1.0\",0,0,  2,0,0,3.5,0,0\r\n"
                              "1, 2, 10000, 0, 0, 1, 0, 0, 1, 0, 0\r\n";

} // namespace

TEST_F(CalibrationFiles, GainTextOfTwoByTwoPixelsGivesTwentyFourBytes)
{
    const std::string path = write("gains.txt", kGainText);
    ASSERT_TRUE(loadCalibrationImage(path));
    const CalibrationData& data = currentCalibration();
    // The grid size comes from the largest column and row named: 2 x 2. Cells are stored row by
    // row, so (x,y) sits at (y−1)*2+(x−1) and cells[3] is (2,2).
    EXPECT_EQ(data.format, 1);
    EXPECT_EQ(data.gains.width, 2u);
    EXPECT_EQ(data.gains.height, 2u);
    // m[15] is 1 for a cell that a line named and 0 for the one that none did.
    EXPECT_FLOAT_EQ(data.gains.cells[0].m[15], 1.0f);
    EXPECT_FLOAT_EQ(data.gains.cells[3].m[15], 0.0f); // never named

    const FlashImage& image = flashImage();
    EXPECT_EQ(image.startAddress, 0xFF000000u);
    // 4 cells x 3 gains x 2 bytes = 24, at 0xFF000000.
    EXPECT_EQ(image.size, 24u);
    // Each gain is multiplied by 8, truncated and written low byte first, cells in row order.
    // 100×8 = 800 = 0x0320 gives 0x20 0x03, 0.1×8 = 0.8 gives 0, and (1,1) takes its later line's
    // 1, 2, 3.5.
    EXPECT_EQ(image.bytes, bytesOf({8, 0, 16, 0, 28, 0,          // 1, 2, 3.5 x 8
                                    0x20, 0x03, 4, 0, 0, 0,      // 100, 0.5, 0.1 x 8 = 800, 4, 0.8
                                    0xFF, 0xFF, 8, 0, 8, 0,      // 80000 held at 65535
                                    0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(logs(), (std::vector<std::string>{"Loaded: start address 0xFF000000, size 24"}));
}

TEST_F(CalibrationFiles, GainsWrittenAsTextReadBackTheSame)
{
    ASSERT_TRUE(loadCalibrationImage(write("gains.csv", kGainText)));
    const std::string out = dir.filePath("saved.txt").toStdString();
    // Saving to .txt writes the current record as gain text.
    ASSERT_TRUE(saveCalibrationFile(out));
    // The text comes from the record's floats, not from the image: 0.1 and 10000 come back
    // unrounded and unclamped. Lines are in row order with CR LF, and the unnamed cell (2,2) is
    // written as zeros.
    EXPECT_EQ(read(out), "1, 1, 1, 0, 0, 2, 0, 0, 3.5, 0, 0\r\n"
                         "2, 1, 100, 0, 0, 0.5, 0, 0, 0.1, 0, 0\r\n"
                         "1, 2, 10000, 0, 0, 1, 0, 0, 1, 0, 0\r\n"
                         "2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0\r\n");
    EXPECT_EQ(logs().back(), "calibration file saved...");

    // Reading the saved text back gives the same diagonal gains as the record it came from.
    const CalibrationData back = readGainTextFile(out);
    const CalibrationData& saved = currentCalibration();
    ASSERT_EQ(back.gains.cells.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        for (const std::size_t m : {0, 5, 10})
            EXPECT_FLOAT_EQ(back.gains.cells[i].m[m], saved.gains.cells[i].m[m]) << i << "/" << m;
}

TEST_F(CalibrationFiles, SavingRefusesWhatItCannotWriteAndNeverEmptiesAVu1File)
{
    ASSERT_TRUE(loadCalibrationImage(write("gains.txt", kGainText)));
    const std::string vu1 = write("old.vu1", "VU10 keep me");
    recorder.clear();
    // Saving to .vu1 is refused and the existing file keeps its bytes.
    EXPECT_FALSE(saveCalibrationFile(vu1));
    EXPECT_EQ(read(vu1), "VU10 keep me");
    // .cal2 and .bin are refused. A path inside a directory that does not exist cannot be opened.
    EXPECT_FALSE(saveCalibrationFile(dir.filePath("x.cal2").toStdString()));
    EXPECT_FALSE(saveCalibrationFile(dir.filePath("x.bin").toStdString()));
    EXPECT_FALSE(saveCalibrationFile(dir.filePath("missing/x.txt").toStdString()));
    // The four refused saves leave between them exactly these three lines.
    EXPECT_EQ(logs(), (std::vector<std::string>{"Unimplemented: vu files...", "error: unknown file type",
                                                "error opening calibration file"}));
}

TEST_F(CalibrationFiles, Cal4OfTenPixelsGivesFourHundredEightyBytes)
{
    std::string text;
    // Ten pixels on row 1, each with 12 values after its column and row.
    for (int x = 1; x <= 10; ++x)
        text += std::to_string(x) + ",1,1.5,-0.5,0,0,0,1,0,0,0,0,1,0.25\n";
    ASSERT_TRUE(loadCalibrationImage(write("m.cal4", text)));
    // A 10 x 1 grid of 12 values at 4 bytes each gives 480 bytes.
    EXPECT_EQ(logs(), (std::vector<std::string>{"10 Pixels processed...", "Loaded: start address 0xFF000000, size 480"}));
    const FlashImage& image = flashImage();
    ASSERT_EQ(image.size, 480u);
    // 16.16 fixed point, high half-word first: 1.5 = 0x00018000, -0.5 = 0xFFFF8000, 0.25 = 0x00004000.
    EXPECT_EQ(std::vector<std::uint8_t>(image.bytes.begin(), image.bytes.begin() + 8),
              bytesOf({0x01, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0x00, 0x80}));
    // Bytes 44 to 47 are pixel 1's twelfth value, 0.25.
    EXPECT_EQ(std::vector<std::uint8_t>(image.bytes.begin() + 44, image.bytes.begin() + 48),
              bytesOf({0x00, 0x00, 0x00, 0x40}));
    // Pixel 2 starts at byte 48 with its own 1.5.
    EXPECT_EQ(std::vector<std::uint8_t>(image.bytes.begin() + 48, image.bytes.begin() + 52),
              bytesOf({0x01, 0x00, 0x00, 0x80})); // the second pixel
}

TEST_F(CalibrationFiles, Cal2MapsRatiosOntoFineValuesAndWarnsAboveAQuarter)
{
    // Pixel 1: ratios 1.0, 0.75 and 1.25. Pixel 2: 1.3 (clamped), A = B = 0, and a coarse value
    // beyond 16 bits.
    const std::string text = "1,1,10,10,0,0,10,7.5,0,0,10,12.5,0,0\n"
                             "2,1,10,13,0,0,0,0,0,0,20000,20000,0,0\n";
    ASSERT_TRUE(loadCalibrationImage(write("r.cal2", text)));
    const auto& cells = currentCalibration().coarseFine.cells;
    ASSERT_EQ(cells.size(), 2u);
    // The coarse value is A×8, so 10 gives 80. The fine value maps the ratio B/A from 0.75..1.25
    // onto −128..127, so 1.0 gives 0, 0.75 gives −128 and 1.25 gives 127.
    EXPECT_EQ(cells[0].coarse, (std::array<std::uint16_t, 3>{80, 80, 80}));
    EXPECT_EQ(cells[0].fine, (std::array<std::int8_t, 3>{0, -128, 127}));
    // 1.3 lies above 1.25 and is clamped to 127. A = B = 0 gives coarse 0 and fine −128. 20000×8 =
    // 160000 is held at 65535, and its ratio of 1 gives fine 0.
    EXPECT_EQ(cells[1].coarse, (std::array<std::uint16_t, 3>{80, 0, 65535}));
    EXPECT_EQ(cells[1].fine, (std::array<std::int8_t, 3>{127, -128, 0}));
    // 2 pixels x 3 colours x (2 coarse bytes + 1 fine byte) = 18.
    EXPECT_EQ(flashImage().size, 18u);
    EXPECT_EQ(std::vector<std::uint8_t>(flashImage().bytes.begin(), flashImage().bytes.begin() + 9),
              bytesOf({80, 0, 0, 80, 0, 0x80, 80, 0, 127}));
    const auto records = recorder.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].text, "2 Pixels processed...");
    // The warning gives the largest clamped distance, |1.3 − 1| = 0.3, at Caution level.
    EXPECT_EQ(records[1].text, "Warning some calib data was clamped: max differnce 0.300000");
    EXPECT_EQ(records[1].level, LogLevel::Caution);

    recorder.clear();
    // A = 0 with B = 5 gives fine −128, and the distance is printed as inf.
    ASSERT_TRUE(loadCalibrationImage(write("zero.cal2", "1,1,0,5,0,0,1,1,0,0,1,1,0,0\n")));
    EXPECT_EQ(currentCalibration().coarseFine.cells[0].fine[0], -128);
    EXPECT_EQ(logs().at(1), "Warning some calib data was clamped: max differnce inf");
}

TEST_F(CalibrationFiles, Cal3ScalesSixValuesAndCountsOnlyAcceptedLines)
{
    const std::string text = "x,y,ra,rb,-,-,ga,gb,-,-,ba,bb,-\n" // a 13-field header line
                             "1,1,1,2,0,0,3,4,0,0,5,6,0,0\n"
                             "2,1,1,1,0,0,1,1,0,0,1,1,0,0\n"
                             "1,2,9000,0,0,0,0,0,0,0,0,0,0,0\n"
                             "1,1\n";
    ASSERT_TRUE(loadCalibrationImage(write("p.cal3", text)));
    // Line numbers count every line from 1, the header included. The header and the two-field line
    // are dropped, leaving 3 of 5 lines as pixels.
    EXPECT_EQ(logs(), (std::vector<std::string>{"Line [1] found without the expected 14 values... discarding line...",
                                                "Line [4] found without the expected 14 values... discarding line...",
                                                "3 Pixels processed...",
                                                "Loaded: start address 0xFF000000, size 48"}));
    // The six values are each multiplied by 8: 1..6 give 8..48.
    EXPECT_EQ(currentCalibration().gainPairs.cells[0].values, (std::array<std::uint16_t, 6>{8, 16, 24, 32, 40, 48}));
    // 9000×8 = 72000 is held at 65535. cells[2] is (1,2) of the 2 x 2 grid, and 4 cells x 6 values
    // x 2 bytes = 48.
    EXPECT_EQ(currentCalibration().gainPairs.cells[2].values[0], 65535);
}

TEST_F(CalibrationFiles, Vu1PlanesAndHeader)
{
    // "VU10", width 2, height 1, then three header words 7, 8 and 9.
    std::string file = "VU10" + u32le(2) + u32le(1) + u32le(7) + u32le(8) + u32le(9);
    for (const float v : {1.0f, 2.0f, 0.5f, 0.25f, 3.0f, 4.0f}) // red, green, blue planes
        file += f32le(v);
    ASSERT_TRUE(loadCalibrationImage(write("a.vu1", file)));
    const CalibrationData& data = currentCalibration();
    // The fourth header word, which the file does not carry, stays 0.
    EXPECT_EQ(data.header, (std::array<std::uint32_t, 4>{7, 8, 9, 0}));
    // The record holds each plane value multiplied by 8: pixel 2's red 2.0 becomes 16, green 0.25
    // becomes 2 and blue 4.0 becomes 32.
    EXPECT_FLOAT_EQ(data.gains.cells[1].m[0], 16.0f);
    EXPECT_FLOAT_EQ(data.gains.cells[1].m[5], 2.0f);
    EXPECT_FLOAT_EQ(data.gains.cells[1].m[10], 32.0f);
    // The image takes those values as 16-bit little-endian words, pixel 1 first: 8, 4, 24.
    EXPECT_EQ(flashImage().bytes, bytesOf({8, 0, 4, 0, 24, 0, 16, 0, 2, 0, 32, 0}));
}

struct BadFile {
    const char* name;
    std::string content;
    std::vector<std::string> lines;
};

TEST_F(CalibrationFiles, UnreadableTruncatedOrOversizedFilesGiveTheFailedRecordAndLeaveTheImage)
{
    // 24 bytes is one plane of 2 x 3 pixels as 4-byte floats.
    const std::string cells = std::string(24, '\0'); // one plane of 2 x 3 floats
    // ".TXT" in capitals is not a known type. The 2 x 3 file carries two of its three planes. A
    // width of 0 fails with no line at all. The escape in .cal2 is caught and reported. The .csv
    // has no accepted line, so nothing is processed. The .cal3 accepts its line but its grid is
    // too large.
    const std::vector<BadFile> cases = {
        {"gains.TXT", kGainText, {"error: unknown file type"}},
        {"short.vu1", "VU", {"error, magic bytes missing from .vu1 file"}},
        {"huge.vu1", "VU10" + u32le(100000) + u32le(100000) + std::string(12, '\0'),
         {"error: calibration grid of 100000 x 100000 pixels is too large"}},
        {"truncated.vu1", "VU10" + u32le(2) + u32le(3) + std::string(12, '\0') + cells + cells,
         {"error: .vu1 file is shorter than its 2 x 3 pixels need, file may be corrupt"}},
        {"empty.vu1", "VU10" + u32le(0) + u32le(5) + std::string(12, '\0'), {}},
        {"escape.cal2", "1,1,1,1,0,0,1,1,0,0,1,1,0,\\q\n", {"error: exception was thrown, file may be corrupt"}},
        {"none.csv", "1, 1, 1, 0, 0, 1, 0, 0, 1, 0\n0, 1, 1, 0, 0, 1, 0, 0, 1, 0, 0\n\n",
         {"Line found without the expected 11 values", "Line found with a column or row below 1",
          "Line found without the expected 11 values"}},
        {"wide.cal3", "1000,1000,1,1,0,0,1,1,0,0,1,1,0,0\n",
         {"1 Pixels processed...", "error: calibration grid of 1000 x 1000 pixels is too large"}},
        {"negative.cal4", "-1,1,0,0,0,0,0,0,0,0,0,0,0,0\n",
         {"Line [1] found with a column or row below 1... discarding line...", "0 Pixels processed..."}},
    };
    for (const BadFile& c : cases) {
        const std::string path = write(c.name, c.content);
        FlashImage& image = flashImage();
        // The image is set to known bytes and a known start, so a failed load that touched it
        // would show.
        image.bytes = {5, 6};
        image.size = 2;
        image.startAddress = 0x08004000;
        recorder.clear();
        EXPECT_FALSE(loadCalibrationImage(path)) << c.name;
        // A failed load leaves the current record with an empty grid, while the image keeps its
        // bytes and start address.
        EXPECT_TRUE(currentCalibration().emptyGrid()) << c.name;
        EXPECT_EQ(image.bytes, bytesOf({5, 6})) << c.name;
        EXPECT_EQ(image.startAddress, 0x08004000u) << c.name;
        EXPECT_EQ(logs(), c.lines) << c.name;
    }
    recorder.clear();
    EXPECT_FALSE(loadCalibrationImage(dir.filePath("absent.cal4").toStdString()));
    EXPECT_EQ(logs(), (std::vector<std::string>{"error opening calibration file"}));
}

TEST_F(CalibrationFiles, AGainTextNumberThatDoesNotConvertReachesTheCallerAsTheStandardError)
{
    struct Case {
        const char* name;
        const char* line;
        bool outOfRange;
        const char* what;
    };
    const Case cases[] = {
        {"gain.txt", "1, 1, x, 0, 0, 1, 0, 0, 1, 0, 0\n", false, "invalid stof argument"},
        {"huge.txt", "1, 1, 1e99, 0, 0, 1, 0, 0, 1, 0, 0\n", true, "stof argument out of range"},
        {"column.csv", "x, 1, 1, 0, 0, 1, 0, 0, 1, 0, 0\n", false, "invalid stoi argument"},
        {"row.csv", "1, 99999999999, 1, 0, 0, 1, 0, 0, 1, 0, 0\n", true, "stoi argument out of range"},
    };
    for (const Case& c : cases) {
        // A good load first, so the record holds four cells and the image is known.
        ASSERT_TRUE(loadCalibrationImage(write("good.txt", kGainText)));
        const std::vector<std::uint8_t> image = flashImage().bytes;
        recorder.clear();
        const std::string path = write(c.name, c.line);
        // For .txt and .csv files, a failed stof or stoi leaves loadCalibrationImage as the
        // standard exception with its library what() text. The .cal2 case above is caught and
        // logged instead.
        try {
            loadCalibrationImage(path);
            ADD_FAILURE() << c.name << ": nothing thrown";
        } catch (const std::out_of_range& e) {
            EXPECT_TRUE(c.outOfRange) << c.name;
            EXPECT_STREQ(e.what(), c.what) << c.name;
        } catch (const std::invalid_argument& e) {
            EXPECT_FALSE(c.outOfRange) << c.name;
            EXPECT_STREQ(e.what(), c.what) << c.name;
        }
        // Neither the record nor the image was replaced.
        EXPECT_EQ(currentCalibration().gains.cells.size(), 4u) << c.name;
        EXPECT_EQ(flashImage().bytes, image) << c.name;
        // Nothing is logged on the way out.
        EXPECT_TRUE(logs().empty()) << c.name;
    }
}

TEST_F(CalibrationFiles, ANegativeGainIsWrittenAsZeroNotWrappedToNearlyFullGain)
{
    // −0.125×8 = −1 and −1000×8 are both written as 0, and 2 gives 16.
    ASSERT_TRUE(loadCalibrationImage(write("negative.txt", "1, 1, -0.125, 0, 0, -1000, 0, 0, 2, 0, 0\n")));
    EXPECT_EQ(flashImage().bytes, bytesOf({0, 0, 0, 0, 16, 0}));
}

// A Qt program takes the user's locale; std::stof would then stop at the "." of "1.5".
TEST_F(CalibrationFiles, GainsReadTheSameUnderALocaleWithADecimalComma)
{
    test::BuiltLocale german(LC_NUMERIC, "de_DE");
    if (!german.ok())
        GTEST_SKIP() << "no de_DE locale could be built";
    // Under de_DE, std::stof stops at the "." and reads 1.0, which shows that the locale took
    // effect.
    ASSERT_EQ(std::stof("1.5"), 1.0f) << "the locale's own reading";
    ASSERT_TRUE(loadCalibrationImage(write("gains.txt", "1, 1, 1.5, 0, 0, 0.25, 0, 0, 2, 0, 0\n")));
    // The loader still reads 1.5, 0.25 and 2 in full: ×8 they give 12, 2 and 16.
    EXPECT_EQ(flashImage().bytes, bytesOf({12, 0, 2, 0, 16, 0}));
}
