// A centred title row.
import QtQuick 2.15

Item {
    property alias text: label.text
    property alias color: label.color
    implicitHeight: dpi.paletteSize
    implicitWidth: label.implicitWidth + 2 * dpi.padding
    Behavior on implicitHeight { NumberAnimation { duration: 500; easing.type: Easing.InOutQuad } }
    Text {
        id: label
        anchors.centerIn: parent
        font.family: "Lato"
        font.pixelSize: dpi.fontSizeTitle
        color: theme.captionColor
    }
}
