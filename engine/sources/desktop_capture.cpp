/*
 * Captures a rectangle of the X desktop once per frame into shared buffers that ScrapeSlots
 * rotates. DuplicationManager owns a shared-memory image of the whole output and grabs into it.
 * DuplicationCapture chooses between that path and plain grabs into bottom-up bitmaps, keeps the
 * three slot buffers sized to the desktop, and turns a buffer into a Picture for readers. Regions
 * arrive from any thread through requestRegion, and the engine thread adopts them at the start of
 * each scrape. The manager's image is always dropped before the display connection it was made on.
 */
#include "engine/sources/desktop_capture.h"

#include "engine/pixels/pixel_scale.h"
#include "engine/sources/screen_input.h"
#include "foundation/message_hub.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tavrel {

namespace {

constexpr std::int32_t kSmallestCapture = 8;
// The stretch path holds the whole capture rectangle: the input's size (set by the settings file,
// the pages, scripts and remote writes) is held here, at the desktop sizes X can have in practice.
constexpr std::int32_t kLargestCapture = 16384;

// The part [begin, end) of [start, start + length) that lies inside [0, limit).
bool clipSpan(std::int64_t start, std::int64_t length, std::int64_t limit, std::int32_t& begin, std::int32_t& end)
{
    // Clips [start, start + length) to [0, limit), treating a negative length as empty. For
    // example, start -10, length 100 and limit 50 give [0, 50), while start 60 gives nothing and
    // returns false.
    const std::int64_t b = std::max<std::int64_t>(start, 0);
    const std::int64_t e = std::min<std::int64_t>(start + std::max<std::int64_t>(length, 0), limit);
    if (e <= b)
        return false;
    begin = static_cast<std::int32_t>(b);
    end = static_cast<std::int32_t>(e);
    return true;
}

void logDuplication(const std::string& text)
{
    log(text, LogLevel::Heading, 0);
}

} // namespace

ScrapeRegion scrapeRegionFor(const ScreenInput& input, const PixelRect& bounds)
{
    ScrapeRegion region;
    // right and bottom are the bounds' far edges, and they become the region's width and height. x
    // and y add the bounds' origin to the input's offset.
    const std::int32_t right = bounds.x + bounds.width;
    const std::int32_t bottom = bounds.y + bounds.height;
    region.x = input.x + bounds.x;
    region.y = input.y + bounds.y;
    region.width = right;
    region.height = bottom;
    // For example, an input width of 4 becomes 8 and 20000 becomes 16384, so the stretch source
    // stays within 16384 x 16384 x 4 bytes.
    region.captureWidth = std::clamp(input.width, kSmallestCapture, kLargestCapture);
    region.captureHeight = std::clamp(input.height, kSmallestCapture, kLargestCapture);
    // The stretch target is never smaller than the far edges of the bounds.
    region.destWidth = std::max(right, input.destWidth);
    region.destHeight = std::max(bottom, input.destHeight);
    region.stretch = input.stretch;
    region.boundsX = bounds.x;
    region.boundsY = bounds.y;
    return region;
}

// ---- DuplicationManager ----

int DuplicationManager::init(platform::X11Desktop& display, int output)
{
    display_ = &display;
    output_ = output;
    // Returns 2 for a lost connection, 1 for an output other than 0 or an empty desktop, and 2
    // when the shared-memory check fails.
    if (display.lost()) {
        logDuplication("   -    Failed to QI for DXGI Device: " + std::to_string(platform::X11Desktop::ConnectionLost));
        return 2;
    }
    const int w = display.width();
    const int h = display.height();
    if (output != 0 || w <= 0 || h <= 0) {
        logDuplication("   -    Failed to get specified output in DuplicationManager: " +
                       std::to_string(platform::X11Desktop::BadRegion));
        return 1;
    }
    if (const int shm = display.checkShm(); shm != 0) {
        logDuplication("   -    Failed to QI for DxgiOutput1 in DuplicationManager: " + std::to_string(shm));
        return 2;
    }
    // The grab image is made once and again only when the desktop size changes.
    if (!image_ || w != outputWidth_ || h != outputHeight_) {
        // The old image is freed before the new one is made, so at most one image exists at a
        // time.
        image_.reset();
        int error = 0;
        image_ = display.createShmImage(w, h, error);
        if (!image_) {
            logDuplication("Failed to get duplicate output in DuplicationManager: " + std::to_string(error));
            constexpr int badAccess = 10; // the server refuses the segment (e.g. a remote display)
            return error == badAccess ? 1 : 2;
        }
    }
    // The size is recorded only after the image exists. After a failure image_ is empty, so the
    // next init builds the image again.
    outputWidth_ = w;
    outputHeight_ = h;
    return 0;
}

bool DuplicationManager::createStagingTexture(ScrapeBuffer& buffer) const
{
    try {
        // A zero-filled, top-down picture of the whole output, outputWidth x outputHeight x 4
        // bytes.
        buffer.texture.assign(static_cast<std::size_t>(outputWidth_) * static_cast<std::size_t>(outputHeight_) * 4, 0);
    } catch (const std::bad_alloc&) {
        buffer.texture.clear();
        constexpr int outOfMemory = 12;
        logDuplication("CreateTexture Failed: " + std::to_string(outOfMemory));
        return false;
    }
    // bits is cleared so that picture() and buffersPresent see only the texture.
    buffer.bitmap.clear();
    buffer.bits = nullptr;
    buffer.width = outputWidth_;
    buffer.height = outputHeight_;
    // Also false when the output size is zero, because the texture is then empty.
    return !buffer.texture.empty();
}

int DuplicationManager::getFrame(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h)
{
    if (!display_ || !image_)
        return 2;
    // A nonzero grab result maps to 1 when the connection was lost and to 2 for anything else.
    const int error = display_->shmGrab(*image_, x, y, w, h);
    if (error == 0)
        return 0;
    return error == platform::X11Desktop::ConnectionLost ? 1 : 2;
}

const std::uint8_t* DuplicationManager::acquiredImage() const
{
    return image_ ? platform::X11Desktop::pixels(*image_) : nullptr;
}

void DuplicationManager::release()
{
    image_.reset();
    display_ = nullptr;
    outputWidth_ = 0;
    outputHeight_ = 0;
}

// ---- DuplicationCapture ----

DuplicationCapture::DuplicationCapture(bool duplication, std::string displayName)
    : useDuplication(duplication), displayName_(std::move(displayName))
{
    // Lets ScrapeSlots create buffers with the method in use. The lambda holds a raw this, which
    // is why the destructor clears it under the slots' mutex.
    slots->allocate = [this](ScrapeBuffer& buffer) { allocateBuffer(buffer); };
}

DuplicationCapture::~DuplicationCapture()
{
    // The grab image belongs to the display connection: it goes first. A borrowed buffer may
    // outlive this object, so the slots stop calling back into it.
    manager.release();
    std::lock_guard<std::mutex> guard(slots->mutex);
    slots->allocate = nullptr;
}

void DuplicationCapture::requestRegion(const ScrapeRegion& region)
{
    // The region is written under mutex before the flag is set, so applyRegion never sees the flag
    // without the new region.
    std::lock_guard<std::mutex> guard(mutex);
    requested = region;
    regionChanged.store(true);
}

bool DuplicationCapture::openDisplay(int& error)
{
    // A live connection is reused. Otherwise the manager's image, which belongs to the old
    // connection, is dropped before the connection itself.
    if (display_ && !display_->lost()) {
        error = 0;
        return true;
    }
    manager.release();
    display_.reset();
    display_ = platform::X11Desktop::open(displayName_.c_str(), error);
    return display_ != nullptr;
}

void DuplicationCapture::allocateBuffer(ScrapeBuffer& buffer) const
{
    // Starts from an empty buffer. The duplication method gives it a top-down texture, the other
    // method a bottom-up bitmap of the desktop size, and with no known desktop size it stays
    // empty.
    buffer = ScrapeBuffer{};
    if (useDuplication) {
        manager.createStagingTexture(buffer);
        return;
    }
    if (desktopWidth <= 0 || desktopHeight <= 0)
        return;
    buffer.bitmap.assign(static_cast<std::size_t>(desktopWidth) * static_cast<std::size_t>(desktopHeight) * 4, 0);
    buffer.bits = buffer.bitmap.data();
    buffer.width = desktopWidth;
    buffer.height = desktopHeight;
}

bool DuplicationCapture::buffersPresent() const
{
    // Each of the three slots must exist and hold the storage of the current method: a texture for
    // duplication, a bitmap for GDI.
    for (const auto* slot : {&slots->write, &slots->ready, &slots->inUse}) {
        if (!*slot)
            return false;
        const ScrapeBuffer& buffer = **slot;
        if (useDuplication ? buffer.texture.empty() : buffer.bits == nullptr)
            return false;
    }
    return true;
}

void DuplicationCapture::setUp()
{
    // A failed duplication setup is undone first, which empties every slot, so setUpGdi then
    // reallocates all three buffers.
    if (useDuplication && !initDuplication()) {
        releaseDuplication();
        useDuplication = false;
    }
    if (!useDuplication)
        setUpGdi();
    log(std::string("Screen scrape method: ") + (useDuplication ? "Desktop Duplication" : "GDI"), LogLevel::Plain, 0);
    if (!buffersPresent())
        log("Checkbuffers failed...", LogLevel::Error, 0);
}

bool DuplicationCapture::initDuplication()
{
    useDuplication = true;
    int error = 0;
    if (!openDisplay(error)) {
        logDuplication("D3D11CreateDevice no driver found... " + std::to_string(error));
        return false;
    }
    if (const int result = manager.init(*display_, 0); result != 0) {
        logDuplication("Duplication initialise failed: " + std::to_string(result));
        return false;
    }
    // The desktop size is taken from the manager, so buffers and clipping use the size the grab
    // image was made with.
    desktopWidth = manager.outputWidth();
    desktopHeight = manager.outputHeight();
    bool complete = true;
    {
        // A buffer of another size (a new desktop resolution) is replaced, not resized: a reader
        // may still hold it.
        std::lock_guard<std::mutex> guard(slots->mutex);
        for (auto* slot : {&slots->write, &slots->ready, &slots->inUse}) {
            const ScrapeBuffer* buffer = slot->get();
            if (buffer && !buffer->texture.empty() && buffer->width == desktopWidth &&
                buffer->height == desktopHeight)
                continue;
            auto fresh = std::make_shared<ScrapeBuffer>();
            // createStagingTexture is called before the &&, so every slot still gets a fresh
            // buffer after an earlier failure. complete records whether all of them succeeded.
            complete = manager.createStagingTexture(*fresh) && complete;
            *slot = std::move(fresh);
        }
        // Cleared in the same locked section as the slot replacement.
        slots->spares.clear();
        slots->frameReady = false;
    }
    if (!complete) {
        logDuplication("Duplication texture creation failed... (" + std::to_string(desktopWidth) + ", " +
                       std::to_string(desktopHeight) + ")");
        return false;
    }
    return true;
}

void DuplicationCapture::releaseDuplication()
{
    manager.release();
    std::lock_guard<std::mutex> guard(slots->mutex);
    for (auto* slot : {&slots->write, &slots->ready, &slots->inUse})
        *slot = std::make_shared<ScrapeBuffer>();
    slots->spares.clear();
    slots->frameReady = false;
}

void DuplicationCapture::setUpGdi()
{
    int error = 0;
    // Without a display the size is zero, allocateBuffer then leaves the buffers empty, and setUp
    // logs the failed check.
    if (openDisplay(error)) {
        desktopWidth = display_->width();
        desktopHeight = display_->height();
    } else {
        desktopWidth = 0;
        desktopHeight = 0;
    }
    std::lock_guard<std::mutex> guard(slots->mutex);
    bool changed = false;
    for (auto* slot : {&slots->write, &slots->ready, &slots->inUse}) {
        const ScrapeBuffer* buffer = slot->get();
        // Buffers already at the desktop size are kept; only missing ones or ones of another size
        // are replaced, and only then are spares and frameReady reset.
        if (buffer && buffer->bits && buffer->width == desktopWidth && buffer->height == desktopHeight)
            continue;
        auto fresh = std::make_shared<ScrapeBuffer>();
        allocateBuffer(*fresh);
        *slot = std::move(fresh);
        changed = true;
    }
    if (changed) {
        slots->spares.clear();
        slots->frameReady = false;
    }
}

void DuplicationCapture::applyRegion()
{
    // The flag is read without the lock, so an unchanged region costs no locking. It is cleared
    // inside the lock, where requestRegion cannot run between the copy and the clear.
    if (!regionChanged.load())
        return;
    std::lock_guard<std::mutex> guard(mutex);
    active = requested;
    regionChanged.store(false);
}

void DuplicationCapture::scrape()
{
    applyRegion();
    // Stretching grabs the capture rectangle; otherwise the region's own width and height are
    // used.
    const std::int32_t w = active.stretch ? active.captureWidth : active.width;
    const std::int32_t h = active.stretch ? active.captureHeight : active.height;
    if (useDuplication)
        scrapeDuplication(w, h);
    else
        scrapeGdi(w, h);
}

void DuplicationCapture::scrapeDuplication(std::int32_t w, std::int32_t h)
{
    ScrapeBuffer* out = slots->write.get(); // only this thread replaces `write` while it runs
    if (!display_ || !manager.ready() || !out || out->texture.empty())
        return;
    // Only what lies on both the desktop and the buffer is copied.
    std::int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    // For example, a desktop and buffer 1920 wide with active.x 1800 and w 300 give columns [1800,
    // 1920).
    if (!clipSpan(active.x, w, std::min(desktopWidth, out->width), x0, x1) ||
        !clipSpan(active.y, h, std::min(desktopHeight, out->height), y0, y1))
        return;
    if (manager.getFrame(x0, y0, x1 - x0, y1 - y0) != 0)
        return; // readers keep the last published frame
    const std::uint8_t* image = manager.acquiredImage();
    // The acquired image is packed at the grabbed width, while texture rows span the buffer's full
    // width. Each row is therefore copied to its desktop position, row r and column x0.
    const std::size_t rowBytes = static_cast<std::size_t>(x1 - x0) * 4;
    for (std::int32_t r = y0; r < y1; ++r)
        std::memcpy(out->texture.data() + (static_cast<std::size_t>(r) * out->width + x0) * 4,
                    image + static_cast<std::size_t>(r - y0) * rowBytes, rowBytes);
    // For example, active.x 100 and boundsX 40 give scrapeX 60.
    out->scrapeX = active.x - active.boundsX;
    out->scrapeY = active.y - active.boundsY;
    slots->publish();
}

void DuplicationCapture::scrapeGdi(std::int32_t w, std::int32_t h)
{
    ScrapeBuffer* out = slots->write.get();
    if (!display_ || !out || !out->bits)
        return;
    const std::int32_t width = std::min(desktopWidth, out->width);
    const std::int32_t height = std::min(desktopHeight, out->height);
    // The pitch is negative, so each grabbed row below the first is stored one buffer row earlier
    // in memory, matching the bottom-up layout.
    const std::ptrdiff_t pitch = -static_cast<std::ptrdiff_t>(out->width) * 4;
    // Row r of the desktop in the bottom-up bitmap.
    const auto rowAt = [out](std::int32_t r) {
        // For example, height 1080 and r 0 give offset 1079 x width x 4, the last row in memory.
        return out->bits + static_cast<std::ptrdiff_t>(out->height - 1 - r) * out->width * 4;
    };

    if (!active.stretch) {
        std::int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
        if (!clipSpan(active.x, w, width, x0, x1) || !clipSpan(active.y, h, height, y0, y1))
            return;
        // The clipped rectangle is written starting at its own desktop row and column. A failed
        // grab publishes nothing.
        if (display_->grab(x0, y0, x1 - x0, y1 - y0, rowAt(y0) + static_cast<std::ptrdiff_t>(x0) * 4, pitch) != 0)
            return;
        out->scrapeX = active.x - active.boundsX;
        out->scrapeY = active.y - active.boundsY;
        slots->publish();
        return;
    }

    // Stretch: the capture rectangle, scaled onto (0, 0, destination size) by averaging the
    // source pixels each destination pixel covers; source outside the desktop counts as black.
    std::int32_t gx0 = 0, gx1 = 0, gy0 = 0, gy1 = 0;
    // any is false when the rectangle misses the desktop. The grab is then skipped, and the
    // zeroed, black source is still scaled and published.
    const bool any = clipSpan(active.x, w, width, gx0, gx1) && clipSpan(active.y, h, height, gy0, gy1);
    // A minimum of 1 keeps the source size and the scale arguments non-zero.
    const std::int32_t sw = std::max(w, 1);
    const std::int32_t sh = std::max(h, 1);
    const std::size_t need = static_cast<std::size_t>(sw) * static_cast<std::size_t>(sh) * 4;
    if (stretchSource_.size() < need) {
        try {
            stretchSource_.resize(need); // only after the region grew
        } catch (const std::bad_alloc&) {
            stretchSource_.clear(); // no picture this frame; the engine goes on
            return;
        }
    }
    // Only the first need bytes are zeroed each frame, so the parts outside the desktop read as
    // black.
    std::fill(stretchSource_.begin(), stretchSource_.begin() + static_cast<std::ptrdiff_t>(need), 0);
    const std::ptrdiff_t sourcePitch = std::ptrdiff_t{sw} * 4;
    // The clipped part lands at its offset inside the capture rectangle. For example, active.x -20
    // with w 100 on a 1920-wide desktop grabs columns [0, 80) into source columns 20 to 99.
    if (any && display_->grab(gx0, gy0, gx1 - gx0, gy1 - gy0,
                              stretchSource_.data() + (gy0 - active.y) * sourcePitch + std::ptrdiff_t{gx0 - active.x} * 4,
                              sourcePitch) != 0)
        return;
    // The scaled picture is written from the bitmap's top row, rowAt(0), through the same negative
    // pitch.
    scaleArea(stretchSource_.data(), sw, sh, sourcePitch, rowAt(0), pitch, std::max(active.destWidth, 1),
              std::max(active.destHeight, 1), std::min(active.destWidth, width), std::min(active.destHeight, height));
    out->scrapeX = 0; // the scaled picture starts at the buffer's origin
    out->scrapeY = 0;
    slots->publish();
}

void DuplicationCapture::releaseFrame()
{
    slots->take();
}

bool DuplicationCapture::picture(const ScrapeBuffer& buffer, Picture& out)
{
    // Reset first, so a false result leaves an empty Picture.
    out = Picture{};
    if (buffer.width <= 0 || buffer.height <= 0)
        return false;
    const std::ptrdiff_t rowBytes = static_cast<std::ptrdiff_t>(buffer.width) * 4;
    // A texture takes precedence over a bitmap; textures are stored top-down, bitmaps bottom-up.
    if (!buffer.texture.empty()) {
        out.base = buffer.texture.data();
        out.pitchBytes = rowBytes;
    } else if (buffer.bits) {
        // For example, width 4 and height 3 give rowBytes 16 and base bits + 32, and each
        // following row steps back 16 bytes.
        out.base = buffer.bits + rowBytes * (buffer.height - 1); // the top row is stored last
        out.pitchBytes = -rowBytes;
    } else {
        return false;
    }
    out.width = buffer.width;
    out.height = buffer.height;
    out.scrapeX = buffer.scrapeX;
    out.scrapeY = buffer.scrapeY;
    return true;
}

bool DuplicationCapture::currentPicture(Picture& out) const
{
    const ScrapeBuffer* buffer = slots->inUse.get(); // the queueing thread alone replaces it
    return buffer && picture(*buffer, out);
}

} // namespace tavrel
