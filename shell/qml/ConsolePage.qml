// The console: every log line the program shows, newest at the bottom.
import QtQuick 2.15
import QtQuick.Controls 2.15

Rectangle {
    color: "#0f0f0f"

    ListView {
        id: lines
        objectName: "consoleList"
        anchors.fill: parent
        anchors.margins: 4
        clip: true
        model: consoleModel
        ScrollBar.vertical: ScrollBar {}
        // Follow new lines while the view is at the end.
        property bool following: true
        onMovementEnded: following = atYEnd
        onCountChanged: if (following) positionViewAtEnd()

        delegate: Rectangle {
            width: lines.width
            height: text.implicitHeight + 2
            color: modelData.background
            Text {
                id: text
                x: 4
                width: parent.width - 8
                text: modelData.line
                color: modelData.color
                font.family: "DejaVu Sans Mono"
                font.pixelSize: 12
                font.bold: modelData.bold
                font.italic: modelData.italic
                wrapMode: Text.WrapAnywhere
            }
        }
    }
}
