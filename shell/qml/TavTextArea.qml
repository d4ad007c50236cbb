// A text of several lines in the pages' size and colours.
import QtQuick 2.15
import QtQuick.Controls 2.15

TextArea {
    id: control
    font.family: "Lato"
    font.pixelSize: dpi.fontSizeTextInput
    color: enabled ? theme.textLightColor : theme.textDisabledColor
    selectionColor: theme.tavOrange
    selectedTextColor: theme.captionColor
    placeholderTextColor: theme.textMediumColor
    padding: dpi.spacing
    selectByMouse: true
    background: Rectangle {
        radius: 2
        color: theme.deepColor
        border.color: control.activeFocus ? theme.tavOrange : theme.shade2Color
    }
}
