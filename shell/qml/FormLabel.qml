// The name of a setting in the left column of a form; `of` names the control it belongs to, so
// that a label can be found beside its control.
import QtQuick 2.15
import QtQuick.Layouts 1.15

TavText {
    property string of
    objectName: of.length > 0 ? of + "Label" : ""
    Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
}
