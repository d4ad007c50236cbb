import QtQuick 2.15
import QtQuick.Controls 2.15

Slider {
    id: control
    implicitHeight: dpi.paletteSize
    background: Rectangle {
        x: control.leftPadding
        y: control.topPadding + control.availableHeight / 2 - height / 2
        width: control.availableWidth
        height: 4
        radius: 2
        color: theme.shade2Color
        Rectangle {
            width: control.visualPosition * parent.width
            height: parent.height
            radius: 2
            color: theme.tavOrange
        }
    }
    handle: TavSliderHandle {
        x: control.leftPadding + control.visualPosition * (control.availableWidth - width)
        y: control.topPadding + control.availableHeight / 2 - height / 2
        pressed: control.pressed
    }
}
