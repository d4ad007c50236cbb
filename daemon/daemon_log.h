#pragma once
// The daemon's rotating log: "daemon64_NNNNN.log" in the "logs" folder of its application data,
// each file between "<Daemon64>" and "</Daemon64>", one "YYYY-mm-dd HH:MM:SS: text" line per
// record, a new file past 5 MiB and every Monday at 00:00, numbering after the files found.

#include "foundation/log_file.h"

#include <string>

namespace tavrel::daemon {

class DaemonLog {
public:
    // The process-wide log under localAppDataFolder() + "/logs", built on first use.
    static DaemonLog& instance();

    explicit DaemonLog(const std::string& folder, LogClock clock = {});

    void write(const std::string& text);

private:
    LogFile file_;
};

} // namespace tavrel::daemon
