#pragma once
// What the frame timer needs of the first capture-card input: its frame period and a counter
// of the frames it has captured. The capture side registers its first card's source here when
// its input list changes; with none registered, Capture timing runs on the engine's clock.

#include <cstdint>
#include <memory>

namespace tavrel {

class CaptureTimingSource {
public:
    virtual ~CaptureTimingSource() = default;
    // Seconds between the card's frames; 0 while unknown.
    virtual double framePeriod() const = 0;
    // Incremented for every captured frame; read from the timer thread.
    virtual std::uint64_t frameCounter() const = 0;
};

void setCaptureTimingSource(std::shared_ptr<CaptureTimingSource> source);
std::shared_ptr<CaptureTimingSource> captureTimingSource();

} // namespace tavrel
