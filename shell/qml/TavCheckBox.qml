import QtQuick 2.15
import QtQuick.Controls 2.15

CheckBox {
    id: control
    font.family: "Lato"
    font.pixelSize: dpi.fontSizeLabel
    padding: dpi.spacing * 0.4
    spacing: dpi.spacing * 0.6
    indicator: TavCheckIndicator {
        x: control.leftPadding
        anchors.verticalCenter: parent.verticalCenter
        checked: control.checked
        down: control.down
    }
    contentItem: Text {
        leftPadding: control.indicator.width + control.spacing
        text: control.text
        font: control.font
        color: control.enabled ? theme.textLightColor : theme.textDisabledColor
        verticalAlignment: Text.AlignVCenter
    }
}
