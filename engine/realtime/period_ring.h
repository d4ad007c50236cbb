#pragma once
// The last tick intervals measured in Cycle timing, oldest first, at most 8. Fixed storage:
// the timer thread appends to it every tick.

#include <array>
#include <cstddef>

namespace tavrel {

class PeriodRing {
public:
    static constexpr std::size_t kCapacity = 8;

    void clear()
    {
        first_ = 0;
        size_ = 0;
    }

    // Drops the oldest entry when full.
    void push(double interval)
    {
        if (size_ == kCapacity) {
            values_[first_] = interval;
            first_ = (first_ + 1) % kCapacity;
        } else {
            values_[(first_ + size_) % kCapacity] = interval;
            ++size_;
        }
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // i = 0 is the oldest.
    double operator[](std::size_t i) const { return values_[(first_ + i) % kCapacity]; }

    double sum() const
    {
        double s = 0.0;
        for (std::size_t i = 0; i < size_; ++i)
            s += (*this)[i];
        return s;
    }

private:
    std::array<double, kCapacity> values_{};
    std::size_t first_ = 0;
    std::size_t size_ = 0;
};

} // namespace tavrel
