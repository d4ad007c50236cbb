/*
 * X11Windows lists the viewable top-level windows by their client windows, reads and writes their
 * properties (title, class, process id) and asks the window manager to activate one;
 * raiseProcessWindow combines these for one process id. X11WindowGrabber owns its own connection
 * and a thread that runs posted tasks and reads Composite and Damage events for the captured
 * window. It reports damage and closing through the Events callbacks. A capture redirects the
 * window, names its composite pixmap on the first grab or after a remap, and copies rectangles of
 * that pixmap into a reused shared-memory image read through grabbed. post queues tasks under
 * taskMutex and wakes the thread's poll through the eventfd.
 */
#include "platform/x11_windows.h"

#include "platform/process.h"
#include "platform/x11_connection.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

namespace tavrel::platform {

namespace {

// One property of a window as bytes (format 8) or as 32-bit items stored in longs (format 32).
struct Property {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    // Filled by XGetWindowProperty and freed with XFree when the Property goes out of scope, on
    // every return path.
    unsigned char* data = nullptr;
    ~Property()
    {
        if (data)
            XFree(data);
    }
};

bool readProperty(Display* display, Window window, Atom name, Atom type, long maxLongs, Property& out)
{
    unsigned long after = 0;
    // maxLongs is the length in 32-bit units, and 0 fetches only the type and format. The call is
    // false when the request fails or the property is absent (type None).
    return XGetWindowProperty(display, window, name, 0, maxLongs, False, type, &out.type, &out.format, &out.count,
                              &after, &out.data) == Success &&
           out.type != None;
}

// Latin-1 maps one to one onto the first 256 code points. Bytes below 0x80 are copied, and the
// others become two UTF-8 bytes: 0xE9 gives 0xC3 0xA9.
std::string latin1ToUtf8(const unsigned char* text, unsigned long count)
{
    std::string out;
    out.reserve(count);
    for (unsigned long i = 0; i < count; ++i) {
        const unsigned char c = text[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

} // namespace

// ---- X11Windows ----

struct X11Windows::State {
    Display* display = nullptr;
    Window root = 0;
    bool lost = false;
    bool composite = false;
    Atom wmState = None;
    Atom netWmName = None;
    Atom utf8String = None;
    Atom netWmPid = None;
    Atom netSupported = None;
    Atom netActiveWindow = None;

    ~State() { x11::closeDisplay(display, lost); }

    // A zero-length read is enough: the answer is true as soon as WM_STATE exists on the window.
    bool hasWmState(Window window)
    {
        Property p;
        return readProperty(display, window, wmState, AnyPropertyType, 0, p);
    }

    // The client window at or below a top-level window: the first with WM_STATE, breadth first
    // over two levels (a frame holds the client, perhaps inside a container), else the window.
    Window clientOf(Window top)
    {
        if (hasWmState(top))
            return top;
        std::vector<Window> level{top};
        // level holds the windows at the current depth: first the children of top, then its
        // grandchildren. The search stops early once the connection is lost.
        for (int depth = 0; depth < 2 && !level.empty() && !lost; ++depth) {
            std::vector<Window> next;
            for (Window w : level) {
                Window rootReturn = 0, parent = 0;
                Window* children = nullptr;
                unsigned int count = 0;
                // A window destroyed meanwhile fails the query and is skipped; its error is only
                // recorded by the handler.
                if (!XQueryTree(display, w, &rootReturn, &parent, &children, &count))
                    continue;
                for (unsigned int i = 0; i < count; ++i) {
                    if (hasWmState(children[i])) {
                        const Window found = children[i];
                        // The child list is freed before the early return, so it is not leaked.
                        XFree(children);
                        return found;
                    }
                    next.push_back(children[i]);
                }
                if (children)
                    XFree(children);
            }
            level.swap(next);
        }
        return top;
    }
};

std::unique_ptr<X11Windows> X11Windows::open(const char* name, int& error)
{
    auto state = std::make_unique<State>();
    // This connection keeps the default sharing, Threads.
    state->display = x11::openDisplay(name, &state->lost);
    if (!state->display) {
        error = NoDisplay;
        return nullptr;
    }
    Display* d = state->display;
    state->root = DefaultRootWindow(d);
    int eventBase = 0, errorBase = 0;
    state->composite = XCompositeQueryExtension(d, &eventBase, &errorBase);
    char* names[] = {const_cast<char*>("WM_STATE"), const_cast<char*>("_NET_WM_NAME"),
                     const_cast<char*>("UTF8_STRING"), const_cast<char*>("_NET_WM_PID"),
                     const_cast<char*>("_NET_SUPPORTED"), const_cast<char*>("_NET_ACTIVE_WINDOW")};
    Atom atoms[6] = {None, None, None, None, None, None};
    // Interns all six atoms in one round trip, in the order of names above. Because only_if_exists
    // is False, missing atoms are created.
    XInternAtoms(d, names, 6, False, atoms);
    state->wmState = atoms[0];
    state->netWmName = atoms[1];
    state->utf8String = atoms[2];
    state->netWmPid = atoms[3];
    state->netSupported = atoms[4];
    state->netActiveWindow = atoms[5];
    error = 0;
    return std::unique_ptr<X11Windows>(new X11Windows(std::move(state)));
}

X11Windows::X11Windows(std::unique_ptr<State> state) : state_(std::move(state)) {}

X11Windows::~X11Windows() = default;

bool X11Windows::lost() const
{
    return state_->lost;
}

bool X11Windows::compositePresent() const
{
    return state_->composite && !state_->lost;
}

std::vector<X11WindowId> X11Windows::windows()
{
    std::vector<X11WindowId> out;
    State& s = *state_;
    if (s.lost)
        return out;
    // Clears the error left by earlier calls; the error-prone queries below each check their own
    // result.
    x11::clearError();
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(s.display, s.root, &rootReturn, &parent, &children, &count))
        return out;
    // The tree lists the root's children bottom first.
    for (unsigned int i = count; i-- > 0 && !s.lost;) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(s.display, children[i], &attributes))
            continue; // gone meanwhile
        // Unmapped windows and override-redirect windows are left out; only viewable managed
        // top-levels are listed.
        if (attributes.map_state != IsViewable || attributes.override_redirect)
            continue;
        out.push_back(s.clientOf(children[i]));
    }
    if (children)
        XFree(children);
    // Errors from windows that vanished during the walk are discarded, so they do not reach the
    // caller's next takeError.
    x11::clearError();
    return out;
}

std::string X11Windows::title(X11WindowId window)
{
    State& s = *state_;
    if (s.lost)
        return {};
    {
        Property p;
        // _NET_WM_NAME as UTF8_STRING is preferred and used as it is, read up to 1 << 16 longs.
        if (readProperty(s.display, window, s.netWmName, s.utf8String, 1 << 16, p) && p.format == 8)
            return std::string(reinterpret_cast<const char*>(p.data), p.count);
    }
    Property p;
    if (!readProperty(s.display, window, XA_WM_NAME, AnyPropertyType, 1 << 16, p) || p.format != 8)
        return {};
    // A WM_NAME of type STRING is Latin-1 and is converted; any other 8-bit type is returned byte
    // for byte.
    if (p.type == XA_STRING)
        return latin1ToUtf8(p.data, p.count);
    return std::string(reinterpret_cast<const char*>(p.data), p.count);
}

std::string X11Windows::windowClass(X11WindowId window)
{
    State& s = *state_;
    if (s.lost)
        return {};
    XClassHint hint{};
    if (!XGetClassHint(s.display, window, &hint))
        return {};
    // Only the class part is returned; both strings Xlib allocated are freed.
    std::string out = hint.res_class ? hint.res_class : "";
    if (hint.res_name)
        XFree(hint.res_name);
    if (hint.res_class)
        XFree(hint.res_class);
    return out;
}

std::int64_t X11Windows::processId(X11WindowId window)
{
    State& s = *state_;
    if (s.lost)
        return -1;
    Property p;
    if (!readProperty(s.display, window, s.netWmPid, XA_CARDINAL, 1, p) || p.format != 32 || p.count < 1)
        return -1;
    // Xlib stores format-32 items in unsigned longs, so the first item is read at that width.
    return static_cast<std::int64_t>(*reinterpret_cast<const unsigned long*>(p.data));
}

bool X11Windows::setProcessId(X11WindowId window, std::int64_t pid)
{
    State& s = *state_;
    // Non-positive ids are refused before any request is sent.
    if (s.lost || pid <= 0)
        return false;
    const unsigned long value = static_cast<unsigned long>(pid);
    x11::clearError();
    XChangeProperty(s.display, window, s.netWmPid, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
    // XSync makes an error from this request, such as a window already gone, show in takeError
    // before the answer is given.
    XSync(s.display, False);
    return x11::takeError() == 0 && !s.lost;
}

bool X11Windows::activationSupported()
{
    State& s = *state_;
    if (s.lost)
        return false;
    Property p;
    // Reads up to 4096 supported atoms and looks for _NET_ACTIVE_WINDOW among them.
    if (!readProperty(s.display, s.root, s.netSupported, XA_ATOM, 1 << 12, p) || p.format != 32)
        return false;
    const auto* atoms = reinterpret_cast<const unsigned long*>(p.data);
    return std::find(atoms, atoms + p.count, s.netActiveWindow) != atoms + p.count;
}

bool X11Windows::activate(X11WindowId window)
{
    State& s = *state_;
    if (s.lost)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window);
    event.xclient.message_type = s.netActiveWindow;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1; // the request comes from an application
    event.xclient.data.l[1] = CurrentTime;
    // Sent to the root with the substructure masks, so the window manager, which selects those on
    // the root, receives the request.
    const bool sent = XSendEvent(s.display, s.root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(s.display, False);
    // sent only means Xlib accepted the event. The XSync above lets a break of the connection show
    // in lost before answering.
    return sent && !s.lost;
}

bool raiseProcessWindow(std::int64_t pid, const char* display)
{
    // Opens its own connection for this one call; it is closed when windows goes out of scope.
    // Only the first window whose process id matches is activated.
    int error = 0;
    const std::unique_ptr<X11Windows> windows = X11Windows::open(display, error);
    if (!windows || !windows->activationSupported())
        return false;
    for (const X11WindowId window : windows->windows())
        if (windows->processId(window) == pid)
            return windows->activate(window);
    return false;
}

std::string executableBaseName(std::int64_t pid)
{
    if (pid <= 0)
        return {};
    const std::string path = processExecutable(static_cast<pid_t>(pid));
    const std::size_t slash = path.find_last_of('/');
    // The part after the last '/'; a path with no '/' (including an empty one) is returned as it
    // is.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- X11WindowGrabber ----

struct X11WindowGrabber::State {
    Display* display = nullptr;
    bool lost = false;
    Window root = 0;
    int rootWidth = 0;
    int rootHeight = 0;
    // Damage events arrive as this base plus XDamageNotify; run compares against that sum.
    int damageEventBase = 0;

    // run works on this thread. stop asks it to end, ended is set once it has, and post refuses
    // tasks after either.
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
    // An eventfd the owner writes to after queuing a task, or when stopping, so the thread's poll
    // wakes.
    int wakeFd = -1;
    std::mutex taskMutex;
    std::deque<std::function<void()>> tasks;

    // The capture.
    Window window = 0;
    Damage damage = 0;
    Pixmap pixmap = 0;
    Visual* visual = nullptr;
    int depth = 0;
    int contentWidth = 0;
    int contentHeight = 0;
    int pixmapWidth = 0;
    int pixmapHeight = 0;
    bool pixmapStale = false; // mapped again: the named picture no longer follows the window
    Events events;
    // Kept across grabs while the visual and depth stay the same and it is large enough.
    std::unique_ptr<x11::SharedImage> image;

    ~State()
    {
        image.reset(); // detached while the connection is still open
        x11::closeDisplay(display, lost);
        if (wakeFd >= 0)
            ::close(wakeFd);
    }

    void freePixmap()
    {
        // The server-side pixmap is freed only while the connection lives; the fields are zeroed
        // either way.
        if (pixmap && !lost)
            XFreePixmap(display, pixmap);
        pixmap = 0;
        pixmapWidth = 0;
        pixmapHeight = 0;
    }

    // Undoes what a capture set up; errors for a window already gone are expected and dropped.
    void release()
    {
        if (!window)
            return;
        if (!lost) {
            x11::clearError();
            freePixmap();
            if (damage)
                XDamageDestroy(display, damage);
            XCompositeUnredirectWindow(display, window, CompositeRedirectAutomatic);
            XSelectInput(display, window, NoEventMask);
            // Waits until the server has processed the undo requests. The error is ignored,
            // because a destroyed window makes them fail.
            x11::syncError(display, lost, ConnectionLost);
        }
        window = 0;
        damage = 0;
        pixmap = 0;
        pixmapWidth = 0;
        pixmapHeight = 0;
        // Clears the callbacks, so nothing fires for a released window.
        events = Events{};
    }
};

std::unique_ptr<X11WindowGrabber> X11WindowGrabber::start(const char* name, int& error)
{
    auto state = std::make_unique<State>();
    state->display = x11::openDisplay(name, &state->lost);
    if (!state->display) {
        error = NoDisplay;
        return nullptr;
    }
    Display* d = state->display;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // Composite below version 0.2 is refused, since capture needs XCompositeNameWindowPixmap.
    if (!XCompositeQueryExtension(d, &eventBase, &errorBase) || !XCompositeQueryVersion(d, &major, &minor) ||
        (major == 0 && minor < 2)) {
        error = NoComposite;
        return nullptr;
    }
    if (!XDamageQueryExtension(d, &state->damageEventBase, &errorBase)) {
        error = NoDamage;
        return nullptr;
    }
    // Its answer is not used; the call makes the version exchange before any other Damage request.
    XDamageQueryVersion(d, &major, &minor);
    state->root = DefaultRootWindow(d);
    // The root size is read once here and never refreshed.
    state->rootWidth = DisplayWidth(d, DefaultScreen(d));
    state->rootHeight = DisplayHeight(d, DefaultScreen(d));
    // The eventfd is created non-blocking; if it cannot be made, the failure is reported as
    // NoDisplay.
    state->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->wakeFd < 0) {
        error = NoDisplay;
        return nullptr;
    }
    std::unique_ptr<X11WindowGrabber> grabber(new X11WindowGrabber(std::move(state)));
    // The thread starts only once the object is whole. Its raw pointer stays valid because the
    // destructor joins the thread before anything is freed.
    grabber->state_->thread = std::thread([g = grabber.get()] { g->run(); });
    error = 0;
    return grabber;
}

X11WindowGrabber::X11WindowGrabber(std::unique_ptr<State> state) : state_(std::move(state)) {}

X11WindowGrabber::~X11WindowGrabber()
{
    // stop is set before the wake, so the thread sees it when poll returns; tasks already queued
    // still run once.
    state_->stop = true;
    const std::uint64_t one = 1;
    // A failed write only delays the exit until poll's 500 ms timeout.
    [[maybe_unused]] const ssize_t n = ::write(state_->wakeFd, &one, sizeof one);
    if (state_->thread.joinable())
        state_->thread.join();
}

bool X11WindowGrabber::post(std::function<void()> task)
{
    if (state_->ended.load() || state_->stop.load())
        return false;
    {
        std::lock_guard<std::mutex> guard(state_->taskMutex);
        state_->tasks.push_back(std::move(task));
    }
    const std::uint64_t one = 1;
    // The task is queued even when this write fails, in which case false is returned; poll's
    // timeout then picks the task up.
    return ::write(state_->wakeFd, &one, sizeof one) == sizeof one;
}

bool X11WindowGrabber::lost() const
{
    return state_->lost;
}

void X11WindowGrabber::run()
{
    State& s = *state_;
    const int xfd = ConnectionNumber(s.display);
    for (;;) {
        // Tasks queued before the stop still run: the owner's last task ends the capture.
        std::deque<std::function<void()>> due;
        {
            std::lock_guard<std::mutex> guard(s.taskMutex);
            // The tasks are swapped out under the lock and run without it, so a task may post
            // another, which runs on the next round.
            due.swap(s.tasks);
        }
        for (auto& task : due)
            task();
        if (s.stop.load() || s.lost)
            break;

        // Every event waiting is read first, so a burst of drawing gives one frame.
        bool damaged = false;
        bool closed = false;
        while (!s.lost && XPending(s.display) > 0) {
            XEvent event{};
            XNextEvent(s.display, &event);
            // Events that arrive with no capture are read and dropped.
            if (!s.window)
                continue;
            if (event.type == s.damageEventBase + XDamageNotify) {
                // Only notifications for this capture's damage object count; any earlier one is
                // destroyed by release.
                if (reinterpret_cast<const XDamageNotifyEvent&>(event).damage == s.damage)
                    damaged = true;
            } else if (event.type == ConfigureNotify && event.xconfigure.window == s.window) {
                s.contentWidth = event.xconfigure.width;
                s.contentHeight = event.xconfigure.height;
            } else if (event.type == MapNotify && event.xmap.window == s.window) {
                // A remapped window gets new storage. Marking it stale makes the next grab name
                // the pixmap again, and marking it damaged makes the owner ask for a frame.
                s.pixmapStale = true;
                damaged = true;
            } else if (event.type == DestroyNotify && event.xdestroywindow.window == s.window) {
                closed = true;
            }
        }
        if (closed) {
            // Copied first because release clears s.events; the callback runs after release, when
            // no capture is left.
            Events events = s.events;
            s.release();
            if (events.closed)
                events.closed();
        } else if (damaged && s.window) {
            // Subtracting the whole region rearms XDamageReportNonEmpty, so the next drawing sends
            // a new notification.
            XDamageSubtract(s.display, s.damage, None, None);
            if (s.events.damaged)
                s.events.damaged();
        }
        if (s.lost || s.stop.load())
            break;
        {
            std::lock_guard<std::mutex> guard(s.taskMutex);
            // A task posted during this round loops back at once instead of sleeping.
            if (!s.tasks.empty())
                continue;
        }
        // Events already read into Xlib's queue would not wake poll on the socket, so they are
        // handled first.
        if (XPending(s.display) > 0)
            continue;
        pollfd fds[2] = {{xfd, POLLIN, 0}, {s.wakeFd, POLLIN, 0}};
        // Waits up to 500 ms for the server or a wake. Reading the eventfd resets its count, so
        // later polls block again.
        if (poll(fds, 2, 500) > 0 && (fds[1].revents & POLLIN)) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(s.wakeFd, &count, sizeof count);
        }
    }
    // On the way out the capture is undone and the segment detached while the connection is still
    // open; ended then makes post refuse further tasks.
    s.release();
    s.image.reset();
    s.ended = true;
}

int X11WindowGrabber::rootWidth() const
{
    return state_->rootWidth;
}

int X11WindowGrabber::rootHeight() const
{
    return state_->rootHeight;
}

int X11WindowGrabber::capture(X11WindowId id, Events events)
{
    State& s = *state_;
    // Any earlier capture is released first, so a failure below leaves no capture at all.
    s.release();
    if (s.lost)
        return ConnectionLost;
    const Window window = static_cast<Window>(id);
    x11::clearError();
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(s.display, window, &attributes)) {
        const int error = x11::takeError();
        // BadWindow is used when the query fails without a recorded error.
        return error ? error : BadWindow;
    }
    // StructureNotifyMask delivers the configure, map and destroy events that run reads.
    XSelectInput(s.display, window, StructureNotifyMask);
    // Automatic redirection keeps the window drawn on screen while its contents also live in
    // offscreen storage that can be named.
    XCompositeRedirectWindow(s.display, window, CompositeRedirectAutomatic);
    // XDamageReportNonEmpty sends one event when the damage region becomes non-empty, then stays
    // quiet until it is subtracted.
    const Damage damage = XDamageCreate(s.display, window, XDamageReportNonEmpty);
    // Stored before the sync, so release can undo what was sent if the sync reports an error.
    s.window = window;
    s.damage = damage;
    if (const int error = x11::syncError(s.display, s.lost, ConnectionLost)) {
        s.release();
        return error;
    }
    // A SharedImage is made for one visual and depth, so a window with a different one needs a new
    // image.
    if (s.visual != attributes.visual || s.depth != attributes.depth)
        s.image.reset();
    s.visual = attributes.visual;
    s.depth = attributes.depth;
    s.contentWidth = attributes.width;
    s.contentHeight = attributes.height;
    s.events = std::move(events);
    // The pixmap is still 0 after release, so the first grab names it.
    s.pixmapStale = false;
    return 0;
}

void X11WindowGrabber::endCapture()
{
    state_->release();
}

bool X11WindowGrabber::capturing() const
{
    return state_->window != 0;
}

int X11WindowGrabber::contentWidth() const
{
    return state_->contentWidth;
}

int X11WindowGrabber::contentHeight() const
{
    return state_->contentHeight;
}

int X11WindowGrabber::renamePixmap()
{
    State& s = *state_;
    if (!s.window)
        return NotCapturing;
    if (s.lost)
        return ConnectionLost;
    x11::clearError();
    // The old pixmap is freed first; every naming gives a new pixmap for the window's current
    // storage.
    s.freePixmap();
    const Pixmap pixmap = XCompositeNameWindowPixmap(s.display, s.window);
    Window rootReturn = 0;
    int x = 0, y = 0;
    unsigned int w = 0, h = 0, border = 0, depth = 0;
    // The geometry gives the pixmap's real size, which grab uses as its bounds.
    const Status known = XGetGeometry(s.display, pixmap, &rootReturn, &x, &y, &w, &h, &border, &depth);
    if (const int error = x11::syncError(s.display, s.lost, ConnectionLost); error || !known) {
        // Not mapped yet (or gone): there is no picture to name.
        if (!s.lost)
            XFreePixmap(s.display, pixmap);
        // This sync drops the errors from the failed naming and the free, so they do not reach
        // later calls.
        x11::syncError(s.display, s.lost, ConnectionLost);
        // BadDrawable is used when the geometry is unknown but no error was recorded.
        return error ? error : BadDrawable;
    }
    s.pixmap = pixmap;
    s.pixmapWidth = static_cast<int>(w);
    s.pixmapHeight = static_cast<int>(h);
    s.pixmapStale = false;
    return 0;
}

int X11WindowGrabber::pixmapWidth() const
{
    return state_->pixmapWidth;
}

int X11WindowGrabber::pixmapHeight() const
{
    return state_->pixmapHeight;
}

int X11WindowGrabber::grab(int x, int y, int w, int h)
{
    State& s = *state_;
    if (!s.window)
        return NotCapturing;
    if (s.lost)
        return ConnectionLost;
    if (s.pixmapStale || !s.pixmap) {
        if (const int error = renamePixmap())
            return error;
    }
    // The rectangle must lie inside the pixmap. With a 800 × 600 pixmap, x = 700 and w = 200 reach
    // 900 > 800, so BadValue is returned.
    if (w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > s.pixmapWidth || y + h > s.pixmapHeight)
        return BadValue;
    if (!s.image || s.image->capacityWidth() < w || s.image->capacityHeight() < h) {
        s.image.reset();
        auto image = std::make_unique<x11::SharedImage>();
        // Room for the whole picture, so that a moving box does not make a new segment each time.
        const int error = image->create(s.display, s.lost, s.visual, s.depth, std::max(w, s.pixmapWidth),
                                        std::max(h, s.pixmapHeight));
        if (error)
            return error;
        s.image = std::move(image);
    }
    // The rectangle lands at the start of the segment in rows of w × 4 bytes, which grabbed then
    // exposes.
    return s.image->grab(s.pixmap, x, y, w, h);
}

const std::uint8_t* X11WindowGrabber::grabbed() const
{
    // Null until an image has been made; after a failed grab it may still point at an earlier
    // frame.
    return state_->image ? state_->image->pixels() : nullptr;
}

} // namespace tavrel::platform
