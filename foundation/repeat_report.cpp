/*
 * Implements the two repeat reporters. RepeatReport::note runs under its mutex: it first sweeps
 * quiet kinds, then decides from the key's entry whether a line is due and how many events it
 * covers. FailureReport keeps the run of failures since the operation last worked.
 */
#include "foundation/repeat_report.h"

namespace tavrel {

void RepeatReport::forgetQuiet(Clock::time_point now)
{
    // At most once a period, so that a flood does not walk the whole map per event. A kind with
    // events still unsaid is kept: its count goes with its next line.
    if (now - lastSweep_ < period_)
        return;
    lastSweep_ = now;
    for (auto it = entries_.begin(); it != entries_.end();)
        it = it->second.unsaid == 0 && now - it->second.said >= period_ ? entries_.erase(it) : std::next(it);
}

std::uint64_t RepeatReport::note(const std::string& key, Clock::time_point now)
{
    std::lock_guard<std::mutex> guard(mutex_);
    forgetQuiet(now);
    const auto it = entries_.find(key);
    if (it == entries_.end()) {
        // At the cap a new key is neither stored nor said.
        if (entries_.size() >= maxKeys_)
            return 0;
        // A new kind is said at once, as a count of 1.
        entries_.emplace(key, Entry{now, 0});
        return 1;
    }
    Entry& entry = it->second;
    if (now - entry.said < period_) {
        ++entry.unsaid;
        return 0;
    }
    // Said at t0 with three more inside the period gives unsaid 3, and the next event at t0 plus
    // the period returns 4.
    const std::uint64_t count = entry.unsaid + 1;
    entry.said = now;
    entry.unsaid = 0;
    return count;
}

bool FailureReport::failed(const std::string& error, std::uint64_t& before)
{
    ++failures_;
    // A repeat of the same error is only counted.
    if (failures_ > 1 && error == error_) {
        ++sinceSaid_;
        return false;
    }
    // After three failures with error A, a failure with error B reports before as 3.
    before = failures_ > 1 ? sinceSaid_ : 0;
    error_ = error;
    sinceSaid_ = 1;
    return true;
}

std::uint64_t FailureReport::worked()
{
    // The count is returned before all state is reset.
    const std::uint64_t failures = failures_;
    failures_ = 0;
    sinceSaid_ = 0;
    error_.clear();
    return failures;
}

void FailureReport::logFailure(const std::string& what, const std::string& error, LogLevel level)
{
    std::uint64_t before = 0;
    if (failed(error, before))
        log(what + " failed: " + error + "; tried again" +
                (before > 0 ? " (the error before came " + std::to_string(before) + " times)" : std::string()),
            level);
}

void FailureReport::logWorked(const std::string& what)
{
    if (const std::uint64_t failures = worked())
        log(what + " works again after " + std::to_string(failures) + (failures == 1 ? " failure" : " failures"),
            LogLevel::Success);
}

} // namespace tavrel
