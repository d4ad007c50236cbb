#pragma once
// A page for the real program on a wall of two strands of three tiles: the screen wizard's steps
// make one screen of both strands on the given input kind (0 Display, 3 Window), then the main
// button is pressed once the screen's enumeration is reported.

#include <string>

namespace tavrel::test {

inline std::string oneScreenPage(int inputKind)
{
    return R"(
import QtQuick 2.15
Item {
    id: root
    width: 800
    height: 600
    signal mainButtonClicked()
    property color mainButtonColor: "darkgreen"
    property int phase: 0
    function showSnack(text, colour, textColour) {}
    function makeScreen() {
        global.lock()
        global.pushScreens()
        global.clearPatterns()
        global.unlock()
        global.discardScreens()
        console.log("create: " + global.createScreen("Wall", "wall-1", 3, 2,
                    ["Aa1", "Aa3", "Aa1", "Aa3", "Ab1", "Ab3", "Ab1", "Ab3"]))
        screenModel.get(0).input = )" +
           std::to_string(inputKind) + R"(
        phase = 1
        global.enumerate()
    }
    Connections {
        target: global
        function onTileCountChanged() {
            if (phase === 0 && global.tileCount > 0)
                Qt.callLater(root.makeScreen)
            else if (phase === 1) {
                phase = 2
                press.start()
            }
        }
    }
    Timer { id: press; interval: 1000; onTriggered: root.mainButtonClicked() }
}
)";
}

} // namespace tavrel::test
