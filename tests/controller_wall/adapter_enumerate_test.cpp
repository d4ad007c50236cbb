// An adapter page's enumerate on the real program: with no adapter set up in the settings
// nothing is enumerated at start; the page switches the wall's adapter on and enumerates it
// alone, and the adapter's facade reports the wall's tiles.
#include "tests/support/controller_process.h"
#include "tests/support/tile_wall.h"

#include <gtest/gtest.h>

using namespace tavrel;
using namespace tavrel::test;

namespace {

const char* const kEnumeratingPage = R"(
import QtQuick 2.15
Item {
    property var adapter: adapterModel.count > 0 ? adapterModel.get(0) : null
    Connections {
        target: adapter
        function onTilesChanged(tiles) { console.log("adapter tiles: " + tiles) }
    }
    Timer {
        interval: 2000; running: true
        onTriggered: {
            console.log("enumerating " + adapter.name + " at " + adapter.ip)
            adapter.autoEnumerate = true
            adapter.enumerate()
        }
    }
}
)";

} // namespace

TEST(ControllerOnTheWall, AnAdapterEnumeratesAloneFromItsFacade)
{
    TAV_REQUIRE_WALL(wall);
    ControllerOptions options;
    options.page = kEnumeratingPage;
    options.settings = "{\n\"version\": 67093,\n\"global\": {\"useLogging\": true},\n\"adapters\": []\n}\n";
    ControllerProcess tavrel(options);
    ASSERT_TRUE(tavrel.start()) << tavrel.failure();
    const std::string expected = "adapter tiles: " + std::to_string(wall->tiles().size());
    EXPECT_TRUE(tavrel.waitForOutput(expected, 120)) << tavrel.output() << tavrel.log();
    EXPECT_EQ(tavrel.stop(), 0) << tavrel.output();
}
