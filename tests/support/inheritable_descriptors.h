#pragma once
// The descriptors of a process (above 0, 1 and 2) that a child it starts by any means would
// inherit: those without close-on-exec, read from /proc/<pid>/fdinfo (root or the same user).

#include <fcntl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tavrel::test {

// " 7=socket:[1234] 9=/path/of/file" for each such descriptor; empty when there is none.
inline std::string inheritableDescriptors(int pid)
{
    namespace fs = std::filesystem;
    std::string found;
    const std::string process = "/proc/" + std::to_string(pid);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(process + "/fdinfo", error)) {
        const std::string fd = entry.path().filename().string();
        if (std::atoi(fd.c_str()) <= 2)
            continue;
        std::ifstream info(entry.path());
        for (std::string line; std::getline(info, line);) {
            if (line.rfind("flags:", 0) == 0 && (std::strtoul(line.c_str() + 6, nullptr, 8) & O_CLOEXEC) == 0) {
                std::error_code ignored;
                found += " " + fd + "=" + fs::read_symlink(process + "/fd/" + fd, ignored).string();
            }
        }
    }
    return found;
}

} // namespace tavrel::test
