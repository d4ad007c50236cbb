#pragma once
// A page for the real program: the screen wizard's steps make one screen of `width` x `height`
// tiles on the given input kind (0 Display, 3 Window), from `corners` (the strands' corner tiles
// as createScreen takes them, e.g. "Aa1", "Aa3", "Aa1", "Aa3"), then the main button is pressed
// once the screen's enumeration is reported. While the first enumeration's engine still holds the
// screens, the screen is asked for again a little later.

#include <string>

namespace tavrel::test {

inline std::string screenPage(int inputKind, int width, int height, const std::string& corners)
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
        createWall()
    }
    function createWall() {
        const made = global.createScreen("Wall", "wall-1", )" +
           std::to_string(width) + ", " + std::to_string(height) + ", [" + corners + R"(])
        console.log("create: " + made)
        if (made === -2) {
            retry.start() // the enumeration's engine still holds the screens
            return
        }
        screenModel.get(0).input = )" +
           std::to_string(inputKind) + R"(
        phase = 1
        global.enumerate()
    }
    Timer { id: retry; interval: 250; onTriggered: root.createWall() }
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

// Both strands of a wall of two strands of three tiles.
inline std::string oneScreenPage(int inputKind)
{
    return screenPage(inputKind, 3, 2, R"("Aa1", "Aa3", "Aa1", "Aa3", "Ab1", "Ab3", "Ab1", "Ab3")");
}

} // namespace tavrel::test
