#pragma once
// What every X11 connection of ours shares: Xlib's process-wide error handlers, which take the
// errors of our own connections (recorded per thread, read back as codes) and hand every other
// connection's to the handler installed before them. Included only by platform sources.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <cstdint>

namespace tavrel::platform::x11 {

// Who uses a connection. With Xlib's display lock, the thread that meets a broken connection
// keeps the lock, and a close from any other thread waits for ever; a connection one thread at a
// time uses goes without that lock and is released in full even then.
enum class Sharing { Threads, OneThreadAtATime };

// Opens `name` ($DISPLAY when null or empty) as one of ours; null when it cannot be opened.
// `lostFlag` is set (from inside Xlib) when the connection breaks, instead of ending the process.
Display* openDisplay(const char* name, bool* lostFlag, Sharing sharing = Sharing::Threads);
// Closes a connection opened above. A lost one shared by threads only loses its socket.
void closeDisplay(Display* display, bool lost);

// The protocol error of the calling thread since the last clear (0 when none).
void clearError();
int takeError();

// Waits for the server to process what was sent and answers the first error since clearError;
// `lost` when the connection broke meanwhile.
int syncError(Display* display, const bool& lost, int lostCode);

// Pixels whose memory order is already blue, green, red, unused.
bool isBgrx(const XImage& image);

// A shared-memory image the server writes grabbed pixels into (MIT-SHM). Failure codes follow
// X11Desktop's: the X error, or one of its negative codes.
class SharedImage {
public:
    SharedImage() = default;
    ~SharedImage();
    SharedImage(const SharedImage&) = delete;
    SharedImage& operator=(const SharedImage&) = delete;

    // An image of width x height pixels of that visual and depth, attached on both sides. 0 or
    // the failure.
    int create(Display* display, const bool& lost, Visual* visual, int depth, int width, int height);
    // Grabs the drawable's rectangle (x, y, w, h), which must lie inside it and fit the image:
    // rows of w x 4 bytes from the image's start. 0 or the failure.
    int grab(Drawable drawable, int x, int y, int w, int h);
    const std::uint8_t* pixels() const { return reinterpret_cast<const std::uint8_t*>(info_.shmaddr); }
    int capacityWidth() const { return capacityWidth_; }
    int capacityHeight() const { return capacityHeight_; }

private:
    Display* display_ = nullptr;
    const bool* lost_ = nullptr;
    XImage* image_ = nullptr;
    XShmSegmentInfo info_{};
    bool attached_ = false;
    int capacityWidth_ = 0;
    int capacityHeight_ = 0;
};

} // namespace tavrel::platform::x11
