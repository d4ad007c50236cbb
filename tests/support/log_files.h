/*
 * Helpers for tests of rotating logs: read a file whole, list a folder's entries sorted, and drive
 * a LogClock from a settable time.
 */
#pragma once
// Reading rotating log files back, and a settable clock for their weekly rotation.

#include "foundation/log_file.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace tavrel::test {

inline std::string readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// File names directly in folder, sorted.
inline std::vector<std::string> logNames(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    // Subfolders are listed too; a missing folder makes the iterator throw
    // std::filesystem::filesystem_error.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct FakeClock {
    std::mutex mutex;
    boost::posix_time::ptime now;
    void set(const char* text)
    {
        std::lock_guard<std::mutex> guard(mutex);
        now = boost::posix_time::time_from_string(text);
    }
    LogClock clock()
    {
        // The returned clock reads through this pointer, so the FakeClock must outlive it; until
        // set runs it returns a default ptime, which is not-a-date-time.
        return [this] {
            std::lock_guard<std::mutex> guard(mutex);
            return now;
        };
    }
};

} // namespace tavrel::test
