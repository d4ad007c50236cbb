#pragma once
// The hand-over of one section's pictures from the thread that draws them to the packet builders:
// the producer fills `write` and publishes it (swapped into `ready`), the queueing thread takes the
// latest ready picture into `inUse` and the builders cut packets from it. Only the swaps need the
// mutex; each buffer has one owner between them.

#include "engine/section_buffer.h"

#include <mutex>

namespace tavrel {

class SectionSlot {
public:
    explicit SectionSlot(const FrameInfo& fi) : write(fi), ready(fi), inUse(fi) {}
    SectionSlot(const SectionSlot&) = delete;
    SectionSlot& operator=(const SectionSlot&) = delete;

    std::mutex mutex;
    // Held while drawing into `write` and publishing it: the engine thread's blanking renders and
    // the queueing thread's copies may meet on one section. Taken before `mutex`.
    std::mutex writeMutex;
    SectionBuffer write;
    SectionBuffer ready;
    SectionBuffer inUse;
    bool readyFlag = false; // under mutex
};

} // namespace tavrel
