#pragma once
// What happens again and again is said once, not once per time.
//
// RepeatReport: events of many kinds (a key each, such as a server and a client address) are said
// the first time, then at most once a period while they go on, each such line with the count of
// events since the line before.
//
// FailureReport: one operation that is tried over and over. Its first failure is said, then only
// a failure with another error, and its recovery, each with how many failures came before.

#include "foundation/message_hub.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace tavrel {

class RepeatReport {
public:
    using Clock = std::chrono::steady_clock;

    explicit RepeatReport(Clock::duration period = std::chrono::minutes(1), std::size_t maxKeys = 4096)
        : period_(period), maxKeys_(maxKeys)
    {
    }

    // Any thread. The count of events the line due now covers, this one included; 0 when nothing
    // is to be said now. Past maxKeys kinds in one period, new kinds are counted by nobody and
    // stay silent, so a flood of ever new keys cannot grow the memory.
    std::uint64_t note(const std::string& key, Clock::time_point now = Clock::now());

private:
    struct Entry {
        Clock::time_point said;
        std::uint64_t unsaid = 0;
    };
    void forgetQuiet(Clock::time_point now);

    std::mutex mutex_;
    Clock::duration period_;
    std::size_t maxKeys_;
    std::map<std::string, Entry> entries_;
    Clock::time_point lastSweep_{};
};

// One thread's, or guarded by its owner.
class FailureReport {
public:
    // True when this failure is to be said: the first since it last worked, or one whose error
    // differs from the one before. `before` gets the failures since the last line said.
    bool failed(const std::string& error, std::uint64_t& before);
    // The failures since it last worked, to be said with the recovery; 0 when it had not failed.
    std::uint64_t worked();

    bool failing() const { return failures_ != 0; }

    // The same, logged: "WHAT failed: ERROR; tried again" (with the count of the error before),
    // and "WHAT works again after N failures".
    void logFailure(const std::string& what, const std::string& error, LogLevel level = LogLevel::Caution);
    void logWorked(const std::string& what);

private:
    std::string error_;
    std::uint64_t failures_ = 0;
    std::uint64_t sinceSaid_ = 0;
};

} // namespace tavrel
