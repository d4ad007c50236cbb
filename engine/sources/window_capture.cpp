/*
 * Captures the content of one X11 window into ScrapeSlots. selectWindow runs periodically: it
 * finds the best-scoring window over the query connection and posts startCapture to the grabber
 * thread. startCapture subscribes to damage and close events and builds a State whose records are
 * sized to the root window. onFrameArrived runs on the grabber thread, copies the requested region
 * into the write record and publishes it; readers fetch the slots through frames() and rotate them
 * with releaseFrame. The mutex guards query_, grabber_, state_ and current_, while the region and
 * offset are atomics. Because tasks on the grabber thread take the mutex, a grabber is always
 * destroyed with the mutex released.
 */
#include "engine/sources/window_capture.h"

#include "engine/sources/scrape_slots.h"
#include "foundation/message_hub.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace tavrel {

namespace {

// A window with this title is not searched for; its id comes from the mediaPlayerWindow callback.
const std::string kMediaPlayerTitle = "Tavrel Media Player";
// A window of this class is matched on exe and title only, whatever matchMode says.
const std::string kCoreWindowClass = "Windows.UI.Core.CoreWindow";

// The names of one listed window, read from the server when first needed.
class LiveWindowNames : public WindowNames {
public:
    // Holds a reference to the query connection, so it must not outlive it; each name is fetched
    // from the server at most once per object.
    LiveWindowNames(platform::X11Windows& windows, platform::X11WindowId id) : windows_(windows), id_(id) {}
    const std::string& title() override
    {
        if (!title_)
            title_ = windows_.title(id_);
        return *title_;
    }
    const std::string& windowClass() override
    {
        if (!class_)
            class_ = windows_.windowClass(id_);
        return *class_;
    }
    const std::string& exe() override
    {
        if (!exe_)
            exe_ = platform::executableBaseName(windows_.processId(id_));
        return *exe_;
    }

private:
    platform::X11Windows& windows_;
    platform::X11WindowId id_;
    std::optional<std::string> title_;
    std::optional<std::string> class_;
    std::optional<std::string> exe_;
};

// The part [begin, end) of the span [0, length) for which both start + i lies in [0, limitA)
// and origin + i in [0, limitB).
void clipSpan(std::int64_t start, std::int64_t origin, std::int64_t length, std::int64_t limitA, std::int64_t limitB,
              std::int32_t& begin, std::int32_t& end)
{
    // Example: start -3, origin 2, length 10, limitA 5, limitB 8 gives b = max(0, 3, -2) = 3 and e
    // = min(10, 8, 6) = 6, so the span is [3, 6).
    const std::int64_t b = std::max({std::int64_t{0}, -start, -origin});
    const std::int64_t e = std::min({length, limitA - start, limitB - origin});
    begin = static_cast<std::int32_t>(b);
    // When e is below b, end becomes b, which gives an empty span instead of a negative one.
    end = static_cast<std::int32_t>(std::max(b, e));
}

} // namespace

// A lower score is better, and 0 means every name matched. A mismatch in the heavier field adds
// 4096 and one in the lighter field adds 256, so one heavy mismatch outweighs a light one. For
// example, in mode 0 with the class matching, a different exe and the same title, the score is
// 4096.
std::int32_t scoreWindow(WindowNames& window, const std::string& title, const std::string& windowClass,
                         const std::string& exe, std::int32_t matchMode, bool coreWindow)
{
    // Here the exe is required, and the title only moves the score between 0 and 256.
    if (coreWindow) {
        if (window.exe().empty() || window.exe() != exe)
            return kWindowNeverMatches;
        return window.title() == title ? 0 : 256;
    }
    // The required text is compared first: most windows fail it, and it is the cheapest to read.
    std::int32_t score = 0;
    // A matchMode outside 0..2 matches no window.
    switch (matchMode) {
    case 0:
        if (window.windowClass() != windowClass || window.exe().empty())
            return kWindowNeverMatches;
        score += window.exe() != exe ? 4096 : 0;
        score += window.title() != title ? 256 : 0;
        return score;
    case 1:
        if (window.title() != title || window.exe().empty())
            return kWindowNeverMatches;
        score += window.windowClass() != windowClass ? 4096 : 0;
        score += window.exe() != exe ? 256 : 0;
        return score;
    case 2:
        if (window.exe().empty() || window.exe() != exe)
            return kWindowNeverMatches;
        score += window.windowClass() != windowClass ? 4096 : 0;
        score += window.title() != title ? 256 : 0;
        return score;
    default:
        // An empty exe always excludes the window in every mode, including a window whose process
        // cannot be read.
        return kWindowNeverMatches;
    }
}

// One captured window: the frame records and the size the copies were made for.
struct WindowCapture::State {
    platform::X11WindowId window = 0;
    std::int32_t poolWidth = -1;
    std::int32_t poolHeight = -1;
    std::atomic<bool> closed{false};
    std::shared_ptr<ScrapeSlots> slots = std::make_shared<ScrapeSlots>();
};

WindowCapture::WindowCapture(std::string displayName) : displayName_(std::move(displayName)) {}

WindowCapture::~WindowCapture()
{
    stop();
}

WindowCapture& windowCapture()
{
    static WindowCapture capture;
    return capture;
}

// The caller holds the mutex. A lost query connection is reopened here, and the missing display is
// logged once until a connection succeeds again. The result is true only when the connection
// reports compositing.
bool WindowCapture::supportedLocked()
{
    if (query_ && query_->lost())
        query_.reset();
    if (!query_) {
        int error = 0;
        query_ = platform::X11Windows::open(displayName_.c_str(), error);
        if (!query_) {
            if (!noDisplayLogged_)
                log("winrtCapture not Supported", LogLevel::Warning);
            noDisplayLogged_ = true;
            return false;
        }
        noDisplayLogged_ = false;
    }
    return query_->compositePresent();
}

bool WindowCapture::isSupported()
{
    std::lock_guard<std::mutex> guard(mutex);
    return supportedLocked();
}

// Keeps the lowest score, and on a tie the earlier window; the loop stops at the first score of 0.
// The result is 0 when every window scores kWindowNeverMatches. query_ must be open, which a
// successful supportedLocked guarantees.
platform::X11WindowId WindowCapture::findWindow(const std::string& title, const std::string& windowClass,
                                                const std::string& exe, std::int32_t matchMode)
{
    platform::X11WindowId target = 0;
    std::int32_t best = kWindowNeverMatches;
    const bool coreWindow = windowClass == kCoreWindowClass;
    for (const platform::X11WindowId id : query_->windows()) {
        LiveWindowNames names(*query_, id);
        const std::int32_t score = scoreWindow(names, title, windowClass, exe, matchMode, coreWindow);
        if (score < best) {
            best = score;
            target = id;
            if (score == 0)
                break;
        }
    }
    return target;
}

// Takes a lost grabber out under the mutex, destroys it without the mutex, and then clears the
// capture unless a new grabber has appeared meanwhile.
void WindowCapture::retireLostGrabber()
{
    std::unique_ptr<platform::X11WindowGrabber> lost;
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (grabber_ && grabber_->lost())
            lost = std::move(grabber_);
    }
    if (!lost)
        return;
    // Its thread ends with the connection; joined without the mutex, which its tasks take.
    lost.reset();
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (grabber_)
            return; // a new connection has taken over meanwhile
        state_.reset();
        current_ = 0;
    }
    // The listener is called outside the mutex, so it may call back into this object.
    if (onWindowFoundChanged)
        onWindowFoundChanged();
}

// Returns whether a window is current right now. startCapture runs later on the grabber thread, so
// a window found here shows up only in a later call.
bool WindowCapture::selectWindow(const std::string& title, const std::string& windowClass, const std::string& exe,
                                 std::int32_t matchMode)
{
    retireLostGrabber();
    std::lock_guard<std::mutex> guard(mutex);
    // Nothing is searched without window capture: this runs every 50 ms while nothing is captured.
    if (!supportedLocked()) {
        if (!unsupportedLogged_)
            log("Win capture not supported", LogLevel::Warning);
        unsupportedLogged_ = true;
        return false;
    }
    unsupportedLogged_ = false;
    platform::X11WindowId target = 0;
    // When the title is not the player's and the class is empty, target stays 0.
    if (title == kMediaPlayerTitle)
        target = mediaPlayerWindow ? mediaPlayerWindow() : 0;
    else if (!windowClass.empty())
        target = findWindow(title, windowClass, exe, matchMode);
    // Only a change is posted; a target of 0 while a capture runs posts a capture of window 0,
    // which ends that capture.
    if (target != current_)
        tryEnqueueLocked(target);
    return current_ != 0;
}

bool WindowCapture::tryEnqueue(platform::X11WindowId window)
{
    retireLostGrabber();
    std::lock_guard<std::mutex> guard(mutex);
    return tryEnqueueLocked(window);
}

// The mutex is held. The grabber starts on first use. The result reflects current_ before the
// posted task runs.
bool WindowCapture::tryEnqueueLocked(platform::X11WindowId window)
{
    if (!grabber_) {
        int error = 0;
        grabber_ = platform::X11WindowGrabber::start(displayName_.c_str(), error);
    }
    platform::X11WindowGrabber* g = grabber_.get();
    if (!g || !g->post([this, g, window] { startCapture(*g, window); }))
        log("TryEnqueue: failed", LogLevel::Warning);
    return current_ != 0;
}

// The exchange makes sure endCapture is called at most once for a State. The slots can outlive the
// State through readers' shared pointers.
void WindowCapture::closeState(platform::X11WindowGrabber& grabber)
{
    if (!state_)
        return;
    if (!state_->closed.exchange(true))
        grabber.endCapture();
    state_.reset(); // a reader may still hold the frame records
}

// Runs on the grabber thread. Window 0 means stop: it closes any capture and leaves current_ at 0.
void WindowCapture::startCapture(platform::X11WindowGrabber& grabber, platform::X11WindowId window)
{
    bool changed = false;
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (grabber_.get() != &grabber)
            return; // queued on a connection that has since been replaced
        current_ = window;
        if (state_) {
            log("closing existing window capture...", LogLevel::Detail);
            closeState(grabber);
        }
        // With window 0, the NotCapturing error takes the same path as a failed capture.
        int error = window ? 0 : platform::X11WindowGrabber::NotCapturing;
        if (window) {
            platform::X11WindowGrabber::Events events;
            platform::X11WindowGrabber* g = &grabber;
            // Damage runs onFrameArrived directly on the grabber thread.
            events.damaged = [this, g] { onFrameArrived(*g); };
            // The close is handled as its own task, after whatever is already queued.
            events.closed = [this, g, window] { g->post([this, g, window] { onItemClosed(*g, window); }); };
            error = grabber.capture(window, std::move(events));
            if (error)
                log("GraphicsCaptureItem create failed", LogLevel::Error);
        }
        if (error) {
            current_ = 0;
        } else {
            auto state = std::make_unique<State>();
            state->window = window;
            // The pool size starts at the present content size, so the first frame is not taken
            // for a resize.
            state->poolWidth = grabber.contentWidth();
            state->poolHeight = grabber.contentHeight();
            grabber.renamePixmap(); // an unmapped window is named once it shows
            const std::int32_t w = grabber.rootWidth();
            const std::int32_t h = grabber.rootHeight();
            ScrapeSlots& slots = *state->slots;
            // The records take their size from rootWidth and rootHeight, not from the content
            // size, so a content resize needs no new records. allocate is kept so that take() can
            // make extra buffers of the same size.
            slots.allocate = [w, h](ScrapeBuffer& buffer) {
                buffer.texture.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0);
                buffer.width = w;
                buffer.height = h;
            };
            for (auto* slot : {&slots.write, &slots.ready, &slots.inUse})
                slots.allocate(**slot);
            state_ = std::move(state);
            // The window's present content is the first frame.
            grabber.post([this, g = &grabber] { onFrameArrived(*g); });
        }
        // The listener is told even when the capture failed, because current_ may have gone back
        // to 0.
        changed = true;
    }
    if (changed && onWindowFoundChanged)
        onWindowFoundChanged();
}

// Runs on the grabber thread only.
void WindowCapture::onFrameArrived(platform::X11WindowGrabber& grabber)
{
    State* state = state_.get(); // replaced only on this thread
    if (!state || state->closed.load())
        return;
    const std::int32_t w = grabber.contentWidth();
    const std::int32_t h = grabber.contentHeight();
    // Example: content going from 800x600 to 1024x768 updates the pool size, renames the pixmap,
    // counts a dropped frame and posts a new run. A zero size drops the frame without posting a
    // re-run.
    if (w != state->poolWidth || h != state->poolHeight) {
        // The size changed: this frame is dropped while the picture is taken anew.
        if (w > 0 && h > 0) {
            state->poolWidth = w;
            state->poolHeight = h;
            grabber.renamePixmap();
            ++framesDropped;
            // Damage only reports changes: the content at the new size is the next frame.
            grabber.post([this, g = &grabber] { onFrameArrived(*g); });
        }
        return;
    }
    ScrapeSlots& slots = *state->slots;
    ScrapeBuffer& out = *slots.write; // only this thread touches the write record
    // Records that were never allocated leave nothing to copy into.
    if (out.texture.empty())
        return;
    const std::int32_t ox = regionX_.load();
    const std::int32_t oy = regionY_.load();
    const std::int32_t rw = std::max(regionWidth_.load(), 0);
    const std::int32_t rh = std::max(regionHeight_.load(), 0);
    // The region origin plus the window offset gives the source position in the window. 64-bit
    // arithmetic keeps the sum of two int32 values from overflowing.
    const std::int64_t sx = std::int64_t{offsetX_.load()} + ox;
    const std::int64_t sy = std::int64_t{offsetY_.load()} + oy;
    // What lies both in the window and in the record is copied; the rest of the region is black.
    std::int32_t i0 = 0, i1 = 0, j0 = 0, j1 = 0;
    // i0..i1 are the region columns that lie both in the window's content and pixmap and in the
    // record.
    clipSpan(sx, ox, rw, std::min(w, grabber.pixmapWidth()), out.width, i0, i1);
    clipSpan(sy, oy, rh, std::min(h, grabber.pixmapHeight()), out.height, j0, j1);
    const bool any = i1 > i0 && j1 > j0;
    // A failed grab is logged once per process, and that frame is not published.
    if (any && grabber.grab(static_cast<int>(sx + i0), static_cast<int>(sy + j0), i1 - i0, j1 - j0) != 0) {
        static std::once_flag once;
        std::call_once(once, [] { log("Frame from window failed to arrive....", LogLevel::Warning); });
        return;
    }
    std::int32_t c0 = 0, c1 = 0, r0 = 0, r1 = 0; // the region inside the record
    // c0..c1 are the region columns that lie in the record at all; columns outside i0..i1 are
    // zero-filled within them.
    clipSpan(ox, ox, rw, out.width, out.width, c0, c1);
    clipSpan(oy, oy, rh, out.height, out.height, r0, r1);
    const std::uint8_t* grabbed = grabber.grabbed();
    const std::size_t pitch = static_cast<std::size_t>(out.width) * 4;
    for (std::int32_t r = r0; r < r1; ++r) {
        std::uint8_t* row = out.texture.data() + static_cast<std::size_t>(oy + r) * pitch;
        std::uint8_t* left = row + static_cast<std::size_t>(ox + c0) * 4;
        // Rows outside the grabbed band, or every row when nothing was grabbed, are cleared across
        // the region.
        if (!any || r < j0 || r >= j1) {
            std::memset(left, 0, static_cast<std::size_t>(c1 - c0) * 4);
            continue;
        }
        std::memset(left, 0, static_cast<std::size_t>(i0 - c0) * 4);
        // The grabbed pixels are packed with a row pitch of (i1 - i0) x 4 bytes.
        std::memcpy(row + static_cast<std::size_t>(ox + i0) * 4,
                    grabbed + static_cast<std::size_t>(r - j0) * static_cast<std::size_t>(i1 - i0) * 4,
                    static_cast<std::size_t>(i1 - i0) * 4);
        std::memset(row + static_cast<std::size_t>(ox + i1) * 4, 0, static_cast<std::size_t>(c1 - i1) * 4);
    }
    out.scrapeX = ox;
    out.scrapeY = oy;
    slots.publish();
    ++framesCopied;
}

// Runs as a posted task, after any startCapture already queued.
void WindowCapture::onItemClosed(platform::X11WindowGrabber& grabber, platform::X11WindowId window)
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        // A capture started since the close was reported is not this one's to end.
        if (!state_ || state_->window != window)
            return;
        current_ = 0;
        closeState(grabber);
    }
    if (onWindowFoundChanged)
        onWindowFoundChanged();
}

// Rebuilds windowList and skips windows whose exe cannot be read. It returns early only when no
// query connection could be opened, because a connection without compositing still lists windows.
// The mutex is not taken here.
void WindowCapture::refreshWindowList()
{
    windowList.clear();
    if (!supportedLocked() && !query_)
        return;
    for (const platform::X11WindowId id : query_->windows()) {
        LiveWindowNames names(*query_, id);
        if (names.exe().empty())
            continue; // its process cannot be read
        windowList.push_back(WindowEntry{names.title(), names.windowClass(), names.exe()});
    }
}

// Rotates a newly published frame into inUse; does nothing while the mutex is busy or nothing is
// captured.
void WindowCapture::releaseFrame()
{
    if (const std::shared_ptr<ScrapeSlots> slots = frames())
        slots->take();
}

std::shared_ptr<ScrapeSlots> WindowCapture::frames()
{
    // try_to_lock returns null instead of blocking the caller when the mutex is held.
    std::unique_lock<std::mutex> guard(mutex, std::try_to_lock);
    if (!guard || !state_)
        return nullptr;
    return state_->slots;
}

// Posts a close task, moves the grabber out under the mutex, and destroys it without the mutex,
// because its thread runs tasks that take it. After that, the state, the current window and the
// query connection are cleared.
void WindowCapture::stop()
{
    std::unique_ptr<platform::X11WindowGrabber> grabber;
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (platform::X11WindowGrabber* g = grabber_.get())
            g->post([this, g] {
                std::lock_guard<std::mutex> inner(mutex);
                log("closing existing...", LogLevel::Warning);
                closeState(*g);
                current_ = 0;
            });
    }
    {
        // The thread runs what is queued before it ends, so the close above still happens.
        std::lock_guard<std::mutex> guard(mutex);
        grabber = std::move(grabber_);
    }
    grabber.reset();
    std::lock_guard<std::mutex> guard(mutex);
    state_.reset();
    current_ = 0;
    query_.reset();
}

platform::X11WindowId WindowCapture::currentWindow()
{
    std::lock_guard<std::mutex> guard(mutex);
    return current_;
}

bool WindowCapture::capturing()
{
    std::lock_guard<std::mutex> guard(mutex);
    return state_ != nullptr;
}

void WindowCapture::setRegion(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height)
{
    // Bitwise | makes all four exchanges run even after an earlier one has already reported a
    // change.
    const bool changed = (regionX_.exchange(x) != x) | (regionY_.exchange(y) != y) |
                         (regionWidth_.exchange(width) != width) | (regionHeight_.exchange(height) != height);
    if (changed)
        recopy();
}

void WindowCapture::recopy()
{
    // Changes are all the window reports: a still window would never show its new part.
    std::lock_guard<std::mutex> guard(mutex);
    // A re-copy is posted only while a capture exists.
    if (platform::X11WindowGrabber* g = grabber_.get(); g && state_)
        g->post([this, g] { onFrameArrived(*g); });
}

WindowCapture::Region WindowCapture::region() const
{
    return Region{regionX_.load(), regionY_.load(), regionWidth_.load(), regionHeight_.load()};
}

void WindowCapture::setWindowOffset(std::int32_t x, std::int32_t y)
{
    // A new window offset shifts the source rectangle, so the present content is copied again.
    if ((offsetX_.exchange(x) != x) | (offsetY_.exchange(y) != y))
        recopy();
}

} // namespace tavrel
