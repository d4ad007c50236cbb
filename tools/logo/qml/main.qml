import QtQuick 2.15
import QtQuick.Window 2.15

Window {
    visible: true
    flags: Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    x: windowX
    y: windowY
    width: windowWidth
    height: windowHeight
    color: "#33000000"

    Row {
        spacing: 0
        Repeater {
            model: images
            Image {
                source: modelData
            }
        }
    }
}
