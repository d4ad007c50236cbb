// A program with application windows for the window-capture tests: it makes, paints, resizes and
// destroys top-level windows on $DISPLAY as told on standard input, one command a line with
// tab-separated fields, and answers each with one line ("ok ..." or "error ...").
//
//   create KEY TITLE CLASS X Y W H RGB   a window (WM_NAME, WM_CLASS, _NET_WM_PID); "ok <id>"
//   netname KEY TEXT                     sets _NET_WM_NAME
//   pid KEY N                            says _NET_WM_PID is N
//   fill KEY X Y W H RGB                 paints a rectangle
//   resize KEY W H                       waits until the window has that size
//   raise KEY | destroy KEY
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kCanvasWidth = 640;
constexpr int kCanvasHeight = 480;

struct HelperWindow {
    Window window = 0;
    Pixmap canvas = 0; // the window's background: painting it and clearing the window repaints
    GC gc = nullptr;
};

Display* display = nullptr;
std::map<std::string, HelperWindow> windows;

std::vector<std::string> fields(const std::string& line)
{
    std::vector<std::string> out;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t'))
        out.push_back(field);
    return out;
}

// Waits (at most `seconds`) for an event of `type` on `window` that satisfies `done`.
template <typename Done>
bool waitFor(Window window, int type, Done done, int seconds = 10)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        XEvent event;
        while (XCheckTypedWindowEvent(display, window, type, &event))
            if (done(event))
                return true;
        usleep(2000);
    }
    return false;
}

void setPid(Window window, unsigned long pid)
{
    const Atom netWmPid = XInternAtom(display, "_NET_WM_PID", False);
    XChangeProperty(display, window, netWmPid, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
}

std::string run(const std::vector<std::string>& f)
{
    if (f.empty())
        return "error empty";
    const std::string& cmd = f[0];
    if (cmd == "create" && f.size() == 9) {
        const int x = std::stoi(f[4]), y = std::stoi(f[5]), w = std::stoi(f[6]), h = std::stoi(f[7]);
        const unsigned long rgb = std::stoul(f[8], nullptr, 16);
        HelperWindow hw;
        const int screen = DefaultScreen(display);
        hw.window = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(w),
                                        static_cast<unsigned>(h), 0, 0, rgb);
        hw.canvas = XCreatePixmap(display, hw.window, kCanvasWidth, kCanvasHeight,
                                  static_cast<unsigned>(DefaultDepth(display, screen)));
        hw.gc = XCreateGC(display, hw.canvas, 0, nullptr);
        XSetForeground(display, hw.gc, rgb);
        XFillRectangle(display, hw.canvas, hw.gc, 0, 0, kCanvasWidth, kCanvasHeight);
        XSetWindowBackgroundPixmap(display, hw.window, hw.canvas);
        XStoreName(display, hw.window, f[2].c_str());
        XClassHint hint;
        std::string name = "tavhelper";
        hint.res_name = name.data();
        std::string cls = f[3];
        hint.res_class = cls.data();
        XSetClassHint(display, hw.window, &hint);
        XSizeHints size{};
        size.flags = USPosition | USSize;
        size.x = x;
        size.y = y;
        size.width = w;
        size.height = h;
        XSetWMNormalHints(display, hw.window, &size);
        setPid(hw.window, static_cast<unsigned long>(getpid()));
        XSelectInput(display, hw.window, StructureNotifyMask);
        // A window manager that is still starting can drop a map request; asking again is harmless.
        bool mapped = false;
        for (int attempt = 0; attempt < 3 && !mapped; ++attempt) {
            XMapWindow(display, hw.window);
            XSync(display, False);
            mapped = waitFor(hw.window, MapNotify, [](const XEvent&) { return true; }, 5);
        }
        if (!mapped)
            return "error not mapped";
        // Under a window manager the frame around it may be mapped only after it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        XWindowAttributes a{};
        while (XGetWindowAttributes(display, hw.window, &a) && a.map_state != IsViewable &&
               std::chrono::steady_clock::now() < until)
            usleep(2000);
        if (a.map_state != IsViewable)
            return "error not viewable";
        windows[f[1]] = hw;
        return "ok " + std::to_string(hw.window);
    }
    const auto it = f.size() > 1 ? windows.find(f[1]) : windows.end();
    if (it == windows.end())
        return "error unknown window";
    HelperWindow& hw = it->second;
    if (cmd == "netname" && f.size() == 3) {
        const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
        const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
        XChangeProperty(display, hw.window, netWmName, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(f[2].data()), static_cast<int>(f[2].size()));
    } else if (cmd == "pid" && f.size() == 3) {
        setPid(hw.window, std::stoul(f[2]));
    } else if (cmd == "fill" && f.size() == 7) {
        XSetForeground(display, hw.gc, std::stoul(f[6], nullptr, 16));
        XFillRectangle(display, hw.canvas, hw.gc, std::stoi(f[2]), std::stoi(f[3]),
                       static_cast<unsigned>(std::stoi(f[4])), static_cast<unsigned>(std::stoi(f[5])));
        XClearWindow(display, hw.window);
    } else if (cmd == "resize" && f.size() == 4) {
        const int w = std::stoi(f[2]), h = std::stoi(f[3]);
        XResizeWindow(display, hw.window, static_cast<unsigned>(w), static_cast<unsigned>(h));
        XSync(display, False);
        if (!waitFor(hw.window, ConfigureNotify,
                     [&](const XEvent& e) { return e.xconfigure.width == w && e.xconfigure.height == h; }))
            return "error not resized";
        XClearWindow(display, hw.window);
    } else if (cmd == "raise" && f.size() == 2) {
        XRaiseWindow(display, hw.window);
    } else if (cmd == "destroy" && f.size() == 2) {
        XFreeGC(display, hw.gc);
        XDestroyWindow(display, hw.window);
        XFreePixmap(display, hw.canvas);
        windows.erase(it);
    } else {
        return "error bad command";
    }
    XSync(display, False);
    return "ok";
}

} // namespace

int main()
{
    display = XOpenDisplay(nullptr);
    if (!display) {
        std::cout << "error no display" << std::endl;
        return 1;
    }
    std::cout << "ready" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::string reply;
        try {
            reply = run(fields(line));
        } catch (const std::exception& e) {
            reply = std::string("error ") + e.what();
        }
        std::cout << reply << std::endl;
    }
    XCloseDisplay(display);
    return 0;
}
