#pragma once
// The three-buffer exchange between a picture producer (the desktop scrape, the window capture)
// and its readers: the writer fills `write` and publishes it as `ready`; the reader side takes
// `ready` into `inUse`. A reader that must keep the in-use picture longer borrows it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tavrel {

// One picture buffer. Pixels are 32-bit, blue, green, red, unused.
struct ScrapeBuffer {
    // Top-down picture of width x height (row pitch width x 4): the shared-memory grab's copy.
    std::vector<std::uint8_t> texture;
    // Bottom-up picture of width x height (last row first): the plain grab's bitmap; `bits`
    // points at its pixels.
    std::vector<std::uint8_t> bitmap;
    std::uint8_t* bits = nullptr;
    std::int32_t holdCount = 0; // readers holding this buffer beyond the frame; under the slots' mutex
    std::int32_t width = 0;     // size of whichever picture the buffer holds
    std::int32_t height = 0;
    // Where the captured region starts in the picture; readers add a section's offset to it.
    std::int32_t scrapeX = 0;
    std::int32_t scrapeY = 0;
};

class ScrapeSlots {
public:
    ScrapeSlots();

    std::mutex mutex;
    std::shared_ptr<ScrapeBuffer> write;
    std::shared_ptr<ScrapeBuffer> ready;
    std::shared_ptr<ScrapeBuffer> inUse;
    bool frameReady = false;
    // Fills a cleared buffer with pictures of the current size; set by the producer.
    std::function<void(ScrapeBuffer&)> allocate;
    // Buffers no slot holds and no reader borrows any more, reused before allocating.
    std::vector<std::shared_ptr<ScrapeBuffer>> spares;

    // Writer: `write` becomes `ready`; the old `ready` is the next `write`.
    void publish();
    // Reader: when a new frame is ready it becomes `inUse`. A borrowed in-use buffer is first
    // replaced by a spare (or a new buffer) so that its borrowers keep it. True when rotated.
    bool take();
};

// A borrowed picture: while any copy of it lives, its buffer's holdCount counts it.
using FrameHandle = std::shared_ptr<const ScrapeBuffer>;

// The in-use buffer with its holdCount raised; empty when there is none. The last copy of the
// handle lowers holdCount (never below 0) and gives a buffer no slot holds back to `spares`.
FrameHandle borrowCurrentFrame(const std::shared_ptr<ScrapeSlots>& holder);

} // namespace tavrel
