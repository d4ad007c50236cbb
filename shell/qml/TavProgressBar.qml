import QtQuick 2.15
import QtQuick.Controls 2.15

ProgressBar {
    id: control
    implicitHeight: dpi.spacing
    background: Rectangle { radius: 2; color: theme.shade2Color }
    contentItem: Item {
        Rectangle {
            width: control.visualPosition * parent.width
            height: parent.height
            radius: 2
            color: theme.tavOrange
        }
    }
}
