#pragma once
// Records the log lines broadcast through the hub while a LogCapture is alive. Hub handlers
// cannot be removed, so one recording handler is registered on first use and shared.

#include "foundation/message_hub.h"

#include <string>
#include <vector>

namespace tavrel::test {

struct LogLine {
    std::string text;
    LogLevel level;
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const;
    std::vector<std::string> texts() const;
    // How many recorded lines contain the given text.
    int count(const std::string& part) const;
};

} // namespace tavrel::test
