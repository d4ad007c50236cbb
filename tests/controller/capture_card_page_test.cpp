// The inputs page's capture-card settings in the real controller with two simulated cards, on
// the offscreen platform: the card's inputs and display modes are offered, and each control
// changes its setting and follows it.
#include "tests/support/controller_process.h"
#include "tests/support/qml_find.h"

#include <gtest/gtest.h>

#include <string>

using namespace tavrel::test;

namespace {

// The inputs page; once the card is there, each choice is made as an operator makes it (the
// control's signal), then the setting is changed from outside, and both are printed.
const std::string kCardPage = R"(
import QtQuick 2.15
import "qrc:/qml"

Rectangle {
    color: theme.deepBlueColor
    InputsPage { id: page; anchors.fill: parent }
)" + std::string(kQmlFindFunction) + R"(
    Timer {
        interval: 250; repeat: true; running: true
        onTriggered: {
            if (!inputs.captureAvailable || inputs.formatList.length < 3)
                return
            running = false
            console.log("card inputs: " + inputs.inputList.join("|") + "; enabled: "
                        + find(page, "captureFormat").enabled)
            var lines = []
            var combos = [["captureInput", 1, 2], ["captureResize", 1, 0], ["deinterlacedMethod", 2, 3]]
            for (var i = 0; i < combos.length; ++i) {
                var c = combos[i]
                var combo = find(page, c[0])
                combo.activated(c[1])
                var stored = inputs[c[0]]
                inputs[c[0]] = c[2]
                lines.push(c[0] + " " + stored + " " + combo.currentIndex)
            }
            // The card may hold the mode it detects on its input: the box shows the mode held.
            // The card's thread may change it at any time, and the box hears of that queued: it
            // must agree with the setting once the queue has run.
            var modes = find(page, "captureFormat")
            modes.activated(2)
            inputs.captureFormat = 1
            modesCheck.count = modes.count === inputs.formatList.length
            var flags = ["useCapture", "previewWindow", "useScreenOffsets"]
            for (var j = 0; j < flags.length; ++j) {
                var flag = find(page, flags[j])
                var was = inputs[flags[j]]
                flag.checked = !flag.checked
                flag.toggled()
                lines.push(flags[j] + " " + (inputs[flags[j]] != was))
            }
            modesCheck.lines = lines
            modesCheck.running = true
        }
    }
    Timer {
        id: modesCheck
        property var lines: []
        property bool count: false
        property int tries: 0
        interval: 100; repeat: true
        onTriggered: {
            var modes = find(page, "captureFormat")
            var agree = inputs.captureFormat === modes.currentIndex
            if (!agree && ++tries < 100)
                return
            running = false
            var all = lines.slice(0, 3)
            all.push("captureFormat " + count + " " + agree)
            console.log("card check: " + all.concat(lines.slice(3)).join(", "))
        }
    }
}
)";

} // namespace

TEST(CaptureCardPage, OffersTheCardsInputsAndModesAndSetsThem)
{
    // Logging is on and the adapter list is empty. The page itself is the QML above, which prints
    // what it finds.
    ControllerOptions options;
    options.page = kCardPage;
    // Two simulated cards are asked for through the environment. The page waits until capture is
    // available and at least three formats are listed before it acts.
    options.environment = {{"TAVREL_SIMULATED_CARDS", "2"}};
    options.settings = "{\n\"version\": 67093,\n\"global\": {\"useLogging\": true},\n\"adapters\": []\n}\n";
    ControllerProcess tavrel(options);
    ASSERT_TRUE(tavrel.start()) << tavrel.failure();
    // The first line is printed once the card is ready. It lists the card's three inputs and shows
    // that the format box is enabled.
    EXPECT_TRUE(tavrel.waitForOutput("card inputs: SDI|HDMI|Composite; enabled: true", 90)) << tavrel.output();
    // Each combo entry is read as name, then the setting after activated(first index), then the
    // box's index after the setting was changed from outside. For example, captureInput is
    // activated at 1, stores 1, is set to 2, and the box shows 2. "captureFormat true true" means
    // the box offers as many modes as formatList and agrees with the setting once the queue has
    // run. Each flag's true means toggling its box changed its setting.
    EXPECT_TRUE(tavrel.waitForOutput("card check: captureInput 1 2, captureResize 1 0, deinterlacedMethod 2 3, "
                                     "captureFormat true true, useCapture true, previewWindow true, "
                                     "useScreenOffsets true",
                                     60))
        << tavrel.output();
    // The controller must exit with 0 after the page's checks.
    EXPECT_EQ(tavrel.stop(), 0) << tavrel.output();
}
