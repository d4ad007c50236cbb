import QtQuick 2.15
import QtQuick.Controls 2.15

TextField {
    id: control
    property color borderColor: activeFocus ? theme.tavOrange : theme.shade2Color
    property color fillColor: theme.deepColor
    property real outerXPadding: 4
    property real outerYPadding: 2
    font.family: "Lato"
    font.pixelSize: dpi.fontSizeTextInput
    color: enabled ? theme.textLightColor : theme.textDisabledColor
    selectionColor: theme.tavOrange
    selectedTextColor: theme.captionColor
    placeholderTextColor: theme.textMediumColor
    implicitHeight: dpi.paletteSize
    // The text in the middle of its frame, clear of the frame's edges.
    topPadding: 0
    bottomPadding: 0
    leftPadding: dpi.spacing * 0.6
    rightPadding: dpi.spacing * 0.6
    verticalAlignment: TextInput.AlignVCenter
    background: Rectangle {
        x: -control.outerXPadding
        y: -control.outerYPadding
        width: control.width + 2 * control.outerXPadding
        height: control.height + 2 * control.outerYPadding
        radius: 2
        color: control.fillColor
        border.color: control.borderColor
    }
}
