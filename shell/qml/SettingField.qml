// A text of `target`; a number when `decimals` is 0 or more. After an edit the field shows what
// was stored, which may be the value brought into range.
import QtQuick 2.15
import QtQuick.Layouts 1.15

TavTextField {
    id: field
    property QtObject target
    property string setting
    property int decimals: -1
    property real lowest: -1e9
    property real highest: 1e9
    objectName: setting
    Layout.preferredWidth: decimals < 0 ? dpi.paletteSize * 9 : dpi.paletteSize * 3
    validator: decimals < 0 ? null : numbers
    function stored() {
        if (!target)
            return ""
        return decimals < 0 ? target[setting] : Number(target[setting]).toFixed(decimals)
    }
    text: stored()
    onEditingFinished: {
        if (target)
            target[setting] = decimals < 0 ? text : parseFloat(text)
        text = Qt.binding(stored)
    }
    DoubleValidator {
        id: numbers
        bottom: field.lowest
        top: field.highest
        decimals: Math.max(field.decimals, 0)
        notation: DoubleValidator.StandardNotation
    }
}
