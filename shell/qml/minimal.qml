// The reduced page of the applet and media-player modes.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15

Item {
    id: root
    width: 640
    height: 480
    Material.theme: Material.Dark

    function showSnack(text, colour, textColour) {}

    // The interface scale steps by one within 0..5.
    Shortcut { sequence: "Ctrl++"; onActivated: global.dpi = Math.min(5, global.dpi + 1) }
    Shortcut { sequence: "Ctrl+-"; onActivated: global.dpi = Math.max(0, global.dpi - 1) }

    Rectangle {
        anchors.fill: parent
        color: theme.deepBlueColor
    }
    Column {
        anchors.centerIn: parent
        spacing: 16
        TavText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Tavrel"
            font.pixelSize: dpi.fontSizeTitle
            color: theme.textMediumColor
        }
        // Brings the renderer window (the applet or the media player) to the front.
        TavButton {
            objectName: "appButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Applet"
            visible: global.showAppButton
            onClicked: global.showApp()
        }
    }
}
