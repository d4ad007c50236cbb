/*
 * Quick checks of log-level colours for a known level, the bold flag and an out-of-range level.
 */
#include "foundation/message_hub.h"

#include <gtest/gtest.h>

using namespace tavrel;

TEST(MessageHubSmoke, LevelColoursMatchTheConsole)
{
    EXPECT_EQ(logLevelColour(LogLevel::Error).r, 255);
    EXPECT_TRUE(logLevelColour(LogLevel::Progress).bold);
    EXPECT_EQ(logLevelColour(static_cast<LogLevel>(42)).g, 255);
}
