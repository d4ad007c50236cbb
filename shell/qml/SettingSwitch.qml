// A switch that shows and sets one flag of `target`.
import QtQuick 2.15

TavSwitch {
    property QtObject target
    property string setting
    objectName: setting
    checked: target ? target[setting] === true : false
    onToggled: if (target) target[setting] = checked
}
