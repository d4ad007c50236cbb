/*
 * Checks an update archive twice: once from the text of a `7z l -slt` listing, before anything is
 * unpacked, and once from the unpacked tree on disk. forEachListingEntry splits the listing into
 * one ListingEntry per block of "Key = Value" lines and passes each to a visitor until the visitor
 * returns a reason. refusedListingEntry uses check as that visitor, and unpackedSize uses it to
 * add up the listed sizes. refusedUnpackedSize weighs that total against a limit and the free
 * space of each file system. refusedTreeEntry walks the unpacked folder with lstat. Every function
 * returns a reason, and an empty text means the input is accepted.
 */
#include "tools/updater/archive_check.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <sstream>
#include <system_error>
#include <vector>

#include <sys/stat.h>

namespace tavrel::updater {

namespace {

// True when the path is absolute or one of its parts is "..". Archives made on Windows may
// separate with backslashes, which 7z can turn into folders, so both separators count.
bool leavesFolder(const std::string& path)
{
    // A leading separator means the path is absolute, on either platform.
    if (!path.empty() && (path.front() == '/' || path.front() == '\\'))
        return true;
    std::size_t begin = 0;
    // The condition uses <= so that the empty part after a trailing separator is still visited.
    // For "a/..", the parts are "a" and then "..", which is refused. Only a whole ".." part
    // counts, so "x..y" passes.
    while (begin <= path.size()) {
        std::size_t end = path.find_first_of("/\\", begin);
        if (end == std::string::npos)
            end = path.size();
        if (path.compare(begin, end - begin, "..") == 0 && end - begin == 2)
            return true;
        begin = end + 1;
    }
    return false;
}

// The file kind of a Unix mode text such as "drwxr-xr-x" inside an attribute field
// ("A lrwxrwxrwx", "D drwxr-xr-x"): its first letter, or 0 when the field carries none.
char unixKind(const std::string& attributes)
{
    std::istringstream words(attributes);
    std::string word;
    while (words >> word) {
        // A Unix mode text is exactly ten characters: the kind letter and then nine permission
        // letters. In "A lrwxrwxrwx", the word "A" is skipped and 'l' is returned.
        if (word.size() != 10)
            continue;
        bool permissions = true;
        for (std::size_t i = 1; i < word.size(); ++i)
            permissions = permissions && std::string("rwxsStT-").find(word[i]) != std::string::npos;
        if (permissions)
            return word[0];
    }
    return 0;
}

struct ListingEntry {
    std::string path;
    std::string attributes;
    std::string symbolicLink;
    std::string hardLink;
    std::string size;
    std::string folder;
};

std::string check(const ListingEntry& entry)
{
    if (leavesFolder(entry.path))
        return entry.path + ": leaves the folder";
    if (!entry.symbolicLink.empty() || !entry.hardLink.empty())
        return entry.path + ": is a link";
    // Windows attribute text carries no mode, so kind is 0 and the entry passes this step.
    char kind = unixKind(entry.attributes);
    if (kind == 'l')
        return entry.path + ": is a link";
    // This refuses device, pipe and socket kinds.
    if (kind != 0 && kind != '-' && kind != 'd')
        return entry.path + ": is not a regular file or folder";
    return {};
}

// Calls `visit` with each entry of a technical listing (`7z l -slt`) until it returns a text,
// which is then returned.
template <typename Visit>
std::string forEachListingEntry(const std::string& listing, Visit visit)
{
    // Blocks of "Key = Value" lines; the entries follow the line of dashes, the archive's own
    // properties come before it.
    std::istringstream lines(listing);
    std::string line;
    bool inEntries = false;
    ListingEntry entry;
    bool haveEntry = false;
    auto finish = [&]() -> std::string {
        std::string refused = haveEntry ? visit(entry) : std::string();
        // The entry is reset so that no field of one block carries into the next.
        entry = ListingEntry();
        haveEntry = false;
        return refused;
    };
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!inEntries) {
            // Everything before a line of at least ten dashes is archive properties and is
            // ignored.
            inEntries = line.size() >= 10 && line.find_first_not_of('-') == std::string::npos;
            continue;
        }
        std::size_t equals = line.find(" = ");
        std::string key = equals == std::string::npos ? line : line.substr(0, equals);
        std::string value = equals == std::string::npos ? std::string() : line.substr(equals + 3);
        // A new Path or a blank line closes the previous block. A second blank line reaches finish
        // with no entry and returns nothing.
        if (key == "Path" || (key.empty() && line.empty())) {
            if (std::string refused = finish(); !refused.empty())
                return refused;
        }
        if (key == "Path") {
            entry.path = value;
            haveEntry = true;
        } else if (key == "Attributes") {
            entry.attributes = value;
        } else if (key == "Symbolic Link") {
            entry.symbolicLink = value;
        } else if (key == "Hard Link") {
            entry.hardLink = value;
        } else if (key == "Size") {
            entry.size = value;
        } else if (key == "Folder") {
            entry.folder = value;
        }
    }
    // The last block may end without a blank line.
    return finish();
}

bool isFolder(const ListingEntry& entry)
{
    // A folder is recognised by "Folder = +", a 'd' mode letter, or Windows attribute text that
    // starts with D.
    return entry.folder == "+" || unixKind(entry.attributes) == 'd' || entry.attributes.rfind("D", 0) == 0;
}

} // namespace

std::string refusedListingEntry(const std::string& listing)
{
    return forEachListingEntry(listing, check);
}

UnpackedSize unpackedSize(const std::string& listing)
{
    UnpackedSize result;
    result.unknown = forEachListingEntry(listing, [&result](const ListingEntry& entry) -> std::string {
        // Only a folder with no size or a zero size is skipped; a folder listing a size is counted
        // like a file.
        if (isFolder(entry) && (entry.size.empty() || entry.size == "0"))
            return {};
        std::uint64_t bytes = 0;
        const auto [end, error] = std::from_chars(entry.size.data(), entry.size.data() + entry.size.size(), bytes);
        // The whole text must parse, so "12 " or "-1" is treated as unlisted.
        if (entry.size.empty() || error != std::errc() || end != entry.size.data() + entry.size.size())
            return entry.path + ": its unpacked size is not listed";
        // The overflow is tested before adding, so the sum never wraps.
        if (bytes > std::numeric_limits<std::uint64_t>::max() - result.bytes)
            return entry.path + ": its unpacked size is out of range";
        result.bytes += bytes;
        result.largest = std::max(result.largest, bytes);
        return {};
    });
    if (!result.unknown.empty())
        result = {0, 0, result.unknown};
    return result;
}

std::string refusedUnpackedSize(std::uint64_t unpacked, std::uint64_t limit, const std::vector<FreeSpace>& needs,
                                std::uint64_t margin)
{
    const std::string size = "it unpacks to " + std::to_string(unpacked) + " bytes";
    if (unpacked > limit)
        return size + ", more than the limit of " + std::to_string(limit) + " bytes";
    for (const FreeSpace& need : needs) {
        // For example, with 1000 bytes free, a margin of 256 and 2 copies, usable is 744 and each
        // copy may take 372, so 400 unpacked bytes are refused. A need with 0 copies is never
        // tested.
        const std::uint64_t usable = need.freeBytes > margin ? need.freeBytes - margin : 0;
        if (need.copies != 0 && unpacked > usable / need.copies)
            return size + "; the file system of " + need.folder + " has " + std::to_string(need.freeBytes) +
                   " bytes free, needs " + (need.copies == 1 ? "them" : "them " + std::to_string(need.copies) +
                   " times (unpacked and installed)") + " and keeps " + std::to_string(margin) + " free";
    }
    return {};
}

std::string refusedTreeEntry(const std::filesystem::path& root)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // Links are not followed: a link is refused as an entry, never walked into.
    fs::recursive_directory_iterator walk(root, error);
    if (error)
        return root.string() + ": " + error.message();
    for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (error)
            return root.string() + ": " + error.message();
        const fs::path& path = walk->path();
        struct stat info;
        // lstat reports the entry itself, so a link shows as a link and not as its target.
        if (::lstat(path.c_str(), &info) != 0)
            return path.string() + ": cannot be read";
        if (S_ISLNK(info.st_mode))
            return path.string() + ": is a link";
        if (S_ISDIR(info.st_mode))
            continue;
        if (!S_ISREG(info.st_mode))
            return path.string() + ": is not a regular file or folder";
        // A second name for the same file could sit outside the unpacked tree.
        if (info.st_nlink > 1)
            return path.string() + ": has other hard links";
    }
    // An error from the last increment is caught here when it ended the loop.
    if (error)
        return root.string() + ": " + error.message();
    return {};
}

} // namespace tavrel::updater
