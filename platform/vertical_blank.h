#pragma once
// The monitor's vertical blank. Linux offers no portable wait for it to a program without a
// window of its own, so this stand-in reports success and paces the waits on the monotonic
// clock at the nominal refresh rate: a wait ends at the next multiple of the refresh period.

#include <cstdint>

namespace tavrel::platform {

class VerticalBlank {
public:
    virtual ~VerticalBlank() = default;
    // Opens the device for the display; false when there is none.
    virtual bool open() = 0;
    // Refresh rate in hertz.
    virtual int monitorFrequency() const = 0;
    virtual bool canInterrupt() const = 0;
    // Blocks (sleeping, never spinning) until the beginning of the next vertical blank.
    virtual bool waitForVerticalBlank() = 0;
};

class ClockVerticalBlank : public VerticalBlank {
public:
    explicit ClockVerticalBlank(int frequencyHz = 60);
    bool open() override;
    int monitorFrequency() const override;
    bool canInterrupt() const override;
    bool waitForVerticalBlank() override;

    // The blank that ends a wait started at nowNs: the first multiple of the period after it.
    std::int64_t nextBlankAfter(std::int64_t nowNs) const;

private:
    int frequency_;
    std::int64_t periodNs_;
};

} // namespace tavrel::platform
