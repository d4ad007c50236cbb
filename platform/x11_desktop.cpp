#include "platform/x11_desktop.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

namespace tavrel::platform {

namespace {

// Xlib's error handlers are process-wide and its defaults end the process. Ours take the
// errors of our own connections and hand every other connection's to the handler before us.
std::mutex registryMutex;
std::set<Display*>& ourDisplays()
{
    static std::set<Display*> displays;
    return displays;
}
XErrorHandler previousErrorHandler = nullptr;
XIOErrorHandler previousIoErrorHandler = nullptr;
// An error arrives on the thread that made the request, inside its Xlib call.
thread_local int lastError = 0;

bool isOurs(Display* display)
{
    std::lock_guard<std::mutex> guard(registryMutex);
    return ourDisplays().count(display) != 0;
}

int onError(Display* display, XErrorEvent* event)
{
    if (isOurs(display)) {
        lastError = event->error_code ? event->error_code : 1;
        return 0;
    }
    return previousErrorHandler ? previousErrorHandler(display, event) : 0;
}

int onIoError(Display* display)
{
    if (isOurs(display))
        return 0; // the exit handler below marks the connection lost instead of exiting
    return previousIoErrorHandler ? previousIoErrorHandler(display) : 0;
}

void installHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        previousErrorHandler = XSetErrorHandler(onError);
        previousIoErrorHandler = XSetIOErrorHandler(onIoError);
    });
}

// Pixels whose memory order is already blue, green, red, unused.
bool isBgrx(const XImage& image)
{
    return image.bits_per_pixel == 32 && image.red_mask == 0xFF0000 && image.green_mask == 0xFF00 &&
           image.blue_mask == 0xFF && image.byte_order == LSBFirst;
}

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
    const unsigned long value = (pixel & mask) >> shiftOf(mask);
    const unsigned long top = mask >> shiftOf(mask);
    return static_cast<std::uint8_t>(value * 255 / top);
}

} // namespace

class X11Desktop::ShmImage {
public:
    Display* display = nullptr;
    XImage* image = nullptr;
    XShmSegmentInfo info{};
    bool attached = false;
    int capacityWidth = 0;
    int capacityHeight = 0;

    ~ShmImage()
    {
        if (attached && display) {
            XShmDetach(display, &info);
            XSync(display, False);
        }
        if (image) {
            image->data = nullptr; // the segment is not Xlib's to free
            XDestroyImage(image);
        }
        if (info.shmaddr && info.shmaddr != reinterpret_cast<char*>(-1))
            shmdt(info.shmaddr);
    }
};

void X11Desktop::ShmImageDeleter::operator()(ShmImage* image) const
{
    delete image;
}

struct X11Desktop::State {
    Display* display = nullptr;
    Window root = 0;
    bool lost = false;

    ~State()
    {
        if (!display)
            return;
        // Also after the connection was lost: Xlib then only frees the display and its socket,
        // which would otherwise leak with every lost server.
        XCloseDisplay(display);
        std::lock_guard<std::mutex> guard(registryMutex);
        ourDisplays().erase(display);
    }

    // Sends what is queued, waits for the server and answers the first error since `begin`.
    int finish()
    {
        if (lost)
            return ConnectionLost;
        XSync(display, False);
        if (lost)
            return ConnectionLost;
        const int error = lastError;
        lastError = 0;
        return error;
    }
    void begin() { lastError = 0; }

    // Size of the root window; 0 x 0 when it cannot be read.
    void rootSize(unsigned int& w, unsigned int& h)
    {
        w = h = 0;
        if (lost)
            return;
        Window rootReturn = 0;
        int x = 0, y = 0;
        unsigned int border = 0, depth = 0;
        begin();
        if (!XGetGeometry(display, root, &rootReturn, &x, &y, &w, &h, &border, &depth) || lost)
            w = h = 0;
    }

    static void onConnectionLost(Display*, void* data) { static_cast<State*>(data)->lost = true; }
};

std::unique_ptr<X11Desktop> X11Desktop::open(const char* name, int& error)
{
    installHandlers();
    Display* display = XOpenDisplay(name && *name ? name : nullptr);
    if (!display) {
        error = NoDisplay;
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->display = display;
    state->root = DefaultRootWindow(display);
    {
        std::lock_guard<std::mutex> guard(registryMutex);
        ourDisplays().insert(display);
    }
    XSetIOErrorExitHandler(display, State::onConnectionLost, state.get());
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
    if (!XShmQueryExtension(display)) {
        error = NoShmExtension;
        return nullptr;
    }
    ShmImagePtr shm(new ShmImage);
    shm->display = display;
    const int screen = DefaultScreen(display);
    shm->image = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap,
                                 nullptr, &shm->info, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!shm->image) {
        error = ShmSegmentFailed;
        return nullptr;
    }
    if (!isBgrx(*shm->image)) {
        error = UnsupportedFormat;
        return nullptr;
    }
    const std::size_t bytes = static_cast<std::size_t>(shm->image->bytes_per_line) * static_cast<std::size_t>(height);
    shm->info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shm->info.shmid < 0) {
        error = errno ? errno : ShmSegmentFailed;
        return nullptr;
    }
    shm->info.shmaddr = static_cast<char*>(shmat(shm->info.shmid, nullptr, 0));
    if (shm->info.shmaddr == reinterpret_cast<char*>(-1)) {
        error = errno ? errno : ShmSegmentFailed;
        shmctl(shm->info.shmid, IPC_RMID, nullptr);
        shm->info.shmaddr = nullptr;
        return nullptr;
    }
    shm->image->data = shm->info.shmaddr;
    shm->info.readOnly = False;
    state_->begin();
    const Bool attachSent = XShmAttach(display, &shm->info);
    const int attachError = state_->finish();
    // Once both sides are attached the segment goes away with the last detach.
    shmctl(shm->info.shmid, IPC_RMID, nullptr);
    if (!attachSent || attachError) {
        error = attachError ? attachError : ShmSegmentFailed;
        return nullptr;
    }
    shm->attached = true;
    shm->capacityWidth = width;
    shm->capacityHeight = height;
    error = 0;
    return shm;
}

int X11Desktop::shmGrab(ShmImage& shm, int x, int y, int w, int h)
{
    if (state_->lost)
        return ConnectionLost;
    if (w <= 0 || h <= 0 || w > shm.capacityWidth || h > shm.capacityHeight || x < 0 || y < 0)
        return BadRegion;
    XImage& image = *shm.image;
    const int keepWidth = image.width;
    const int keepHeight = image.height;
    const int keepPitch = image.bytes_per_line;
    // The request takes its size from the image: ask for just the rectangle.
    image.width = w;
    image.height = h;
    image.bytes_per_line = w * 4;
    state_->begin();
    const Status ok = XShmGetImage(state_->display, state_->root, &image, x, y, AllPlanes);
    image.width = keepWidth;
    image.height = keepHeight;
    image.bytes_per_line = keepPitch;
    if (state_->lost)
        return ConnectionLost;
    const int error = lastError;
    lastError = 0;
    if (error)
        return error;
    return ok ? 0 : BadRegion;
}

const std::uint8_t* X11Desktop::pixels(const ShmImage& shm)
{
    return reinterpret_cast<const std::uint8_t*>(shm.info.shmaddr);
}

int X11Desktop::grab(int x, int y, int w, int h, std::uint8_t* dest, std::ptrdiff_t pitchBytes)
{
    if (state_->lost)
        return ConnectionLost;
    if (w <= 0 || h <= 0 || x < 0 || y < 0 || !dest)
        return BadRegion;
    state_->begin();
    XImage* image = XGetImage(state_->display, state_->root, x, y, static_cast<unsigned>(w),
                              static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (!image) {
        if (state_->lost)
            return ConnectionLost;
        const int error = lastError;
        lastError = 0;
        return error ? error : BadRegion;
    }
    if (isBgrx(*image)) {
        for (int r = 0; r < h; ++r)
            std::memcpy(dest + r * pitchBytes, image->data + static_cast<std::ptrdiff_t>(r) * image->bytes_per_line,
                        static_cast<std::size_t>(w) * 4);
    } else {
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
    XDestroyImage(image);
    return 0;
}

} // namespace tavrel::platform
