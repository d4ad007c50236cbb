#pragma once
// Firmware and factory images are found by the version written in their file names
// ("Tarn64 0x<hex>...hex"); the index is rebuilt from the folder for every use.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tavrel {

class FirmwareFileMap {
public:
    // Clears the map and fills it from the folder's regular "*.hex" files; a missing or unreadable
    // folder leaves it empty. A later file of the same version replaces an earlier one.
    void scan(const std::string& folder);

    // The file name (without folder) of exactly that version, if any.
    std::optional<std::string> find(std::int32_t version) const;
    const std::map<std::int32_t, std::string>& entries() const { return files_; }

private:
    std::map<std::int32_t, std::string> files_;
};

// The version a file name carries, or nothing when the name does not follow the rule (wrong
// prefix or extension, more than 32 bits of digits, version 0).
std::optional<std::int32_t> versionOfFirmwareName(const std::string& name);

// The data root's image folders ("/iap" and "/factory").
std::string firmwareFolder();
std::string factoryFolder();

} // namespace tavrel
