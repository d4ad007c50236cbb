// Intel HEX files into the flash image: real objcopy output loads byte for byte, and small
// hand-made files show every message the reader and the loader give.
#include "firmware/flash_image.h"
#include "firmware/intel_hex_reader.h"

#include "tests/support/firmware_images.h"
#include "tests/support/hub_recorder.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

using namespace tavrel;
using tavrel::test::HubRecorder;

namespace {

// Binary mode keeps the line endings exactly as given, so the CR LF and LF-only cases reach the
// reader unchanged.
void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary);
    file << text;
}

std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The image as a test left it, so that a failed load can be shown to leave it alone.
void setImage(std::vector<std::uint8_t> bytes, std::uint32_t start)
{
    // The size is taken before the vector is moved from, because a moved-from vector's size cannot
    // be relied on.
    FlashImage& image = flashImage();
    image.size = static_cast<std::uint32_t>(bytes.size());
    image.bytes = std::move(bytes);
    image.startAddress = start;
}

} // namespace

TEST(HexImage, ObjcopyOutputLoadsByteForByteWithLfAndCrLf)
{
    QTemporaryDir dir;
    // Seed 42 makes the 5000 bytes the same on every run; the expected start address of 0x08004000
    // shows where objcopyHex places them.
    const auto bytes = test::randomBytes(5000, 42);
    // objcopy ends its lines with CR LF; the same file with LF alone loads the same.
    const std::string hex = test::objcopyHex(dir.path().toStdString(), bytes);
    std::string lf = readFile(hex);
    // Makes sure the LF-only copy written below really differs from the objcopy output.
    ASSERT_NE(lf.find("\r\n"), std::string::npos);
    lf.erase(std::remove(lf.begin(), lf.end(), '\r'), lf.end());
    const std::string lfPath = dir.filePath("lf.hex").toStdString();
    writeFile(lfPath, lf);

    for (const std::string& path : {hex, lfPath}) {
        // The image is reset before each load, so the second file cannot pass on what the first
        // one left behind.
        setImage({1, 2, 3}, 0x100);
        HubRecorder recorder("hex-objcopy", true);
        ASSERT_TRUE(loadHexImage(path)) << path << ::testing::PrintToString(recorder.logTexts());
        EXPECT_EQ(flashImage().bytes, bytes);
        EXPECT_EQ(flashImage().size, 5000u);
        EXPECT_EQ(flashImage().startAddress, 0x08004000u);
        EXPECT_EQ(recorder.logTexts(),
                  (std::vector<std::string>{"Hex File Opened...", "Hex File Parsed Ok...", "size of data:5000",
                                            "Loaded: start address 0x08004000, size 5000"}));
        // A clean load logs every one of its lines at the Plain level.
        for (const auto& r : recorder.records())
            EXPECT_EQ(r.level, LogLevel::Plain) << r.text;
    }
}

// One hand-made file: whether loadHexImage should return true, and the log lines that follow the
// opening line.
struct HexCase {
    const char* name;
    std::string text;
    bool loads;
    std::vector<std::string> lines; // after "Hex File Opened..."
};

TEST(HexImage, HandMadeFilesGiveTheirMessages)
{
    // Worked values: the segment case places data at 0x1234 * 16 + 0x10 = 0x12350. In the checksum
    // case the bytes 02 + AB + CD sum to 0x17A, which gives the calculated 0x7A. In the last case
    // a byte at 0 and a byte at 0x01000000 span 0x01000001 = 16777217 bytes, one more than the 16
    // MiB limit. In the "empty line" case, the ":zz" after the blank line is never read.
    const std::vector<HexCase> cases = {
        {"first line without record mark", "02000000ABCD86\n", false,
         {"Hex File Error: 1 Error: Intel HEX File decode aborted; ':' missing in first line."}},
        {"later line without record mark is read whole", ":020000040800F2\n02400000123478\n", true,
         {"Hex File Warning: 1 Warning: Line without record mark ':' found @ line 2", "Hex File Parsed Ok...",
          "size of data:2", "Loaded: start address 0x08004000, size 2"}},
        {"end of file only", ":00000001FF\n", false,
         {"Hex File Parsed Ok...", "size of data:0", "Weird: no start address found"}},
        {"same byte twice warns", ":01001000AB44\n:01001000AB44\n", true,
         {"Hex File Warning: 1 Warning: Location 0x00000010 already contains data 0xAB", "Hex File Parsed Ok...",
          "size of data:1", "Loaded: start address 0x00000010, size 1"}},
        {"another byte at the same address", ":01001000AB44\n:01001000CD22\n", false,
         {"Hex File Error: 1 Error: Couldn't add 0xCD @ 0x00000010; already contains 0xAB"}},
        {"extended segment address", ":020000021234B6\n:010010005A95\n", true,
         {"Hex File Parsed Ok...", "size of data:1", "Loaded: start address 0x00012350, size 1"}},
        {"second start linear address", ":0400000508004000AF\n:0400000508004000AF\n", false,
         {"Hex File Error: 1 Error: Start Linear Address record appears again @ line 2; repeated record ignored."}},
        {"segment then linear start", ":0400000300000100F8\n:0400000508004000AF\n", false,
         {"Hex File Error: 1 Error: Start Linear Address record found @ line 2 but Start Segment Address already "
          "exists."}},
        {"empty line ends the file", ":0100000011EE\n\n:zz\n", true,
         {"Hex File Parsed Ok...", "size of data:1", "Loaded: start address 0x00000000, size 1"}},
        {"checksum", ":02000000ABCD87\n", false,
         {"Hex File Error: 1 Error: Checksum error @ line 1; calculated 0x7A expected 0x87"}},
        {"bad hex digit", ":0100000001FE\n:01000100G1FD\n", false,
         {"Hex File Error: 1 Error: Can't convert byte 0xG1 @ 0x00000001 to hex."}},
        {"odd character count", ":00000001FF0\n", false, {"Hex File Error: 1 Error: Odd number of characters in line 1"}},
        {"record longer than its line", ":100000000102ED\n", false,
         {"Hex File Error: 1 Error: Record @ line 1 claims 16 data bytes but holds 2"}},
        {"record shorter than its header", ":0000\n", false,
         {"Hex File Error: 1 Error: Record @ line 1 is shorter than its header and checksum"}},
        {"extended linear address of one byte", ":0100000408F3\n", false,
         {"Hex File Error: 1 Error: Extended Linear Address @ line 1 not 2 bytes as required."}},
        {"unknown record and a second end of file", ":00000006FA\n:00000001FF\n:00000001FF\n", false,
         {"Hex File Error: 1 Error: Unknown Intel HEX record @ line 1",
          "Hex File Error: 2 Error: Additional End Of File record @ line 3 found."}},
        {"data too far apart", ":0100000011EE\n:020000040100F9\n:0100000011EE\n", false,
         {"Hex File Parsed Ok...", "size of data:2",
          "Hex File Error: data from 0x00000000 spans 16777217 bytes, more than the 16777216 an image can hold"}},
    };
    QTemporaryDir dir;
    const std::string path = dir.filePath("case.hex").toStdString();
    for (const HexCase& c : cases) {
        writeFile(path, c.text);
        // A known two-byte image at 0x2000, so that a failed load can be checked for leaving the
        // image alone.
        setImage({9, 9}, 0x2000);
        HubRecorder recorder("hex-case", true);
        EXPECT_EQ(loadHexImage(path), c.loads) << c.name;
        std::vector<std::string> expected{"Hex File Opened..."};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(recorder.logTexts(), expected) << c.name;
        // Only a file with no start address empties the image, even though the load fails.
        const bool emptied = c.lines.back() == "Weird: no start address found";
        if (!c.loads && !emptied) {
            // Every other failing case must leave the {9, 9} image exactly as it was.
            EXPECT_EQ(flashImage().bytes, (std::vector<std::uint8_t>{9, 9})) << c.name << ": image touched";
        }
        if (emptied) {
            EXPECT_TRUE(flashImage().bytes.empty());
            EXPECT_EQ(flashImage().size, 0u);
            // An emptied image still keeps its old start address.
            EXPECT_EQ(flashImage().startAddress, 0x2000u);
        }
    }
}

TEST(HexImage, GapsBetweenRecordsReadAsErasedFlash)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("gaps.hex").toStdString();
    // The first record sets the linear base 0x08000000, so the data at 0x4000 lands at 0x08004000
    // and the data at 0x4020 lands at offset 0x20 from it; the image runs from 0x08004000 to
    // 0x08004022, which is 0x23 bytes.
    writeFile(path, ":020000040800F2\n:02400000123478\n:0340200001020397\n:00000001FF\n");
    ASSERT_TRUE(loadHexImage(path));
    // The bytes between the two records, offsets 2 to 0x1F, are filled with 0xFF, the value of
    // erased flash.
    std::vector<std::uint8_t> expected(0x23, 0xFF);
    expected[0] = 0x12;
    expected[1] = 0x34;
    expected[0x20] = 1;
    expected[0x21] = 2;
    expected[0x22] = 3;
    EXPECT_EQ(flashImage().startAddress, 0x08004000u);
    EXPECT_EQ(flashImage().size, 0x23u);
    EXPECT_EQ(flashImage().bytes, expected);
}

TEST(HexImage, ReaderKeepsStartAddressesAndCountsMessages)
{
    std::istringstream text(":0400000300120034B3\n:zz\n");
    IntelHexReader reader;
    // The reader works on any input stream and keeps its results in public fields, so it can be
    // checked without a file or the flash image.
    reader.decode(text);
    EXPECT_TRUE(reader.hasStartSegment);
    // The start segment record carries CS 0x0012 followed by IP 0x0034.
    EXPECT_EQ(reader.startSegmentCs, 0x0012);
    EXPECT_EQ(reader.startSegmentIp, 0x0034);
    // Each bad character is reported; the pair's value is then 0.
    EXPECT_EQ(reader.errors, (std::vector<std::string>{"1 Error: Can't convert byte 0xzz @ 0x00000000 to hex.",
                                                       "2 Error: Can't convert byte 0xzz @ 0x00000000 to hex.",
                                                       "3 Error: Record @ line 2 is shorter than its header and "
                                                       "checksum"}));
}
