// A cloud client's statistics feed end to end: the monitor's tick builds "statUpdate" for the
// client's screen and the cloud link carries it through a real broker to the client's in topic.

#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "foundation/settings_model.h"
#include "remote/cloud_commands.h"
#include "remote/cloud_link.h"
#include "remote/health_monitor.h"
#include "remote/stats_subscription.h"
#include "tests/support/cloud_monitor_hooks.h"
#include "tests/support/cloud_work_folder.h"
#include "tests/support/fresh_tile.h"
#include "tests/support/screen_list_guard.h"
#include "tests/support/tls_broker.h"
#include "tiles/tile.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include <rapidjson/document.h>

#include <unistd.h>

#include <shared_mutex>

using namespace tavrel;

// The client's screen has two sections, with 3 and 2 tiles, and every tile reports 7 dropped
// frames. After subscribing to the feed, the test waits for a statUpdate on the client's in topic.
TEST(StatFeedCloud, StatUpdateReachesTheClientsInTopic)
{
    test::TlsBroker broker("device");
    ASSERT_TRUE(broker.ready()) << broker.error();
    ASSERT_TRUE(broker.start()) << broker.error();
    test::CloudWorkFolder folder(broker);
    ASSERT_TRUE(folder.ready());
    // Turned on here and turned off again at the end with the same name and number.
    test::setCloudSettings("feed wall", 1, true);

    test::ScreenListGuard screens;
    auto screen = std::make_shared<Screen>();
    screen->uid = "wall-screen";
    for (int count : {3, 2}) {
        auto section = std::make_shared<ScreenSection>(screen);
        for (int i = 0; i < count; ++i) {
            auto tile = test::freshTile();
            // Ids are i + 1 plus 10 per section already added: 1, 2, 3 in the first section, then
            // 11, 12.
            tile->id = static_cast<std::uint32_t>(i + 1 + 10 * screen->sections.size());
            tile->stats.dropped = 7;
            section->tiles.push_back(tile);
        }
        screen->sections.push_back(section);
    }
    {
        // ScreenList is changed while holding the exclusive side of screenListLock.
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        ScreenList.push_back(screen);
    }

    {
        CloudLink link;
        useCloudCommands(link);
        ASSERT_EQ(link.connect(), 0);
        auto watcher = broker.watch("staging/client/abc/in");
        ASSERT_TRUE(watcher);
        HealthMonitor monitor;
        monitor.setHooks(test::cloudMonitorHooks(link));

        const auto feed = monitor.subscribeStatFeed("abc", "wall-screen", "vsyncDrops", 300);
        ASSERT_EQ(link.subscribeClient(feed), 0);
        EXPECT_TRUE(watcher->waitForLine("staging/client/abc/in {\"command\":\"statUpdate\"", 30));
        // The monitor's threads are stopped before the received lines are checked.
        monitor.stopThreads();
        int reports = 0;
        for (const std::string& line : watcher->lines()) {
            rapidjson::Document doc;
            // Each watched line is the topic, a space, then the payload; only the payload is
            // parsed, and lines without "values" are skipped.
            doc.Parse(line.c_str() + line.find(' ') + 1);
            if (!doc.IsObject() || !doc.HasMember("values"))
                continue;
            ++reports;
            EXPECT_STREQ(doc["stat"].GetString(), "vsyncDrops");
            // One value per tile, 3 + 2 = 5; each value is an object with one member holding that
            // tile's count, 7.
            ASSERT_EQ(doc["values"].Size(), 5u);
            const auto& first = doc["values"][0];
            ASSERT_EQ(first.MemberCount(), 1u);
            EXPECT_EQ(first.MemberBegin()->value.GetInt(), 7);
        }
        EXPECT_GT(reports, 0);
        link.stop();
    }
    test::setCloudSettings("feed wall", 1, false);
}
