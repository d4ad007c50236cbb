#include "tests/support/xvfb_server.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

namespace tavrel::test {

namespace {
const char* const kXvfb = "/usr/bin/Xvfb";
}

XvfbServer::XvfbServer(int width, int height, std::vector<std::string> extraArgs)
{
    if (access(kXvfb, X_OK) != 0) {
        failure_ = std::string(kXvfb) + " is not installed";
        return;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        failure_ = "pipe failed";
        return;
    }
    std::vector<std::string> args = {kXvfb, "-displayfd", "3", "-screen", "0",
                                     std::to_string(width) + "x" + std::to_string(height) + "x24",
                                     "-nolisten", "tcp", "-br", "-noreset"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 3); // dup2 clears close-on-exec on the copy
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(kXvfb, argv.data());
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        failure_ = "fork failed";
        return;
    }
    pid_ = pid;
    // The server writes its display number once it accepts connections.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 200) <= 0)
            continue;
        char c = 0;
        const ssize_t n = read(fds[0], &c, 1);
        if (n <= 0 || c == '\n')
            break;
        number.push_back(c);
    }
    close(fds[0]);
    if (number.empty()) {
        failure_ = "Xvfb did not report a display";
        stop();
        return;
    }
    display_ = ":" + number;
}

XvfbServer::~XvfbServer()
{
    stop();
    if (!heldLock_.empty()) {
        // A killed server leaves its socket behind; it goes before the number is given back.
        ::unlink(("/tmp/.X11-unix/X" + display_.substr(1)).c_str());
        ::unlink(heldLock_.c_str());
    }
}

bool XvfbServer::holdLock()
{
    // X servers skip a display whose lock file names a live process: this one. The file is
    // replaced in one step, so the number is never free in between.
    const std::string number = display_.substr(1);
    const std::string lock = "/tmp/.X" + number + "-lock";
    const std::string mine = "/tmp/.tX" + number + "-lock." + std::to_string(::getpid());
    const int fd = ::open(mine.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0444);
    if (fd < 0)
        return false;
    const std::string pid = std::to_string(::getpid());
    const std::string text = std::string(pid.size() < 10 ? 10 - pid.size() : 0, ' ') + pid + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (written && ::rename(mine.c_str(), lock.c_str()) == 0) {
        heldLock_ = lock;
        return true;
    }
    ::unlink(mine.c_str());
    return false;
}

void XvfbServer::kill()
{
    if (pid_ <= 0)
        return;
    // The lock is taken over while the server still holds the number, and the server is killed
    // without its clean-up, which would remove the lock: a server another test starts meanwhile
    // cannot take the number and answer in this one's place.
    const bool held = holdLock();
    stop(SIGKILL);
    if (!held)
        holdLock();
}

void XvfbServer::stop(int signal)
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, signal);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

bool XvfbServer::fill(int x, int y, int width, int height, unsigned long rgb) const
{
    Display* dpy = XOpenDisplay(display_.c_str());
    if (!dpy)
        return false;
    const Window root = DefaultRootWindow(dpy);
    GC gc = XCreateGC(dpy, root, 0, nullptr);
    XSetSubwindowMode(dpy, gc, IncludeInferiors);
    XSetForeground(dpy, gc, rgb); // TrueColor 24-bit: the pixel value is 0xRRGGBB
    XFillRectangle(dpy, root, gc, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFreeGC(dpy, gc);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return true;
}

} // namespace tavrel::test
