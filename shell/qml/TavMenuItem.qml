import QtQuick 2.15
import QtQuick.Controls 2.15

MenuItem {
    id: control
    implicitHeight: dpi.paletteSize * 0.8
    contentItem: Text {
        leftPadding: dpi.spacing
        text: control.text
        font: control.font
        color: control.enabled ? theme.textLightColor : theme.textDisabledColor
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle { color: control.highlighted ? theme.highliteColor : "transparent" }
}
