// The rtnetlink exchange against the real kernel: a request the kernel leaves unanswered (a no-op
// message without an acknowledgement asked for) stands in for a silent kernel.
#include "platform/netlink.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace tavrel::platform;

TEST(Netlink, ASilentKernelTimesOutOnceAndIsNotRetriedAsAnInterruptedDump)
{
    int attempts = 0;
    const int body = 0;
    const std::error_code error = netlinkDump(NLMSG_NOOP, &body, sizeof body, [&] { ++attempts; }, {});
    EXPECT_EQ(error, std::error_code(ETIMEDOUT, std::system_category()));
    EXPECT_EQ(attempts, 1);
}
