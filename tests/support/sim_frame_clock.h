#pragma once
// A simulated engine clock for timing tests. Time moves only when a wait passes it: a sleep adds
// 1 ms (a sleep until a time ends there, or `wakeLate` seconds after it), a yield 20 us, a pause
// 1 us. Every step can be recorded with the time it began, so a test can follow a wait exactly,
// without depending on the machine's speed.

#include "engine/realtime/frame_clock.h"
#include "engine/sources/capture_timing.h"
#include "platform/vertical_blank.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tavrel::test {

class SimFrameClock : public FrameClock {
public:
    enum class Step { Sleep, Yield, Pause };
    struct Record {
        Step step;
        double at;
    };

    static constexpr std::int64_t kSleepNs = 1000000;
    static constexpr std::int64_t kYieldNs = 20000;
    static constexpr std::int64_t kPauseNs = 1000;

    double now() override { return ns_.load() * 1e-9; }
    void sleepOneMillisecond() override { pass(Step::Sleep, kSleepNs); }
    void sleepUntil(double t) override
    {
        // At least a nanosecond: t may lie between two readings of the clock.
        const std::int64_t target = std::llround((t + wakeLate.load()) * 1e9);
        pass(Step::Sleep, std::max<std::int64_t>(target - ns_.load(), 1));
    }
    void yieldProcessor() override { pass(Step::Yield, kYieldNs); }
    void pause() override { pass(Step::Pause, kPauseNs); }

    void set(double seconds) { ns_.store(std::llround(seconds * 1e9)); }
    void advanceTo(double seconds)
    {
        const std::int64_t target = std::llround(seconds * 1e9);
        std::int64_t current = ns_.load();
        while (current < target && !ns_.compare_exchange_weak(current, target)) {
        }
    }

    void record(bool on) { recording_ = on; }
    std::atomic<double> wakeLate{0.0};
    std::vector<Record> records() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return records_;
    }

private:
    void pass(Step step, std::int64_t ns)
    {
        if (recording_) {
            std::lock_guard<std::mutex> guard(mutex_);
            records_.push_back({step, now()});
        }
        ns_.fetch_add(ns);
    }

    std::atomic<std::int64_t> ns_{0};
    std::atomic<bool> recording_{false};
    mutable std::mutex mutex_;
    std::vector<Record> records_;
};

// A monitor whose vertical blanks come every 1/frequency seconds of the simulated clock.
class SimVerticalBlank : public platform::VerticalBlank {
public:
    SimVerticalBlank(SimFrameClock& clock, int frequency) : clock_(clock), frequency_(frequency) {}
    bool open() override { return true; }
    int monitorFrequency() const override { return frequency_; }
    bool canInterrupt() const override { return true; }
    bool waitForVerticalBlank() override
    {
        clock_.advanceTo((std::floor(clock_.now() * frequency_ + 1e-9) + 1.0) / frequency_);
        return true;
    }

private:
    SimFrameClock& clock_;
    int frequency_;
};

// A capture card whose frames arrive at offset + k x period on the simulated clock; a card with
// delivers false never sends one.
class SimCaptureCard : public CaptureTimingSource {
public:
    SimCaptureCard(SimFrameClock& clock, double period, double offset, bool delivers = true)
        : clock_(clock), period_(period), offset_(offset), delivers_(delivers)
    {
    }
    double framePeriod() const override { return period_; }
    std::uint64_t frameCounter() const override
    {
        const double t = clock_.now();
        if (!delivers_ || t < offset_)
            return 0;
        return static_cast<std::uint64_t>(std::floor((t - offset_) / period_ + 1e-9)) + 1;
    }

private:
    SimFrameClock& clock_;
    double period_;
    double offset_;
    bool delivers_;
};

} // namespace tavrel::test
