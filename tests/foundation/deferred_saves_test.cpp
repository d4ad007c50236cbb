#include "foundation/deferred_saves.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tavrel;

TEST(DeferredSaves, DueTwentyTicksAfterTheFirstChange)
{
    settingsSaveCountdown = 0;
    std::vector<int> dueAt;
    for (int tick = 1; tick <= 60; ++tick) {
        if (tickDeferredSave(settingsSaveCountdown))
            dueAt.push_back(tick);
        // Changes after ticks 1, 6 and 11 (the first arms, the others do not postpone) and 30.
        if (tick == 1 || tick == 6 || tick == 11 || tick == 30)
            armSettingsSave();
    }
    EXPECT_EQ(dueAt, (std::vector<int>{21, 50}));
    EXPECT_EQ(settingsSaveCountdown.load(), 0);
}
