// The console: every log line the program shows, newest at the bottom, and the input line for
// script commands with its history (Up, Down) and completion from it (Tab).
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

Rectangle {
    id: page
    objectName: "consolePage"
    color: theme.deepColor

    Connections {
        target: global
        function onConsoleText(console_text) { input.text = console_text }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 4
        spacing: dpi.spacing

        ListView {
            id: lines
            objectName: "consoleList"
            Layout.fillWidth: true
            Layout.fillHeight: true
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
                    font.pixelSize: dpi.fontSizeConsole
                    font.bold: modelData.bold
                    font.italic: modelData.italic
                    wrapMode: Text.WrapAnywhere
                }
            }
        }

        TavTextField {
            id: input
            objectName: "consoleInput"
            Layout.fillWidth: true
            Layout.margins: outerXPadding
            font.family: "DejaVu Sans Mono"
            font.pixelSize: dpi.fontSizeConsole
            placeholderText: "Lua"
            onAccepted: {
                global.consoleLine(text)
                text = ""
                lines.following = true
            }
            Keys.onUpPressed: global.consoleUp(text)
            Keys.onDownPressed: global.consoleDown(text)
            Keys.onTabPressed: function (event) {
                event.accepted = true
                global.consoleTab(text)
            }
            Keys.onEscapePressed: global.consoleEscape()
        }
    }
}
