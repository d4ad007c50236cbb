// The image index reads versions from real file names in a real folder.
#include "firmware/firmware_file_map.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace tavrel;

namespace {

// One row of the table: a file name and the version the index must read from it, so a real version
// 0 cannot be listed as accepted.
struct NameCase {
    const char* name;
    std::int32_t version; // 0: not indexed
};

// The accepted names show that spaces before the prefix and after "0x" are allowed, the extension
// matches in any case, and "0xffffffff" comes out as -1 in the signed 32-bit version; the rejected
// names need the exact prefix case, a lower-case "x", a ".hex" extension and at least one hex
// digit.
const NameCase nameCases[] = {
    {"Tarn64 0x0123 -iap-.hex", 291},
    {"Tarn64 0x12.hex", 18},
    {"  Tarn64 0x  1A -iap-.HEX", 26},
    {"Tarn64 0xffffffff -iap-.hex", -1},
    {"Tarn64 0x000000001 -iap-.hex", 1},       // leading zeros are not significant
    {"Tarn64 0x0 -iap-.hex", 0},               // version 0
    {"Tarn64 0x100000000 -iap-.hex", 0},       // nine significant digits
    {"tarn64 0x0123 -iap-.hex", 0},            // prefix in other case
    {"Tarn64 0X0123 -iap-.hex", 0},
    {"Tarn64 0x0123 -iap-.bin", 0},
    {"Tarn64 0x -iap-.hex", 0},
    {"Tarn64 0xg123.hex", 0},
};

TEST(FirmwareFileMap, ReadsTheVersionFromTheStartOfTheName)
{
    for (const NameCase& c : nameCases) {
        // For an accepted name, value_or(0) turns a wrong rejection into a mismatch against the
        // expected nonzero version.
        const auto version = versionOfFirmwareName(c.name);
        if (c.version == 0)
            EXPECT_FALSE(version) << c.name;
        else
            EXPECT_EQ(version.value_or(0), c.version) << c.name;
    }
}

TEST(FirmwareFileMap, IndexesOnlyMatchingRegularFiles)
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    for (const NameCase& c : nameCases)
        std::ofstream(folder + "/" + c.name) << "x";
    // A directory whose name would parse as version 0x777; find(0x777) below fails only if scan()
    // skips entries that are not regular files.
    std::filesystem::create_directory(folder + "/Tarn64 0x0777.hex");

    FirmwareFileMap map;
    map.scan(folder);
    // Built from the same table, so the index must hold every accepted name, keyed by its version,
    // and nothing else.
    std::map<std::int32_t, std::string> expected;
    for (const NameCase& c : nameCases)
        if (c.version != 0)
            expected[c.version] = c.name;
    EXPECT_EQ(map.entries(), expected);
    EXPECT_EQ(map.find(291).value_or(""), "Tarn64 0x0123 -iap-.hex");
    EXPECT_FALSE(map.find(0x777));

    // Scanning a folder that does not exist leaves the index empty instead of keeping the earlier
    // entries.
    map.scan(folder + "/missing");
    EXPECT_TRUE(map.entries().empty());
}

} // namespace
