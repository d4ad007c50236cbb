#pragma once
#include <chrono>
#include <optional>
#include <string>

namespace tavrel::platform {

struct FileCreationTime {
    std::chrono::system_clock::time_point time;
    bool isBirthTime = false; // false: the file system keeps no birth time; this is the modification time
};

// When the file came into being: its birth time where the file system records one, else its
// modification time. Empty when the file cannot be examined.
std::optional<FileCreationTime> fileCreationTime(const std::string& path);

} // namespace tavrel::platform
