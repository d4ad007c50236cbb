import QtQuick 2.15
import QtQuick.Controls 2.15

ToolTip {
    id: control
    delay: 1000
    timeout: 5000
    font.family: "Lato"
    font.pixelSize: dpi.fontSizeSmall
    contentItem: Text {
        text: control.text
        font: control.font
        color: theme.textLightColor
        textFormat: Text.AutoText
    }
    background: Rectangle { color: theme.menuColor; border.color: theme.shade2Color; radius: 2 }
}
