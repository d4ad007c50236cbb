#pragma once
// Files put where the controller expects its own JSON files, the way a broken disk, a mistaken
// link or a hostile user would leave them.

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

namespace tavrel::test {

enum class Hostile {
    Folder,  // a folder under the file's name
    Fifo,    // opening it for reading would wait for a writer forever
    DevZero, // a link to an endless device
    IoError, // a link to a regular file whose reading fails with EIO
    Nested,  // valid JSON nested 100,000 levels deep
};

inline constexpr Hostile allHostile[] = {Hostile::Folder, Hostile::Fifo, Hostile::DevZero, Hostile::IoError,
                                         Hostile::Nested};

inline const char* hostileName(Hostile kind)
{
    switch (kind) {
    case Hostile::Folder: return "folder";
    case Hostile::Fifo: return "FIFO";
    case Hostile::DevZero: return "link to /dev/zero";
    case Hostile::IoError: return "link to /proc/self/mem";
    case Hostile::Nested: return "nested JSON";
    }
    return "?";
}

// `open` and `close` around depth levels, e.g. {"tiles": [[[...]]]}.
inline std::string nestedJson(std::size_t depth, const std::string& before = "", const std::string& after = "")
{
    return before + std::string(depth, '[') + std::string(depth, ']') + after;
}

// Creates the hostile thing at path (nothing may be there yet). Nested JSON is wrapped in
// `before` and `after` so that it sits where the reader looks.
inline void makeHostile(Hostile kind, const std::string& path, const std::string& before = "",
                        const std::string& after = "")
{
    switch (kind) {
    case Hostile::Folder:
        std::filesystem::create_directories(path + "/inner");
        break;
    case Hostile::Fifo:
        ::mkfifo(path.c_str(), 0600);
        break;
    case Hostile::DevZero:
        std::filesystem::create_symlink("/dev/zero", path);
        break;
    case Hostile::IoError:
        std::filesystem::create_symlink("/proc/self/mem", path);
        break;
    case Hostile::Nested:
        std::ofstream(path, std::ios::binary) << nestedJson(100000, before, after);
        break;
    }
}

} // namespace tavrel::test
