import QtQuick 2.15
import QtQuick.Controls 2.15

TabButton {
    id: control
    font.family: "Lato"
    font.pixelSize: dpi.fontSizeMedium
    implicitHeight: dpi.paletteSize
    contentItem: Text {
        text: control.text
        font: control.font
        color: control.checked ? theme.captionColor : theme.textMediumColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        color: control.checked ? theme.fillColor : "transparent"
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 2
            color: control.checked ? theme.tavOrange : "transparent"
        }
    }
}
