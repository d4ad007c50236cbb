#pragma once
// The smoothing used by every timing average of the engine. The first sample becomes the
// average, samples 2 to 6 are halved into it, and from the seventh on it moves by `weight` of
// each sample. One thread adds; any thread may read the average and the count.

#include <atomic>
#include <cstdint>

namespace tavrel {

class RunningAverage {
public:
    explicit RunningAverage(double weight = 0.1) : weight_(weight) {}
    RunningAverage(const RunningAverage&) = delete;
    RunningAverage& operator=(const RunningAverage&) = delete;

    void add(double sample)
    {
        const std::uint64_t n = count_.load(std::memory_order_relaxed);
        const double a = average_.load(std::memory_order_relaxed);
        double next;
        if (n == 0)
            next = sample;
        else if (n < 6)
            next = (sample + a) * 0.5;
        else
        {
            const double w = weight_.load(std::memory_order_relaxed);
            next = (1.0 - w) * a + w * sample;
        }
        average_.store(next, std::memory_order_relaxed);
        count_.store(n + 1, std::memory_order_release);
    }

    // Where a prediction is kept: where the next sample is expected on the caller's clock.
    double prediction(double sample, double now) const
    {
        const double a = average();
        return a - sample + (now + a);
    }

    void reset()
    {
        count_.store(0, std::memory_order_relaxed);
        average_.store(0.0, std::memory_order_relaxed);
    }

    double average() const { return average_.load(std::memory_order_relaxed); }
    std::uint64_t count() const { return count_.load(std::memory_order_acquire); }
    double weight() const { return weight_.load(std::memory_order_relaxed); }
    // Any thread; the adding thread uses it from its next sample.
    void setWeight(double weight) { weight_.store(weight, std::memory_order_relaxed); }

private:
    std::atomic<double> weight_;
    std::atomic<double> average_{0.0};
    std::atomic<std::uint64_t> count_{0}; // 64-bit: at 60 Hz a 32-bit count wraps after 2 years
};

} // namespace tavrel
