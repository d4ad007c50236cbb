// The status timer's adapter check in a network namespace of its own: the check runs on the
// first status tick and every eighth after it, and the selection follows the selected adapter's
// name through the re-sort (an adapter the system no longer reports stays listed).
#include "engine/realtime/events.h"
#include "foundation/gui_task_queue.h"
#include "shell/window/controller_window.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/net_namespace.h"
#include "tests/support/temp_data_root.h"
#include "tiles/adapter_registry.h"

#include <gtest/gtest.h>

#include <shared_mutex>
#include <variant>

using namespace tavrel;
using namespace tavrel::test;

TEST(ControllerAdapterCheck, FollowsTheSelectedAdapterByNameThroughTheResort)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root to create a network namespace";
    TestNetNamespace ns;
    for (const auto& [name, address] : {std::pair<const char*, const char*>{"tA", "10.78.1.1/24"}, {"tB", "10.78.2.1/24"}}) {
        const auto result = ns.addVethPair(name, std::string(name) + "p", address);
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }
    const auto inside = ns.runSelf("ControllerAdapterCheckInNamespace.*");
    EXPECT_EQ(inside.exitCode, 0) << inside.output;
    EXPECT_NE(inside.output.find("[  PASSED  ] 1 test"), std::string::npos) << inside.output;
}

TEST(ControllerAdapterCheckInNamespace, ChecksOnTheFirstAndNinthTick)
{
    TAV_REQUIRE_TEST_NAMESPACE("ControllerAdapterCheck.FollowsTheSelectedAdapterByNameThroughTheResort");
    TempDataRoot root;
    ControllerWindow window;
    while (drainGuiTaskQueue() > 0) {
    } // the set-up reads this namespace's adapters
    ASSERT_EQ(statusTickCount(), 0u);
    {
        std::shared_lock<std::shared_mutex> guard(adapterRegistry().lock);
        window.currentAdapterIndex = adapterRegistry().indexOfAdapter("tA");
    }
    ASSERT_GE(window.currentAdapterIndex, 0);

    HubRecorder hub;
    auto adapterListChanges = [&] {
        std::vector<std::int32_t> values;
        for (const auto& r : hub.records()) {
            const auto* update = dynamic_cast<const GuiUpdate*>(r.event.get());
            if (r.kind == HubRecord::Event && update && update->controlCode == 0x6000)
                values.push_back(std::get<std::int32_t>(update->value));
        }
        return values;
    };
    window.on_processStatus(); // tick 1: nothing changed yet
    EXPECT_TRUE(adapterListChanges().empty());
    {
        // As the adapters page would: the next sort puts tB first.
        std::shared_lock<std::shared_mutex> guard(adapterRegistry().lock);
        adapterRegistry().adapters[static_cast<std::size_t>(adapterRegistry().indexOfAdapter("tB"))]->autoEnumerate = true;
    }
    ASSERT_EQ(runCommand("ip", {"link", "del", "tA"}).exitCode, 0);
    for (int tick = 2; tick <= 8; ++tick)
        window.on_processStatus();
    EXPECT_TRUE(adapterListChanges().empty()) << "no check before the ninth tick";
    const std::int32_t before = window.currentAdapterIndex;
    window.on_processStatus();
    std::int32_t after = -1;
    {
        std::shared_lock<std::shared_mutex> guard(adapterRegistry().lock);
        after = adapterRegistry().indexOfAdapter("tA");
    }
    ASSERT_GE(after, 0) << "a vanished adapter stays listed";
    EXPECT_NE(after, before) << "the sort moved it";
    EXPECT_EQ(adapterListChanges(), std::vector<std::int32_t>{after});
    EXPECT_EQ(window.currentAdapterIndex, after);
}
