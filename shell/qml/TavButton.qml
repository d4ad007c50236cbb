import QtQuick 2.15
import QtQuick.Controls 2.15
import "Util.js" as Util

Button {
    id: control
    font.family: "Lato"
    font.pixelSize: dpi.fontSizeMedium
    implicitHeight: dpi.paletteSize
    leftPadding: dpi.padding
    rightPadding: dpi.padding
    contentItem: Text {
        text: control.text
        font: control.font
        // On the accent colour the text is white or black, whichever reads.
        color: !control.enabled ? theme.textDisabledColor
             : control.checked || control.highlighted ? Util.inkOn(theme.tavOrange) : theme.textLightColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: 2
        color: control.down ? theme.shade3Color : control.checked || control.highlighted ? theme.tavOrange
             : control.hovered ? theme.highliteColor : theme.fillColor
        border.color: control.activeFocus ? theme.tavOrange : theme.shade2Color
    }
}
