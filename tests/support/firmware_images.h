#pragma once
// Firmware images for tests: random contents, and Intel HEX made from them by objcopy (binutils)
// at the address tile applications start at, as a build of the tile firmware makes them.

#include <QProcess>
#include <QString>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace tavrel::test {

inline std::vector<std::uint8_t> randomBytes(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(count);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

// Writes the bytes to <folder>/image.bin and returns the path of <folder>/image.hex, its data at
// `address` (factory images live above the application).
inline std::string objcopyHex(const std::string& folder, const std::vector<std::uint8_t>& bytes,
                              std::uint32_t address = 0x08004000)
{
    const std::string bin = folder + "/image.bin";
    const std::string hex = folder + "/image.hex";
    std::ofstream(bin, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    QProcess objcopy;
    objcopy.start("objcopy", {"-I", "binary", "-O", "ihex", "--change-addresses", QString::number(address),
                              QString::fromStdString(bin), QString::fromStdString(hex)});
    EXPECT_TRUE(objcopy.waitForFinished(60000)) << "objcopy (binutils) must be installed";
    EXPECT_EQ(objcopy.exitCode(), 0) << objcopy.readAllStandardError().toStdString();
    return hex;
}

} // namespace tavrel::test
