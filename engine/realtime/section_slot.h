#pragma once
// The hand-over of one section's pictures from the threads that draw them to the packet builders:
// a producer fills its own buffer and publishes it (swapped into `ready`), the queueing thread
// takes the latest ready picture into `inUse` and the builders cut packets from it. Only the swaps
// need the mutex, and nothing else is locked while it is held; each buffer has one owner between
// swaps.

#include "engine/pixels/section_buffer.h"

#include <mutex>

namespace tavrel {

class SectionSlot {
public:
    explicit SectionSlot(const FrameInfo& fi) : write(fi), render(fi), ready(fi), inUse(fi) {}
    SectionSlot(const SectionSlot&) = delete;
    SectionSlot& operator=(const SectionSlot&) = delete;

    std::mutex mutex;
    // The two producers each draw into a buffer of their own, so that the engine thread's
    // blanking renders and the queueing thread's copies never share one when they meet on a
    // section: `write` is the queueing thread's, `render` the engine thread's.
    SectionBuffer write;
    SectionBuffer render;
    SectionBuffer ready;
    SectionBuffer inUse;
    bool readyFlag = false; // under mutex
};

} // namespace tavrel
