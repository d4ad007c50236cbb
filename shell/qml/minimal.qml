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

    Rectangle {
        anchors.fill: parent
        color: "#1b1d21"
    }
    Label {
        anchors.centerIn: parent
        text: "Tavrel"
        font.pixelSize: 24
        color: "#aaaaaa"
    }
}
