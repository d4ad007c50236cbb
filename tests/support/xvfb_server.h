#pragma once
// A private Xvfb server for one test: started on a free display number (Xvfb picks it and
// reports it through -displayfd) with a black root window, stopped and reaped by the destructor.

#include <csignal>
#include <string>
#include <vector>

namespace tavrel::test {

class XvfbServer {
public:
    // extraArgs: further server options, e.g. {"-extension", "MIT-SHM"}.
    explicit XvfbServer(int width = 320, int height = 200, std::vector<std::string> extraArgs = {});
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool running() const { return pid_ > 0 && !display_.empty(); }
    // Why it is not running (for GTEST_SKIP).
    const std::string& failure() const { return failure_; }
    // ":N"
    const std::string& display() const { return display_; }
    // Ends the server at once (to test a lost connection). Its display number stays taken until
    // this object goes, so a server another test starts meanwhile cannot answer in its place.
    void kill();

    // Fills a rectangle of the root window with an 0xRRGGBB colour through a connection of its own.
    bool fill(int x, int y, int width, int height, unsigned long rgb) const;

private:
    void stop(int signal = SIGTERM);
    bool holdLock();

    int pid_ = -1;
    std::string heldLock_; // the lock file that keeps the display number taken
    std::string display_;
    std::string failure_;
};

} // namespace tavrel::test
