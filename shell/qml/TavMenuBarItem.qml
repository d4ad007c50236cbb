import QtQuick 2.15
import QtQuick.Controls 2.15

MenuBarItem {
    id: control
    contentItem: Text {
        text: control.text
        font: control.font
        color: theme.textLightColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle { color: control.highlighted ? theme.highliteColor : "transparent" }
}
