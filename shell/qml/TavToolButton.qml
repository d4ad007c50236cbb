import QtQuick 2.15
import QtQuick.Controls 2.15
import "Util.js" as Util

ToolButton {
    id: control
    // Square buttons are as wide as they are high.
    property bool square: false
    font.family: "Lato"
    font.pixelSize: dpi.fontSizeToolButton
    implicitHeight: dpi.paletteSize
    implicitWidth: square ? dpi.paletteSize : Math.max(dpi.paletteSize, contentItem.implicitWidth + 2 * dpi.spacing)
    contentItem: Text {
        text: control.text
        font: control.font
        color: !control.enabled ? theme.textDisabledColor
             : control.checked ? Util.inkOn(theme.tavOrange) : theme.textLightColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        color: control.down ? theme.shade3Color : control.checked ? theme.tavOrange
             : control.hovered ? theme.highliteColor : "transparent"
    }
}
