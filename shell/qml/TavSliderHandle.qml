import QtQuick 2.15

Rectangle {
    property bool pressed: false
    implicitWidth: dpi.paletteSize * 0.4
    implicitHeight: implicitWidth
    radius: width / 2
    color: pressed ? theme.tavOrange : theme.captionColor
    border.color: theme.tavOrange
}
