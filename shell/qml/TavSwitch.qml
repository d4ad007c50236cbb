import QtQuick 2.15
import QtQuick.Controls 2.15

Switch {
    id: control
    font.family: "Lato"
    font.pixelSize: dpi.fontSizeLabel
    indicator: Rectangle {
        implicitWidth: dpi.paletteSize
        implicitHeight: dpi.paletteSize * 0.5
        x: control.leftPadding
        anchors.verticalCenter: parent.verticalCenter
        radius: height / 2
        color: control.checked ? theme.tavOrange : theme.shade2Color
        border.color: theme.shade3Color
        Rectangle {
            width: parent.height
            height: parent.height
            radius: height / 2
            x: control.checked ? parent.width - width : 0
            color: theme.captionColor
            Behavior on x { NumberAnimation { duration: 100 } }
        }
    }
    contentItem: Text {
        leftPadding: control.indicator.width + control.spacing
        text: control.text
        font: control.font
        color: control.enabled ? theme.textLightColor : theme.textDisabledColor
        verticalAlignment: Text.AlignVCenter
    }
}
