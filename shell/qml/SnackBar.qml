// A short notice at the bottom of the page that fades after a few seconds.
import QtQuick 2.15
import QtQuick.Controls 2.15

Rectangle {
    id: bar
    objectName: "snackBar"
    property alias text: label.text
    width: Math.min(label.implicitWidth + 48, 720)
    height: label.implicitHeight + 24
    radius: 6
    opacity: 0
    visible: opacity > 0

    function show(text, colour, textColour) {
        label.text = text
        bar.color = colour
        label.color = textColour
        bar.opacity = 1
        hide.restart()
    }

    Behavior on opacity { NumberAnimation { duration: 250 } }

    Label {
        id: label
        anchors.centerIn: parent
        width: Math.min(implicitWidth, 672)
        elide: Text.ElideRight
        font.family: "Lato"
        font.pixelSize: dpi.fontSizeMedium
    }

    Timer {
        id: hide
        interval: 4000
        onTriggered: bar.opacity = 0
    }
}
