// The console: every log line the program shows, newest at the bottom, and the input line for
// script commands with its history (Up, Down) and completion from it (Tab). The lines' colours
// are made for a dark page: in the light theme each row's lightness is mirrored, and every text
// kept readable on its row.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "Util.js" as Util

Rectangle {
    id: page
    objectName: "consolePage"
    color: theme.deepColor
    readonly property bool light: global.theme === 1

    // The input line has the keyboard whenever the page shows, so a first click or key lands there.
    onVisibleChanged: if (visible) input.forceActiveFocus()
    Component.onCompleted: if (visible) input.forceActiveFocus()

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
            // Follow new lines while the view is at the end; a line taller than the estimate
            // made for it moves the end, so it is followed once the line is laid out.
            property bool following: true
            function toEnd() {
                if (following)
                    positionViewAtEnd()
            }
            onMovementStarted: following = false
            onMovementEnded: following = atYEnd
            onCountChanged: Qt.callLater(toEnd)
            onContentHeightChanged: Qt.callLater(toEnd)
            onHeightChanged: Qt.callLater(toEnd)

            delegate: Rectangle {
                width: lines.width
                height: text.implicitHeight + 2
                color: page.light ? Util.mirrored(modelData.background) : modelData.background
                Text {
                    id: text
                    x: 4
                    width: parent.width - 8
                    text: modelData.line
                    color: Util.readable(page.light ? Util.mirrored(modelData.color) : modelData.color, parent.color)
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
                Qt.callLater(lines.toEnd)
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
