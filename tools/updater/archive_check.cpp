#include "tools/updater/archive_check.h"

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
    if (!path.empty() && (path.front() == '/' || path.front() == '\\'))
        return true;
    std::size_t begin = 0;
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
};

std::string check(const ListingEntry& entry)
{
    if (leavesFolder(entry.path))
        return entry.path + ": leaves the folder";
    if (!entry.symbolicLink.empty() || !entry.hardLink.empty())
        return entry.path + ": is a link";
    char kind = unixKind(entry.attributes);
    if (kind == 'l')
        return entry.path + ": is a link";
    if (kind != 0 && kind != '-' && kind != 'd')
        return entry.path + ": is not a regular file or folder";
    return {};
}

} // namespace

std::string refusedListingEntry(const std::string& listing)
{
    // Blocks of "Key = Value" lines; the entries follow the line of dashes, the archive's own
    // properties come before it.
    std::istringstream lines(listing);
    std::string line;
    bool inEntries = false;
    ListingEntry entry;
    bool haveEntry = false;
    auto finish = [&]() -> std::string {
        std::string refused = haveEntry ? check(entry) : std::string();
        entry = ListingEntry();
        haveEntry = false;
        return refused;
    };
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!inEntries) {
            inEntries = line.size() >= 10 && line.find_first_not_of('-') == std::string::npos;
            continue;
        }
        std::size_t equals = line.find(" = ");
        std::string key = equals == std::string::npos ? line : line.substr(0, equals);
        std::string value = equals == std::string::npos ? std::string() : line.substr(equals + 3);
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
        }
    }
    return finish();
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
        if (::lstat(path.c_str(), &info) != 0)
            return path.string() + ": cannot be read";
        if (S_ISLNK(info.st_mode))
            return path.string() + ": is a link";
        if (S_ISDIR(info.st_mode))
            continue;
        if (!S_ISREG(info.st_mode))
            return path.string() + ": is not a regular file or folder";
        if (info.st_nlink > 1)
            return path.string() + ": has other hard links";
    }
    if (error)
        return root.string() + ": " + error.message();
    return {};
}

} // namespace tavrel::updater
