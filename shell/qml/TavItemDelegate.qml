// A row of a list or of a choice's drop-down in the pages' size and colours: the row under the
// pointer or chosen (`highlighted`) is shaded, the current choice (`current`) carries a bar in
// the accent colour.
import QtQuick 2.15
import QtQuick.Controls 2.15

ItemDelegate {
    id: control
    property bool current: false
    font.family: "Lato"
    font.pixelSize: dpi.fontSizeMedium
    implicitHeight: Math.max(dpi.paletteSize * 0.8, contentItem.implicitHeight + dpi.spacing)
    leftPadding: dpi.spacing * 1.5
    rightPadding: dpi.spacing
    topPadding: 0
    bottomPadding: 0
    contentItem: Text {
        text: control.text
        font: control.font
        color: !control.enabled ? theme.textDisabledColor
             : control.highlighted || control.down ? theme.captionColor : theme.textLightColor
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        color: control.down ? theme.shade3Color : control.highlighted ? theme.shade2Color
             : control.hovered ? theme.highliteColor : "transparent"
        Rectangle {
            width: Math.max(2, dpi.spacing * 0.4)
            height: parent.height
            color: theme.tavOrange
            visible: control.current
        }
    }
}
