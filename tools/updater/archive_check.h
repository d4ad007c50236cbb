#pragma once
// What an update archive may hold: folders and regular files that stay inside the folder they
// are unpacked into, no more bytes than the disk can spare. The listing is checked before 7z writes anything, so that no entry can
// escape (a link followed by a file "through" it), and the unpacked tree is checked again
// before anything of it is installed.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavrel::updater {

// The first entry of a technical listing (`7z l -slt`) that must not be unpacked, with the
// reason ("../x: leaves the folder"); empty when every entry is safe.
std::string refusedListingEntry(const std::string& listing);

// What the files of a technical listing unpack to, from their listed sizes, and the largest of
// them; `unknown` names an entry whose size is not listed (bytes and largest are then 0).
struct UnpackedSize {
    std::uint64_t bytes = 0;
    std::uint64_t largest = 0;
    std::string unknown;
};
UnpackedSize unpackedSize(const std::string& listing);

// A file system the unpacked files land on `copies` times (the unpacked tree, the installed copy).
struct FreeSpace {
    std::string folder;
    std::uint64_t freeBytes = 0;
    unsigned copies = 1;
};

// Why an archive of `unpacked` bytes must not be unpacked: more than `limit`, or more than fits
// on one of the file systems while `margin` bytes stay free there; empty when it fits.
std::string refusedUnpackedSize(std::uint64_t unpacked, std::uint64_t limit, const std::vector<FreeSpace>& needs,
                                std::uint64_t margin);

// The first entry below `root` that must not be installed (a link, a special file, a file with
// other hard links), with the reason; empty when every entry is safe.
std::string refusedTreeEntry(const std::filesystem::path& root);

} // namespace tavrel::updater
