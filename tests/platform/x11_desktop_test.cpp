// A display connection whose X server went away is still released in full.
#include "platform/x11_desktop.h"
#include "tests/support/xvfb_server.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <filesystem>
#include <iterator>
#include <memory>

using tavrel::platform::X11Desktop;
using tavrel::test::XvfbServer;

namespace {

std::size_t openDescriptors()
{
    const std::filesystem::directory_iterator fds("/proc/self/fd");
    return static_cast<std::size_t>(std::distance(fds, std::filesystem::directory_iterator()));
}

} // namespace

TEST(X11Desktop, ConnectionToALostServerIsReleased)
{
    const std::size_t before = openDescriptors();
    // Each lost connection used to keep its socket and the display structure (75 kB).
    for (int round = 0; round < 2; ++round) {
        XvfbServer lostServer(64, 48);
        if (!lostServer.running())
            GTEST_SKIP() << "no X server for the test: " << lostServer.failure();
        int error = 0;
        std::unique_ptr<X11Desktop> desktop = X11Desktop::open(lostServer.display().c_str(), error);
        ASSERT_TRUE(desktop) << error;
        EXPECT_EQ(desktop->width(), 64);
        lostServer.kill();
        EXPECT_EQ(desktop->width(), 0);
        EXPECT_TRUE(desktop->lost());
        desktop.reset();
        EXPECT_EQ(openDescriptors(), before) << "round " << round;
    }
}

// The display structure too: a server that comes and goes costs no memory each time.
TEST(X11Desktop, ALostServerCostsNoMemory)
{
    auto lostRound = [] {
        XvfbServer lostServer(64, 48);
        if (!lostServer.running())
            return false;
        int error = 0;
        std::unique_ptr<X11Desktop> desktop = X11Desktop::open(lostServer.display().c_str(), error);
        if (!desktop)
            return false;
        int shm = 0;
        X11Desktop::ShmImagePtr image = desktop->createShmImage(16, 16, shm);
        lostServer.kill();
        // The break is met here, as the capture thread meets it; the release below is the
        // destructor's, wherever it runs.
        if (image)
            desktop->shmGrab(*image, 0, 0, 16, 16);
        EXPECT_EQ(desktop->width(), 0);
        EXPECT_TRUE(desktop->lost());
        image.reset();
        desktop.reset();
        return true;
    };
    if (!lostRound())
        GTEST_SKIP() << "no X server for the test";
    const std::size_t before = mallinfo2().uordblks;
    for (int round = 0; round < 4; ++round)
        ASSERT_TRUE(lostRound());
    // Each round used to keep about 75 kB.
    EXPECT_LT(mallinfo2().uordblks, before + 64 * 1024);
}
