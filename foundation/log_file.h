#pragma once
// The rotating text log of what the console shows: "tarn64_NNNNN.log" files with a start and an end
// banner, one "YYYY-mm-dd HH:MM:SS: text" line per record, a new file before 5 MiB and every Monday
// at 00:00 local time, at most 16 MiB kept. Written through the process-wide Boost.Log core; the
// sink takes only records carrying this log's "Main" marker, so other file sinks never mix in.

#include <boost/date_time/posix_time/ptime.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tavrel {

// Local wall-clock time; replaceable so that the weekly rotation can be checked without waiting a week.
using LogClock = std::function<boost::posix_time::ptime()>;

// True on the first call at or after the next Monday 00:00:00 following the previous rotation.
class WeeklyRotation {
public:
    explicit WeeklyRotation(LogClock clock = {});
    bool operator()();

private:
    LogClock clock_;
    boost::posix_time::ptime next_;
};

class LogFile {
public:
    static constexpr std::uintmax_t rotationSize = 5 * 1024 * 1024;
    static constexpr std::uintmax_t collectedMaxSize = 16 * 1024 * 1024;
    static constexpr std::uintmax_t minFreeSpace = 100 * 1024 * 1024;

    // Files go to folder; the numbering continues after the highest file already there. No file is
    // opened before the first accepted record. marker is the value of the "Main" attribute this sink
    // accepts (0 for the controller's log).
    explicit LogFile(const std::string& folder, int marker = 0, LogClock clock = {});
    // Ends the current file with its end banner.
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Writes one line unless disabled. Never throws: a file error is reported once on Qt's warning
    // channel (the program's own log would feed straight back here) and the line is dropped.
    void write(const std::string& text);

    std::atomic<bool> enabled{false};

private:
    struct Sink;
    std::unique_ptr<Sink> sink_;
    int marker_;
    std::atomic<bool> failureReported_{false};
};

// The controller's log file under the data root's "logs" folder, built on first use, disabled.
LogFile& initLogFile();
void writeLogFile(LogFile& logFile, const std::string& text);

} // namespace tavrel
