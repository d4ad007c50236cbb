// A label, a slider and an edit field in one row, all showing one value.
import QtQuick 2.15
import QtQuick.Layouts 1.15

RowLayout {
    id: control
    property alias text: label.text
    property real value: 0.5
    property real from: 0
    property real to: 1
    property real stepSize: 0
    property int fixed: 2       // decimals shown
    property int rounding: 4    // decimals kept
    property string suffix: "%"
    // The slider moves by the square root of the value.
    property bool nonLinear: false
    property var valueToString: function (v) { return (v * 100).toFixed(fixed) + suffix }
    property var toValue: function (text) { return parseFloat(text) / 100 }
    // The user moved the slider or finished an edit (not emitted when `value` is set from outside).
    signal edited()

    spacing: dpi.spacing

    function setValue(v) {
        if (isNaN(v))
            return
        var p = Math.pow(10, rounding)
        value = Math.min(to, Math.max(from, Math.round(v * p) / p))
        edited()
    }

    TavText { id: label; Layout.preferredWidth: dpi.paletteSize * 3 }
    TavSlider {
        id: slider
        objectName: "editSliderSlider"
        Layout.fillWidth: true
        from: control.nonLinear ? Math.sqrt(Math.max(control.from, 0)) : control.from
        to: control.nonLinear ? Math.sqrt(Math.max(control.to, 0)) : control.to
        stepSize: control.stepSize
        value: control.nonLinear ? Math.sqrt(Math.max(control.value, 0)) : control.value
        onMoved: control.setValue(control.nonLinear ? value * value : value)
    }
    // The longest value shown, for the field's width.
    TextMetrics {
        id: longest
        font: field.font
        text: {
            var low = control.valueToString(control.from)
            var high = control.valueToString(control.to)
            return low.length > high.length ? low : high
        }
    }
    TavTextField {
        id: field
        objectName: "editSliderField"
        Layout.preferredWidth: Math.max(dpi.paletteSize * 2, longest.width + leftPadding + rightPadding + dpi.spacing)
        horizontalAlignment: TextInput.AlignRight
        text: control.valueToString(control.value)
        // Put back the shown value (and the binding that follows it), so that later changes of
        // `value` from outside still show after an edit or a cancel.
        function showValue() { text = Qt.binding(function () { return control.valueToString(control.value) }) }
        onEditingFinished: {
            control.setValue(control.toValue(text))
            showValue()
        }
        Keys.onEscapePressed: {
            showValue()
            focus = false
        }
    }
}
