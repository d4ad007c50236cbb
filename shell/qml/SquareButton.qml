// A square button of palette size with a symbol.
import QtQuick 2.15
import QtQuick.Controls 2.15

Button {
    id: control
    property color textColor: theme.textLightColor
    property color color: theme.menuColor
    property color checkedColor: "#ff0000"
    property color hoveredColor: Qt.lighter(color, 1.5)
    property color pressedColor: Qt.darker(color, 1.5)
    implicitWidth: dpi.paletteSize
    implicitHeight: dpi.paletteSize
    font.family: "Segoe UI Symbol"
    font.pixelSize: dpi.fontSizeControl
    contentItem: Text {
        text: control.text
        font: control.font
        color: control.textColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        color: control.down ? control.pressedColor : control.checked ? control.checkedColor
             : control.hovered ? control.hoveredColor : control.color
    }
}
