// A whole number of `target`, typed or stepped.
import QtQuick 2.15

TavSpinBox {
    property QtObject target
    property string setting
    objectName: setting
    value: target ? target[setting] : 0
    onValueModified: if (target) target[setting] = value
}
