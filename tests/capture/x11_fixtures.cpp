#include "tests/capture/x11_fixtures.h"

#include <X11/Xlib.h>

namespace tavrel::test {

WindowManager::WindowManager(const std::string& display)
{
    const char* const twm = "/usr/bin/twm";
    if (access(twm, X_OK) != 0)
        return;
    // Under a UTF-8 locale twm wants a font set that a bare Xvfb lacks and quits; a MapRequest it
    // took before quitting is lost, so the window would never be mapped.
    child_ = std::make_unique<ChildProcess>(twm, std::vector<std::string>{"-display", display}, display,
                                            std::vector<std::string>{"LC_ALL=C", "LANG=C"});
    Display* d = XOpenDisplay(display.c_str());
    if (!d)
        return;
    // A window manager selects the redirection of the root's children.
    running_ = waitFor(
        [&] {
            XWindowAttributes a{};
            XGetWindowAttributes(d, DefaultRootWindow(d), &a);
            return (a.all_event_masks & SubstructureRedirectMask) != 0;
        },
        20.0);
    XCloseDisplay(d);
    // A twm that quits right after taking the root is no window manager.
    usleep(200000);
    running_ = running_ && child_->alive();
}

} // namespace tavrel::test
