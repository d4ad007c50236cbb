import QtQuick 2.15

Rectangle {
    property bool checked: false
    property bool down: false
    implicitWidth: dpi.paletteSize * 0.5
    implicitHeight: implicitWidth
    radius: 2
    color: down ? theme.shade3Color : theme.fillColor
    border.color: checked ? theme.tavOrange : theme.textMediumColor
    Rectangle {
        anchors.fill: parent
        anchors.margins: parent.width * 0.25
        color: theme.tavOrange
        visible: parent.checked
    }
}
