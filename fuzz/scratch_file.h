#pragma once
// A file of the fuzzer's own in a private folder, rewritten with every input, for readers that
// take a path. The folder also serves as the data root.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace tavrel::fuzz {

inline const std::string& scratchFolder()
{
    static const std::string folder = [] {
        std::string name = "/tmp/tavrel-fuzz-XXXXXX";
        if (!::mkdtemp(name.data()))
            std::abort();
        return name;
    }();
    // Gone with a normal exit (the end of a run); a finding leaves it for a look. Registered after
    // the name exists, so it runs before the name is destroyed.
    static const bool removedAtExit = [] {
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        });
        return true;
    }();
    (void)removedAtExit;
    return folder;
}

inline std::string writeScratch(const std::uint8_t* data, std::size_t size, const char* name = "input.json")
{
    const std::string path = scratchFolder() + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                   static_cast<std::streamsize>(size));
    return path;
}

} // namespace tavrel::fuzz
