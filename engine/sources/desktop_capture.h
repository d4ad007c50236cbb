#pragma once
// The desktop scrape: once per frame the engine thread grabs the region of the desktop that the
// screens with Display input show, and hands it to the queueing thread through ScrapeSlots.
// Two methods: "Desktop Duplication" (a shared-memory grab of the X server's root window) and
// "GDI" (plain XGetImage requests into bottom-up bitmaps). When the first cannot be set up the
// object uses the second for the rest of its life.

#include "engine/pixels/pixel_point.h"
#include "engine/sources/scrape_slots.h"
#include "platform/x11_desktop.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavrel {

class ScreenInput;

struct ScrapeRegion {
    std::int32_t x = 0; // left and top of the captured rectangle on the desktop
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t captureWidth = 8; // the source rectangle when stretching
    std::int32_t captureHeight = 8;
    std::int32_t destWidth = 0; // the stretch target
    std::int32_t destHeight = 0;
    bool stretch = false;
    // Top-left of the sections' desktop bounds, which x and y include: a section at desktop
    // position p reads the picture at p + (x - boundsX, y - boundsY).
    std::int32_t boundsX = 0;
    std::int32_t boundsY = 0;
};

// The region for the Display input and the desktop bounds of all sections: the capture size is
// held to 8..16384 on each side (the stretch path allocates it); width, height and the
// destination reach the bounds' right and bottom edges.
ScrapeRegion scrapeRegionFor(const ScreenInput& input, const PixelRect& bounds);

// The shared-memory grab of the desktop (the name its log lines use).
class DuplicationManager {
public:

    // Result 0 success, 1 expected error, 2 unexpected error; failures are logged.
    int init(platform::X11Desktop& display, int output);
    bool ready() const { return image_ != nullptr; }
    std::int32_t outputWidth() const { return outputWidth_; }
    std::int32_t outputHeight() const { return outputHeight_; }
    // A buffer's staging picture: outputWidth x outputHeight, top-down. False (logged) when it
    // cannot be made.
    bool createStagingTexture(ScrapeBuffer& buffer) const;
    // Grabs the rectangle, which lies inside the output, into the acquired image: 0 a frame was
    // acquired, 3 no new frame, 1 or 2 an error.
    int getFrame(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h);
    // The acquired image: rows of the grabbed width x 4 bytes.
    const std::uint8_t* acquiredImage() const;
    void release();

private:
    platform::X11Desktop* display_ = nullptr;
    int output_ = 0;
    std::int32_t outputWidth_ = 0;
    std::int32_t outputHeight_ = 0;
    platform::X11Desktop::ShmImagePtr image_;
};

class DuplicationCapture {
public:
    // useDuplication: whether "Desktop Duplication" is asked for (scrapeMode 1). displayName:
    // the X display to read; $DISPLAY when empty.
    explicit DuplicationCapture(bool useDuplication, std::string displayName = {});
    ~DuplicationCapture();
    DuplicationCapture(const DuplicationCapture&) = delete;
    DuplicationCapture& operator=(const DuplicationCapture&) = delete;

    std::mutex mutex; // guards `requested`
    std::atomic<bool> regionChanged{false};
    ScrapeRegion active;    // engine thread only
    ScrapeRegion requested; // under `mutex`
    std::shared_ptr<ScrapeSlots> slots = std::make_shared<ScrapeSlots>();
    std::int32_t desktopWidth = 0; // the size of what is captured
    std::int32_t desktopHeight = 0;
    bool useDuplication = false; // only ever goes from true to false
    DuplicationManager manager;

    // Any thread: the region the next scrape takes.
    void requestRegion(const ScrapeRegion& region);

    // Engine thread, at every engine start (no reader runs): sets up the method, falling back to
    // GDI, logs the method and checks the three buffers.
    void setUp();
    bool initDuplication();
    void releaseDuplication();

    // Engine thread, once per frame: takes a changed region, then grabs it with the method in use.
    void scrape();
    void applyRegion();
    void scrapeDuplication(std::int32_t w, std::int32_t h);
    void scrapeGdi(std::int32_t w, std::int32_t h);

    // Queueing thread, after the desktop sections of a frame are copied (or a copy failed): the
    // newest published frame becomes the in-use one.
    void releaseFrame();

    // The readable picture of a buffer (the in-use one for the queueing thread, a borrowed one
    // for the others); false when it holds none.
    struct Picture {
        const std::uint8_t* base = nullptr; // pixel (0, 0)
        std::ptrdiff_t pitchBytes = 0;      // negative for the bottom-up bitmap
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::int32_t scrapeX = 0; // added to a section's desktop offset
        std::int32_t scrapeY = 0;
    };
    static bool picture(const ScrapeBuffer& buffer, Picture& out);
    bool currentPicture(Picture& out) const;

private:
    bool openDisplay(int& error);
    void setUpGdi();
    bool buffersPresent() const;
    void allocateBuffer(ScrapeBuffer& buffer) const;

    std::string displayName_;
    std::unique_ptr<platform::X11Desktop> display_;
    std::vector<std::uint8_t> stretchSource_; // the capture rectangle before scaling
};

} // namespace tavrel
