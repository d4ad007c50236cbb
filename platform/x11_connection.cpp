#include "platform/x11_connection.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <csignal>
#include <map>
#include <mutex>

#include <unistd.h>

// Xlib's hook that gives a display its lock once XInitThreads has run (Xlibint.h declares it
// only for Xlib's own build).
extern "C" int (*_XInitDisplayLock_fn)(Display*);

namespace tavrel::platform::x11 {

namespace {

std::mutex registryMutex;
struct OurDisplay {
    bool* lost;
    Sharing sharing;
};
// Our connections, where each one's lost flag lives and who uses it.
std::map<Display*, OurDisplay>& ourDisplays()
{
    // Never destroyed: objects of static lifetime close their connections after it would be.
    static auto* displays = new std::map<Display*, OurDisplay>;
    return *displays;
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

void onConnectionLost(Display*, void* data)
{
    *static_cast<bool*>(data) = true;
}

void installHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Xlib writes to the server's socket without MSG_NOSIGNAL: a server that went away would
        // end the whole process with SIGPIPE instead of reporting a lost display.
        std::signal(SIGPIPE, SIG_IGN);
        XInitThreads();
        previousErrorHandler = XSetErrorHandler(onError);
        previousIoErrorHandler = XSetIOErrorHandler(onIoError);
    });
}

} // namespace

Display* openDisplay(const char* name, bool* lostFlag, Sharing sharing)
{
    installHandlers();
    Display* display = nullptr;
    {
        // Our opens are serialised here (not under registryMutex: the error handlers take it); the
        // controller's other connection (Qt's) is opened at start, before any of ours.
        static std::mutex openMutex;
        std::lock_guard<std::mutex> guard(openMutex);
        int (*const makeLock)(Display*) = _XInitDisplayLock_fn;
        if (sharing == Sharing::OneThreadAtATime)
            _XInitDisplayLock_fn = nullptr;
        display = XOpenDisplay(name && *name ? name : nullptr);
        _XInitDisplayLock_fn = makeLock;
    }
    if (!display)
        return nullptr;
    {
        std::lock_guard<std::mutex> guard(registryMutex);
        ourDisplays()[display] = OurDisplay{lostFlag, sharing};
    }
    XSetIOErrorExitHandler(display, onConnectionLost, lostFlag);
    return display;
}

void closeDisplay(Display* display, bool lost)
{
    if (!display)
        return;
    Sharing sharing = Sharing::Threads;
    {
        std::lock_guard<std::mutex> guard(registryMutex);
        const auto it = ourDisplays().find(display);
        if (it != ourDisplays().end())
            sharing = it->second.sharing;
    }
    // A lost connection with Xlib's display lock cannot be closed from another thread than the
    // one that met the break (Xlib waits for that thread's lock for ever): its socket is closed,
    // so that a server that comes and goes does not run the process out of descriptors.
    if (lost && sharing == Sharing::Threads)
        ::close(ConnectionNumber(display));
    else
        XCloseDisplay(display);
    std::lock_guard<std::mutex> guard(registryMutex);
    ourDisplays().erase(display);
}

void clearError()
{
    lastError = 0;
}

int takeError()
{
    const int error = lastError;
    lastError = 0;
    return error;
}

int syncError(Display* display, const bool& lost, int lostCode)
{
    if (lost)
        return lostCode;
    XSync(display, False);
    if (lost)
        return lostCode;
    return takeError();
}

bool isBgrx(const XImage& image)
{
    return image.bits_per_pixel == 32 && image.red_mask == 0xFF0000 && image.green_mask == 0xFF00 &&
           image.blue_mask == 0xFF && image.byte_order == LSBFirst;
}

// Codes shared with X11Desktop.
constexpr int kUnsupportedFormat = -3;
constexpr int kShmSegmentFailed = -4;
constexpr int kConnectionLost = -5;
constexpr int kBadRegion = -6;

SharedImage::~SharedImage()
{
    if (attached_ && display_ && !*lost_) {
        XShmDetach(display_, &info_);
        XSync(display_, False);
    }
    if (image_) {
        image_->data = nullptr; // the segment is not Xlib's to free
        XDestroyImage(image_);
    }
    if (info_.shmaddr && info_.shmaddr != reinterpret_cast<char*>(-1))
        shmdt(info_.shmaddr);
}

int SharedImage::create(Display* display, const bool& lost, Visual* visual, int depth, int width, int height)
{
    display_ = display;
    lost_ = &lost;
    if (lost)
        return kConnectionLost;
    if (width <= 0 || height <= 0)
        return kBadRegion;
    image_ = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &info_,
                             static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!image_)
        return kShmSegmentFailed;
    if (!isBgrx(*image_))
        return kUnsupportedFormat;
    const std::size_t bytes = static_cast<std::size_t>(image_->bytes_per_line) * static_cast<std::size_t>(height);
    info_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (info_.shmid < 0)
        return errno ? errno : kShmSegmentFailed;
    info_.shmaddr = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
    if (info_.shmaddr == reinterpret_cast<char*>(-1)) {
        const int error = errno ? errno : kShmSegmentFailed;
        shmctl(info_.shmid, IPC_RMID, nullptr);
        info_.shmaddr = nullptr;
        return error;
    }
    image_->data = info_.shmaddr;
    info_.readOnly = False;
    clearError();
    const Bool attachSent = XShmAttach(display, &info_);
    const int attachError = syncError(display, lost, kConnectionLost);
    // Once both sides are attached the segment goes away with the last detach.
    shmctl(info_.shmid, IPC_RMID, nullptr);
    if (!attachSent || attachError)
        return attachError ? attachError : kShmSegmentFailed;
    attached_ = true;
    capacityWidth_ = width;
    capacityHeight_ = height;
    return 0;
}

int SharedImage::grab(Drawable drawable, int x, int y, int w, int h)
{
    if (!attached_)
        return kShmSegmentFailed;
    if (*lost_)
        return kConnectionLost;
    if (w <= 0 || h <= 0 || w > capacityWidth_ || h > capacityHeight_)
        return kBadRegion;
    XImage& image = *image_;
    const int keepWidth = image.width;
    const int keepHeight = image.height;
    const int keepPitch = image.bytes_per_line;
    // The request takes its size from the image: ask for just the rectangle.
    image.width = w;
    image.height = h;
    image.bytes_per_line = w * 4;
    clearError();
    const Status ok = XShmGetImage(display_, drawable, &image, x, y, AllPlanes);
    image.width = keepWidth;
    image.height = keepHeight;
    image.bytes_per_line = keepPitch;
    if (*lost_)
        return kConnectionLost;
    const int error = takeError();
    if (error)
        return error;
    return ok ? 0 : kBadRegion;
}

} // namespace tavrel::platform::x11
