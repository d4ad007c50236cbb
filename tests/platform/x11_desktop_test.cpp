// A display connection whose X server went away is still released in full.
#include "platform/x11_desktop.h"
#include "tests/support/xvfb_server.h"

#include <gtest/gtest.h>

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
