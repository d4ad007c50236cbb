/*
 * One process-wide source, stored and loaded atomically, so the timer thread can read it while the
 * capture side replaces it.
 */
#include "engine/sources/capture_timing.h"

#include <atomic>

namespace tavrel {

namespace {
std::shared_ptr<CaptureTimingSource> firstCaptureSource;
}

void setCaptureTimingSource(std::shared_ptr<CaptureTimingSource> source)
{
    std::atomic_store(&firstCaptureSource, std::move(source));
}

std::shared_ptr<CaptureTimingSource> captureTimingSource()
{
    return std::atomic_load(&firstCaptureSource);
}

} // namespace tavrel
