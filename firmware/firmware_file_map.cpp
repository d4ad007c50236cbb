/*
 * Turns file names into firmware versions and indexes one folder's images by them.
 * versionOfFirmwareName first checks for a ".hex" ending in any letter case, then parses optional
 * spaces, the literal "Tarn64 0x", optional spaces and hex digits. scan walks the folder's top
 * level only and keeps each regular file whose name yields a version, and find looks a version up
 * exactly.
 */
#include "firmware/firmware_file_map.h"

#include "foundation/data_root.h"

#include <boost/spirit/include/qi.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace tavrel {

namespace {

bool hasHexExtension(const std::string& name)
{
    // Shorter names cannot end in ".hex", and the check keeps the start passed to substr inside
    // the name.
    if (name.size() < 4)
        return false;
    std::string extension = name.substr(name.size() - 4);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".hex";
}

} // namespace

std::optional<std::int32_t> versionOfFirmwareName(const std::string& name)
{
    if (!hasHexExtension(name))
        return std::nullopt;
    namespace qi = boost::spirit::qi;
    // uint_parser fails on overflow, so nine significant digits are refused; leading zeros are
    // not counted against the digit limit.
    qi::uint_parser<std::uint32_t, 16, 1, -1> hexDigits;
    std::uint32_t version = 0;
    auto first = name.begin();
    // Only a prefix has to match, so the text between the digits and ".hex" is not checked: "
    // Tarn64 0x 1A2b_release.hex" gives 0x1A2B = 6699.
    const bool parsed = qi::parse(first, name.end(),
                                  *qi::lit(' ') >> qi::lit("Tarn64 0x") >> *qi::lit(' ') >> hexDigits, version);
    if (!parsed || version == 0)
        return std::nullopt;
    return static_cast<std::int32_t>(version);
}

void FirmwareFileMap::scan(const std::string& folder)
{
    files_.clear();
    std::error_code error;
    // With the error_code overloads nothing throws: a missing folder ends the loop before its
    // first entry, and an error while stepping ends it, keeping the files found so far.
    std::filesystem::directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error))
            continue;
        const std::string name = it->path().filename().string();
        if (const auto version = versionOfFirmwareName(name))
            files_[*version] = name;
    }
}

std::optional<std::string> FirmwareFileMap::find(std::int32_t version) const
{
    const auto it = files_.find(version);
    if (it == files_.end())
        return std::nullopt;
    return it->second;
}

std::string firmwareFolder() { return dataRoot() + "/iap"; }
std::string factoryFolder() { return dataRoot() + "/factory"; }

} // namespace tavrel
