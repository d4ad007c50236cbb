// A whole number, typed or stepped with − and +, in the pages' size and colours; as wide as its
// longest value needs.
import QtQuick 2.15
import QtQuick.Controls 2.15

SpinBox {
    id: control
    editable: true
    font.family: "Lato"
    font.pixelSize: dpi.fontSizeTextInput
    implicitHeight: dpi.paletteSize
    // As high as the fields, buttons and choices beside it look.
    topInset: dpi.paletteSize * 0.15
    bottomInset: dpi.paletteSize * 0.15
    topPadding: topInset
    bottomPadding: bottomInset
    implicitWidth: leftPadding + rightPadding + Math.max(longest.width, dpi.paletteSize * 0.5) + 2 * dpi.spacing
    leftPadding: down.indicator.width
    rightPadding: up.indicator.width

    TextMetrics {
        id: longest
        font: control.font
        text: {
            var low = control.textFromValue(control.from, control.locale)
            var high = control.textFromValue(control.to, control.locale)
            return low.length > high.length ? low : high
        }
    }

    validator: IntValidator {
        bottom: Math.min(control.from, control.to)
        top: Math.max(control.from, control.to)
    }

    contentItem: TextInput {
        text: control.displayText
        font: control.font
        color: control.enabled ? theme.textLightColor : theme.textDisabledColor
        selectionColor: theme.tavOrange
        selectedTextColor: theme.captionColor
        horizontalAlignment: Qt.AlignHCenter
        verticalAlignment: Qt.AlignVCenter
        readOnly: !control.editable
        validator: control.validator
        inputMethodHints: control.inputMethodHints
        selectByMouse: true
    }

    component Step: Rectangle {
        property string sign
        property bool pressed: false
        property bool hovered: false
        implicitWidth: dpi.paletteSize * 0.8
        implicitHeight: dpi.paletteSize * 0.7
        y: parent.topInset
        height: parent.height - parent.topInset - parent.bottomInset
        color: pressed ? theme.shade3Color : hovered ? theme.highliteColor : "transparent"
        Text {
            anchors.centerIn: parent
            text: parent.sign
            font.family: "Lato"
            font.pixelSize: dpi.fontSizeControl * 1.2
            color: parent.enabled ? theme.textLightColor : theme.textDisabledColor
        }
    }
    down.indicator: Step {
        x: 0
        sign: "\u2212"
        pressed: control.down.pressed
        hovered: control.down.hovered
    }
    up.indicator: Step {
        x: control.width - width
        sign: "+"
        pressed: control.up.pressed
        hovered: control.up.hovered
    }
    background: Rectangle {
        radius: 2
        color: theme.deepColor
        border.color: control.activeFocus ? theme.tavOrange : theme.shade2Color
    }
}
