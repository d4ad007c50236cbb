#pragma once
// The file version that the build places in every program (section ".tavrel_version"), read
// from the ELF file without running it.

#include <cstdint>
#include <string>

namespace tavrel::platform {

struct FileVersion {
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t build = 0;
};

constexpr const char* fileVersionSection = ".tavrel_version";

// All zero when the file cannot be read, is no 64-bit little-endian ELF file or carries no
// version section.
FileVersion fileVersion(const std::string& path);

} // namespace tavrel::platform
