// A compact combo box of palette height.
import QtQuick 2.15
import QtQuick.Controls 2.15

ComboBox {
    id: control
    implicitHeight: dpi.paletteSize
    font.family: "Lato"
    font.pixelSize: dpi.fontSizeMedium
    wheelEnabled: true
    contentItem: Text {
        leftPadding: dpi.spacing
        text: control.displayText
        font: control.font
        color: control.enabled ? theme.textLightColor : theme.textDisabledColor
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        color: theme.comboColor
        radius: 2
        border.color: control.activeFocus ? theme.tavOrange : "transparent"
    }
}
