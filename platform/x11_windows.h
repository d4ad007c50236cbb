#pragma once
// Application windows on X11: which top-level windows a user could capture and what they are
// called (X11Windows, a query connection), and the capture of one window's content through the
// Composite and Damage extensions on a dispatcher thread of its own (X11WindowGrabber).
//
// As with the desktop reader, X errors never end the process: they come back as codes, and a
// lost connection makes every later call fail.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavrel::platform {

using X11WindowId = std::uint64_t;

class X11Windows {
public:
    static constexpr int NoDisplay = -1;

    // Opens the display `name` ($DISPLAY when null or empty); null with `error` set on failure.
    static std::unique_ptr<X11Windows> open(const char* name, int& error);
    ~X11Windows();
    X11Windows(const X11Windows&) = delete;
    X11Windows& operator=(const X11Windows&) = delete;

    bool lost() const;
    // The server offers the Composite extension (windows can be captured).
    bool compositePresent() const;

    // The windows a user could pick, topmost first: every top-level window that is viewable and
    // not override-redirect, named by its client window (the one with WM_STATE inside a window
    // manager's frame; the top-level window itself where there is none).
    std::vector<X11WindowId> windows();
    // _NET_WM_NAME, else WM_NAME; empty when the window has neither.
    std::string title(X11WindowId window);
    // The class part of WM_CLASS; empty without one.
    std::string windowClass(X11WindowId window);
    // _NET_WM_PID, or -1 when the window does not say.
    std::int64_t processId(X11WindowId window);
    // Sets _NET_WM_PID; false when the window is gone or the display is lost.
    bool setProcessId(X11WindowId window, std::int64_t pid);

    // A window manager that activates windows on request runs (EWMH _NET_ACTIVE_WINDOW).
    bool activationSupported();
    // Asks the window manager to raise the window and give it the focus; false when the request
    // could not be sent.
    bool activate(X11WindowId window);

private:
    struct State;
    explicit X11Windows(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Raises the first window whose _NET_WM_PID is `pid` through the window manager of `display`
// ($DISPLAY when null); false when there is no display, no such window or no window manager.
bool raiseProcessWindow(std::int64_t pid, const char* display = nullptr);

// The last path component of the program process `pid` runs, case and extension kept; empty when
// the process cannot be read (gone, or another user's).
std::string executableBaseName(std::int64_t pid);

class X11WindowGrabber {
public:
    static constexpr int NoDisplay = -1;
    static constexpr int NoComposite = -7;
    static constexpr int NoDamage = -8;
    static constexpr int NotCapturing = -9;
    static constexpr int ConnectionLost = -5;

    // What the dispatcher thread reports of the captured window. Both run on that thread.
    struct Events {
        std::function<void()> damaged; // its content changed (once for a burst of changes)
        std::function<void()> closed;  // it was destroyed; the capture has ended
    };

    // Opens its own connection to `name` and starts the dispatcher thread; null with `error` set
    // when the display cannot be opened or lacks Composite or Damage.
    static std::unique_ptr<X11WindowGrabber> start(const char* name, int& error);
    // Runs the tasks already queued, then ends the capture and the thread.
    ~X11WindowGrabber();
    X11WindowGrabber(const X11WindowGrabber&) = delete;
    X11WindowGrabber& operator=(const X11WindowGrabber&) = delete;

    // Runs the task on the dispatcher thread; false when the thread has ended.
    bool post(std::function<void()> task);
    bool lost() const;

    // ---- dispatcher thread only ----
    int rootWidth() const;
    int rootHeight() const;
    // Redirects the window's content off screen and watches it; ends a capture in progress
    // first. 0 or the failure (the X error, e.g. BadWindow for a window that is gone).
    int capture(X11WindowId window, Events events);
    void endCapture();
    bool capturing() const;
    // The window's size as its latest configure event says.
    int contentWidth() const;
    int contentHeight() const;
    // Takes the window's off-screen picture anew at its present size (after a resize the old
    // one keeps the old size). 0 or the failure.
    int renamePixmap();
    int pixmapWidth() const;
    int pixmapHeight() const;
    // Grabs the rectangle (x, y, w, h), which must lie inside the picture, through shared
    // memory: rows of w x 4 bytes (blue, green, red, unused) at grabbed(). 0 or the failure.
    int grab(int x, int y, int w, int h);
    const std::uint8_t* grabbed() const;

private:
    struct State;
    explicit X11WindowGrabber(std::unique_ptr<State> state);
    void run();
    std::unique_ptr<State> state_;
};

} // namespace tavrel::platform
