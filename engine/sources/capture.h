#pragma once
// Sources of captured video frames, and the capture offset and size that all of them share.

#include <atomic>
#include <cstdint>

namespace tavrel {

class BlackMagic;

class Capture {
public:
    // One captured frame, exchanged as a whole between a card's callback and the queueing thread.
    struct frame_t {
        std::int32_t slot = 0; // which of the capture object's three pixel buffers
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::int32_t rowLength = 0; // in pixels
        std::uint8_t* pixels = nullptr; // B, G, R and an unused byte per pixel
        BlackMagic* owner = nullptr;
    };

    virtual ~Capture() = default;
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void showPreview() = 0;
    virtual void hidePreview(bool deleteWindow) = 0;
    virtual void setScaling(std::int32_t value) = 0;
    virtual void setDeinterlace(std::int32_t value) = 0;
    virtual void refresh() {}
    virtual double framePeriod() const { return 0.0167777777; }
    // Clears the record's pixel pointer and answers its slot.
    virtual std::int32_t releaseFrame(frame_t& frame) = 0;

    bool available = false; // the capture API is usable
    bool preview = false;   // show the preview window while running
    bool useScreenOffsets = false; // place the capture by the screen's geometry
    std::atomic<bool> running{false};
    std::atomic<std::int32_t> scaling{2};     // 0 none, 1 to the capture size, else to the capture region size
    std::atomic<std::int32_t> deinterlace{0}; // 0 none, 1 one field of interlaced modes, 2 and 3 line-pair blend

protected:
    Capture() = default;
};

// One capture offset and size for the whole process: written by the settings loader and the input
// page, read by the engine while it copies captured frames (hence atomic).
extern std::atomic<std::int32_t> captureOffsetX;
extern std::atomic<std::int32_t> captureOffsetY;
extern std::atomic<std::int32_t> captureSizeX;
extern std::atomic<std::int32_t> captureSizeY;
// The sections' desktop size, handed over by the engine thread at every start: what scaling 2
// scales the frames to.
extern std::atomic<std::int32_t> captureRegionWidth;
extern std::atomic<std::int32_t> captureRegionHeight;

} // namespace tavrel
