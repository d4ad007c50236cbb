#include "tests/capture/x11_fixtures.h"

#include <X11/Xlib.h>

namespace tavrel::test {

WindowManager::WindowManager(const std::string& display)
{
    const char* const twm = "/usr/bin/twm";
    if (access(twm, X_OK) != 0)
        return;
    child_ = std::make_unique<ChildProcess>(twm, std::vector<std::string>{"-display", display}, display);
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
}

} // namespace tavrel::test
