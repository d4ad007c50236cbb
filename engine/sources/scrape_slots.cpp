/*
 * Rotates three buffers under one mutex. publish swaps write and ready and raises frameReady; take
 * moves ready into inUse. borrowCurrentFrame hands out a handle that raises holdCount, and the
 * handle's deleter lowers it again. When the count reaches zero, the deleter returns the buffer to
 * spares, provided no slot still holds it.
 */
#include "engine/sources/scrape_slots.h"

#include <utility>

namespace tavrel {

ScrapeSlots::ScrapeSlots()
    : write(std::make_shared<ScrapeBuffer>()), ready(std::make_shared<ScrapeBuffer>()),
      inUse(std::make_shared<ScrapeBuffer>())
{
    spares.reserve(4); // so returning a buffer does not allocate
}

void ScrapeSlots::publish()
{
    std::lock_guard<std::mutex> guard(mutex);
    std::swap(write, ready);
    frameReady = true;
}

bool ScrapeSlots::take()
{
    std::lock_guard<std::mutex> guard(mutex);
    if (!frameReady)
        return false;
    // A borrowed inUse buffer is swapped out first. Without this step, the swap below would make
    // it the next ready buffer and later the write buffer, overwriting pixels that borrowers still
    // read.
    if (inUse && inUse->holdCount != 0) {
        if (!spares.empty()) {
            inUse = std::move(spares.back());
            spares.pop_back();
        } else {
            inUse = std::make_shared<ScrapeBuffer>();
            if (allocate)
                allocate(*inUse);
        }
    }
    std::swap(ready, inUse);
    frameReady = false;
    return true;
}

namespace {

void returnFrame(ScrapeSlots& slots, const std::shared_ptr<ScrapeBuffer>& buffer)
{
    std::lock_guard<std::mutex> guard(slots.mutex);
    if (buffer->holdCount > 0)
        --buffer->holdCount;
    // A buffer still in a slot is not made a spare, because take would then hand one buffer to two
    // slots.
    const bool inSlot = buffer == slots.write || buffer == slots.ready || buffer == slots.inUse;
    if (buffer->holdCount == 0 && !inSlot)
        slots.spares.push_back(buffer);
}

} // namespace

FrameHandle borrowCurrentFrame(const std::shared_ptr<ScrapeSlots>& holder)
{
    if (!holder)
        return nullptr;
    std::shared_ptr<ScrapeBuffer> buffer;
    {
        std::lock_guard<std::mutex> guard(holder->mutex);
        buffer = holder->inUse;
        if (!buffer)
            return nullptr;
        ++buffer->holdCount;
    }
    std::shared_ptr<ScrapeSlots> slots = holder;
    // The deleter keeps copies of both the slots and the buffer, so returning the frame works even
    // after the capture state has dropped its slots.
    return FrameHandle(buffer.get(), [slots, buffer](const ScrapeBuffer*) { returnFrame(*slots, buffer); });
}

} // namespace tavrel
