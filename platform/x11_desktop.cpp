/*
 * Reads pixels from the root window of one display connection, which is opened without Xlib's
 * display lock so that a lost connection can still be closed in full. There are two paths.
 * createShmImage builds an x11::SharedImage that shmGrab fills and pixels exposes. grab instead
 * issues one XGetImage and copies or converts the result into the caller's buffer as blue, green,
 * red, unused. Every call checks the shared lost flag first. Protocol errors are recorded per
 * thread by the handlers in x11_connection and read back with begin/takeError or syncError.
 */
#include "platform/x11_desktop.h"

#include "platform/x11_connection.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

namespace tavrel::platform {

namespace {

using x11::clearError;
using x11::takeError;

using x11::isBgrx;

// The shared image answers with these codes too.
static_assert(X11Desktop::UnsupportedFormat == -3 && X11Desktop::ShmSegmentFailed == -4 &&
              X11Desktop::ConnectionLost == -5 && X11Desktop::BadRegion == -6);

// Counts the mask's trailing zero bits: 0xFF00 gives 8, and a zero mask gives 0.
int shiftOf(unsigned long mask)
{
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

std::uint8_t channel(unsigned long pixel, unsigned long mask)
{
    if (!mask)
        return 0;
    // Scales the channel's field to 0..255. With mask 0xF800 the shift is 11 and top is 31, so a
    // field of 31 gives 255 and a field of 16 gives 16 × 255 / 31 = 131.
    const unsigned long value = (pixel & mask) >> shiftOf(mask);
    const unsigned long top = mask >> shiftOf(mask);
    return static_cast<std::uint8_t>(value * 255 / top);
}

} // namespace

// The deleter is defined here, where ShmImage is complete, so the header can use ShmImagePtr with
// only a forward declaration.
class X11Desktop::ShmImage : public x11::SharedImage {};

void X11Desktop::ShmImageDeleter::operator()(ShmImage* image) const
{
    delete image;
}

struct X11Desktop::State {
    Display* display = nullptr;
    Window root = 0;
    bool lost = false;

    // The connection is opened as OneThreadAtATime, so closeDisplay always calls XCloseDisplay
    // here, even when the connection is lost.
    ~State() { x11::closeDisplay(display, lost); }

    // Sends what is queued, waits for the server and answers the first error since `begin`.
    int finish()
    {
        return x11::syncError(display, lost, ConnectionLost);
    }
    void begin() { clearError(); }

    // Size of the root window; 0 x 0 when it cannot be read.
    void rootSize(unsigned int& w, unsigned int& h)
    {
        // Zeroed first, so both the lost case and a failed request report 0 × 0.
        w = h = 0;
        if (lost)
            return;
        Window rootReturn = 0;
        int x = 0, y = 0;
        unsigned int border = 0, depth = 0;
        begin();
        // lost is checked after the call because a break inside XGetGeometry sets it through the
        // exit handler.
        if (!XGetGeometry(display, root, &rootReturn, &x, &y, &w, &h, &border, &depth) || lost)
            w = h = 0;
    }
};

std::unique_ptr<X11Desktop> X11Desktop::open(const char* name, int& error)
{
    auto state = std::make_unique<State>();
    // One thread uses the object: without Xlib's lock, a lost connection is still freed in full.
    state->display = x11::openDisplay(name, &state->lost, x11::Sharing::OneThreadAtATime);
    if (!state->display) {
        error = NoDisplay;
        return nullptr;
    }
    state->root = DefaultRootWindow(state->display);
    error = 0;
    return std::unique_ptr<X11Desktop>(new X11Desktop(std::move(state)));
}

X11Desktop::X11Desktop(std::unique_ptr<State> state) : state_(std::move(state)) {}

X11Desktop::~X11Desktop() = default;

bool X11Desktop::lost() const
{
    return state_->lost;
}

int X11Desktop::width()
{
    unsigned int w = 0, h = 0;
    state_->rootSize(w, h);
    return static_cast<int>(w);
}

int X11Desktop::height()
{
    unsigned int w = 0, h = 0;
    state_->rootSize(w, h);
    return static_cast<int>(h);
}

int X11Desktop::checkShm()
{
    if (state_->lost)
        return ConnectionLost;
    if (!XShmQueryExtension(state_->display))
        return NoShmExtension;
    int error = 0;
    // A one-pixel image shows the server's pixel layout.
    ShmImagePtr probe = createShmImage(1, 1, error);
    // The probe is freed on return; only whether it could be made matters.
    return probe ? 0 : error;
}

X11Desktop::ShmImagePtr X11Desktop::createShmImage(int width, int height, int& error)
{
    if (state_->lost) {
        error = ConnectionLost;
        return nullptr;
    }
    if (width <= 0 || height <= 0) {
        error = BadRegion;
        return nullptr;
    }
    Display* display = state_->display;
    // Each image checks the extension again, so a caller that skipped checkShm still gets
    // NoShmExtension.
    if (!XShmQueryExtension(display)) {
        error = NoShmExtension;
        return nullptr;
    }
    ShmImagePtr shm(new ShmImage);
    const int screen = DefaultScreen(display);
    // The image keeps the address of state_->lost, so it must not outlive this desktop.
    error = shm->create(display, state_->lost, DefaultVisual(display, screen), DefaultDepth(display, screen), width,
                        height);
    if (error)
        return nullptr;
    return shm;
}

int X11Desktop::shmGrab(ShmImage& shm, int x, int y, int w, int h)
{
    if (state_->lost)
        return ConnectionLost;
    // Negative origins are refused here; SharedImage::grab checks only the size against its
    // capacity. A rectangle past the root's edge is left to the server, and its error comes back
    // as the code.
    if (x < 0 || y < 0)
        return BadRegion;
    return shm.grab(state_->root, x, y, w, h);
}

const std::uint8_t* X11Desktop::pixels(const ShmImage& shm)
{
    return shm.pixels();
}

int X11Desktop::grab(int x, int y, int w, int h, std::uint8_t* dest, std::ptrdiff_t pitchBytes)
{
    if (state_->lost)
        return ConnectionLost;
    if (w <= 0 || h <= 0 || x < 0 || y < 0 || !dest)
        return BadRegion;
    // Clears this thread's recorded error, so takeError below reports only this request's error.
    state_->begin();
    XImage* image = XGetImage(state_->display, state_->root, x, y, static_cast<unsigned>(w),
                              static_cast<unsigned>(h), AllPlanes, ZPixmap);
    // A null image means the connection was lost, or the server recorded an error; BadRegion is
    // used when neither shows.
    if (!image) {
        if (state_->lost)
            return ConnectionLost;
        const int error = takeError();
        return error ? error : BadRegion;
    }
    // Fast path: each row copies w × 4 bytes. The source steps by bytes_per_line, which may
    // include padding, and the destination steps by pitchBytes, which may be negative.
    if (isBgrx(*image)) {
        for (int r = 0; r < h; ++r)
            std::memcpy(dest + r * pitchBytes, image->data + static_cast<std::ptrdiff_t>(r) * image->bytes_per_line,
                        static_cast<std::size_t>(w) * 4);
    } else {
        // Any other layout is converted pixel by pixel through channel, scaling each field to 8
        // bits and writing 0 as the fourth byte.
        for (int r = 0; r < h; ++r) {
            std::uint8_t* out = dest + r * pitchBytes;
            for (int c = 0; c < w; ++c) {
                const unsigned long pixel = XGetPixel(image, c, r);
                out[c * 4 + 0] = channel(pixel, image->blue_mask);
                out[c * 4 + 1] = channel(pixel, image->green_mask);
                out[c * 4 + 2] = channel(pixel, image->red_mask);
                out[c * 4 + 3] = 0;
            }
        }
    }
    // XDestroyImage frees Xlib's pixel data along with the image.
    XDestroyImage(image);
    return 0;
}

} // namespace tavrel::platform
