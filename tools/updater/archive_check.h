#pragma once
// What an update archive may hold: folders and regular files that stay inside the folder they
// are unpacked into. The listing is checked before 7z writes anything, so that no entry can
// escape (a link followed by a file "through" it), and the unpacked tree is checked again
// before anything of it is installed.

#include <filesystem>
#include <string>

namespace tavrel::updater {

// The first entry of a technical listing (`7z l -slt`) that must not be unpacked, with the
// reason ("../x: leaves the folder"); empty when every entry is safe.
std::string refusedListingEntry(const std::string& listing);

// The first entry below `root` that must not be installed (a link, a special file, a file with
// other hard links), with the reason; empty when every entry is safe.
std::string refusedTreeEntry(const std::filesystem::path& root);

} // namespace tavrel::updater
