#pragma once
// Window capture: a screen whose input kind is Window shows the content of one application
// window. The window is found by the window input's title, class and executable; its content is
// copied on the capture's dispatcher thread into three frame records (write, ready, in use),
// from which the queueing thread copies the window sections. One object serves the process.

#include "platform/x11_windows.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavrel {

class ScrapeSlots;

// Scores are lower for better matches; this one means "never".
constexpr std::int32_t kWindowNeverMatches = std::numeric_limits<std::int32_t>::max();

// What a score reads of a window; each text is fetched when first asked for.
class WindowNames {
public:
    virtual ~WindowNames() = default;
    virtual const std::string& title() = 0;
    virtual const std::string& windowClass() = 0;
    virtual const std::string& exe() = 0;
};

// Match modes: 0 class required (+4096 another executable, +256 another title), 1 title required
// (+4096 another class, +256 another executable), 2 executable required (+4096 another class,
// +256 another title); other modes never match. With coreWindow only the executable is required
// (0 with the same title, else 256). A window without an executable never matches. Texts are
// compared exactly.
std::int32_t scoreWindow(WindowNames& window, const std::string& title, const std::string& windowClass,
                         const std::string& exe, std::int32_t matchMode, bool coreWindow);

class WindowCapture {
public:
    struct WindowEntry {
        std::string title;
        std::string windowClass;
        std::string exe;
    };

    // displayName: the X display whose windows are captured; $DISPLAY when empty.
    explicit WindowCapture(std::string displayName = {});
    // Ends a capture and the dispatcher thread.
    ~WindowCapture();
    WindowCapture(const WindowCapture&) = delete;
    WindowCapture& operator=(const WindowCapture&) = delete;

    // Guards the current window, the window list and the capture state.
    std::mutex mutex;
    // Filled by refreshWindowList; read under `mutex`.
    std::vector<WindowEntry> windowList;

    // Windows can be captured on this display (it offers Composite).
    bool isSupported();
    // Picks the window to capture and restarts the capture when it differs from the current one
    // (an empty windowClass picks none, which ends a capture). Answers whether a window was being
    // captured when it returned; the restart itself runs later on the dispatcher thread.
    bool selectWindow(const std::string& title, const std::string& windowClass, const std::string& exe,
                      std::int32_t matchMode);
    // Queues the capture of that window (0: none) on the dispatcher thread; answers whether a
    // window is being captured now.
    bool tryEnqueue(platform::X11WindowId window);
    // Rebuilds windowList from the windows a user could pick; the caller holds `mutex`.
    void refreshWindowList();
    // Queueing thread, after a failed copy or the frame's window sections: the newest frame
    // becomes the one in use.
    void releaseFrame();
    // Shut-down: ends the capture on the dispatcher thread, then the thread and the connections.
    void stop();

    platform::X11WindowId currentWindow();
    bool capturing();

    // The bounding box of the window screen's sections (engine thread at start); its origin
    // places the copy in the frame records and is added to every section's offset when read.
    // A change of it or of the offsets copies the window again.
    void setRegion(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
    struct Region {
        std::int32_t x, y, width, height;
    };
    Region region() const;
    // The window input's offsets into the window.
    void setWindowOffset(std::int32_t x, std::int32_t y);

    // The frame records of the capture, or null while nothing is captured. Never waits: a busy
    // capture answers null (the caller keeps its previous picture for a frame).
    std::shared_ptr<ScrapeSlots> frames();

    // Called on the dispatcher thread when a capture starts or ends (set before use).
    std::function<void()> onWindowFoundChanged;
    // The native window of the program's own media player; 0 when it has none.
    std::function<platform::X11WindowId()> mediaPlayerWindow;

    // Frames copied and frames dropped for a size change, since construction.
    std::atomic<std::uint64_t> framesCopied{0};
    std::atomic<std::uint64_t> framesDropped{0};

private:
    struct State;
    bool supportedLocked();
    bool tryEnqueueLocked(platform::X11WindowId window);
    // A dispatcher whose connection broke is ended and its capture forgotten.
    void retireLostGrabber();
    platform::X11WindowId findWindow(const std::string& title, const std::string& windowClass, const std::string& exe,
                                     std::int32_t matchMode);
    // Dispatcher thread of `grabber`.
    void startCapture(platform::X11WindowGrabber& grabber, platform::X11WindowId window);
    void onFrameArrived(platform::X11WindowGrabber& grabber);
    // Queues a copy of the captured window's present content.
    void recopy();
    void onItemClosed(platform::X11WindowGrabber& grabber, platform::X11WindowId window);
    void closeState(platform::X11WindowGrabber& grabber);

    const std::string displayName_;
    std::unique_ptr<platform::X11Windows> query_;          // under mutex
    std::unique_ptr<platform::X11WindowGrabber> grabber_;  // under mutex
    std::unique_ptr<State> state_;                         // changed on the dispatcher thread under mutex
    platform::X11WindowId current_ = 0;                    // under mutex
    bool unsupportedLogged_ = false;
    bool noDisplayLogged_ = false;
    std::atomic<std::int32_t> regionX_{0};
    std::atomic<std::int32_t> regionY_{0};
    std::atomic<std::int32_t> regionWidth_{0};
    std::atomic<std::int32_t> regionHeight_{0};
    std::atomic<std::int32_t> offsetX_{0};
    std::atomic<std::int32_t> offsetY_{0};
};

// The process's window capture, on $DISPLAY.
WindowCapture& windowCapture();

} // namespace tavrel
