// A whole number of `target`, typed or stepped.
import QtQuick 2.15
import QtQuick.Controls 2.15

SpinBox {
    property QtObject target
    property string setting
    objectName: setting
    editable: true
    font.family: "Lato"
    font.pixelSize: dpi.fontSizeTextInput
    value: target ? target[setting] : 0
    onValueModified: if (target) target[setting] = value
}
