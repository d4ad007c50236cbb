#pragma once
// The rotating text log of what the console shows: "tarn64_NNNNN.log" files with a start and an end
// banner, one "YYYY-mm-dd HH:MM:SS: text" line per record, a new file before 5 MiB and every Monday
// at 00:00 local time, at most 16 MiB kept. Written through the process-wide Boost.Log core; the
// sink takes only records carrying this log's "Main" marker, so other file sinks never mix in.
// Other rotating logs (tile statistics) use the same machinery with their own LogFileFormat.

#include <boost/date_time/posix_time/ptime.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

struct LogFileFormat;

class LogFile {
public:
    static constexpr std::uintmax_t rotationSize = 5 * 1024 * 1024;
    static constexpr std::uintmax_t collectedMaxSize = 16 * 1024 * 1024;
    static constexpr std::uintmax_t minFreeSpace = 100 * 1024 * 1024;

    // Files go to folder; the numbering continues after the highest file already there. No file is
    // opened before the first accepted record. marker is the value of the "Main" attribute this sink
    // accepts (0 for the controller's log).
    explicit LogFile(const std::string& folder, int marker = 0, LogClock clock = {});
    LogFile(const std::string& folder, LogFileFormat format, LogClock clock = {});
    // Ends the current file with its end banner.
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Writes one line unless disabled; control characters in the text are escaped
    // (foundation/log_line.h), so that the record stays one line. Never throws: a file error is reported once on Qt's warning
    // channel (the program's own log would feed straight back into the log file) and the line is dropped.
    // A log that holds its early lines keeps what is written before setEnabled first decides.
    void write(const std::string& text);

    // Switches the log on or off. The first call also settles the lines held until then: on, they
    // are written first, with the time each was written; off, they are dropped.
    void setEnabled(bool on);

    // Bounds of the lines held before the first setEnabled; what is beyond them is counted, and
    // the count noted in the file after the lines that were kept.
    static constexpr std::size_t heldLineLimit = 2000;
    static constexpr std::size_t heldByteLimit = 256 * 1024;

    std::atomic<bool> enabled{false};

private:
    struct Sink;
    struct HeldLine {
        boost::posix_time::ptime time;
        std::string text;
    };
    // One record; `time` stands for the time stamp of a line that was held.
    void push(const std::string& text, const boost::posix_time::ptime* time);
    void writeHeldLines();

    std::unique_ptr<Sink> sink_;
    LogClock clock_; // the time of a held line
    std::mutex heldMutex_;
    std::atomic<bool> holding_{false};
    std::vector<HeldLine> held_;
    std::size_t heldBytes_ = 0;
    std::size_t heldLeftOut_ = 0;
    std::string markerName_;
    int marker_;
    std::string fileName_; // for warnings
    std::atomic<bool> failureReported_{false};
};

// What sets one rotating log apart from another on the shared core. The defaults are the controller's log.
struct LogFileFormat {
    std::string fileName = "tarn64_%5N.log"; // %5N: the file counter, five digits
    // The sink accepts only records whose attribute markerName holds marker.
    std::string markerName = "Main";
    int marker = 0;
    std::uintmax_t rotationSize = LogFile::rotationSize;
    std::uintmax_t collectedMaxSize = LogFile::collectedMaxSize;
    std::uintmax_t minFreeSpace = LogFile::minFreeSpace;
    std::string startBanner = "[START] Tavrel Log File \n\n";
    std::string endBanner = "\n\n[END] Tavrel Log File";
    bool timeStamped = true; // "YYYY-mm-dd HH:MM:SS: " before the text
    // The fault handler appends its line to this log's current file (the controller's log only).
    bool receivesFaults = false;
    // Lines written before the log is first switched on or off are held for that decision (the
    // controller's log: the start and the settings load come before the settings say whether to log).
    bool holdsEarlyLines = false;
};

// The controller's log file under the data root's "logs" folder, built on first use, disabled and
// holding what is written until the settings switch it on or off. It is the first to need the
// data root, so it makes it (owner only) when missing.
LogFile& initLogFile();
void writeLogFile(LogFile& logFile, const std::string& text);

} // namespace tavrel
