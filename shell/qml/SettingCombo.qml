// A choice of texts whose index is one number of `target`.
import QtQuick 2.15
import QtQuick.Layouts 1.15

CompactCombo {
    property QtObject target
    property string setting
    objectName: setting
    Layout.preferredWidth: dpi.paletteSize * 5
    currentIndex: target ? target[setting] : -1
    onActivated: if (target) target[setting] = index
}
