// A choice of texts whose index is one number of `target`; with `values`, the number each text
// stands for.
import QtQuick 2.15
import QtQuick.Layouts 1.15

CompactCombo {
    property QtObject target
    property string setting
    property var values: null
    objectName: setting
    Layout.preferredWidth: dpi.paletteSize * 5
    currentIndex: target ? (values ? values.indexOf(target[setting]) : target[setting]) : -1
    onActivated: if (target) target[setting] = values ? values[index] : index
}
