// The connected controller's console: what it prints, and Lua typed for it.
import QtQuick 2.15
import QtQuick.Controls 2.15
import "Util.js" as Util

Page {
    id: page
    objectName: "consolePage"
    title: "Console"
    background: Rectangle { color: "#141518" }

    onVisibleChanged: if (visible) command.forceActiveFocus()
    Component.onCompleted: if (visible) command.forceActiveFocus()

    Connections {
        target: global
        function onConsoleText(console_text) { command.text = console_text }
    }

    // The header is drawn in the theme's menu colour (the page's own in the dark theme), so that
    // its caption, buttons and fields read in both themes over the page's dark lines.
    header: Item {
        implicitHeight: caption.height + bar.height + 4
        Rectangle {
            anchors.fill: parent
            color: theme.menuColor
        }
        TavCaption {
            id: caption
            width: parent.width
            text: "Console"
        }
        Row {
            anchors.right: parent.right
            anchors.rightMargin: 10
            height: caption.height
            TavToolButton {
                objectName: "consoleMenuButton"
                square: true
                text: "\u25be"
                onClicked: commands.open()
                TavMenu {
                    id: commands
                    y: parent.height
                    TavMenuItem { text: "Start"; onTriggered: global.consoleLine("start()") }
                    TavMenuItem { text: "Stop"; onTriggered: global.consoleLine("stop()") }
                    TavMenuItem { text: "Enumerate"; onTriggered: global.consoleLine("enumerate()") }
                    TavMenuSeparator {}
                    TavMenuItem { text: "Adapters"; onTriggered: global.consoleLine("adapters()") }
                    TavMenuItem { text: "Sections"; onTriggered: global.consoleLine("sections()") }
                    TavMenuItem { text: "Screens"; onTriggered: global.consoleLine("screens()") }
                    TavMenuItem { text: "Tiles"; onTriggered: global.consoleLine("tiles()") }
                    TavMenuSeparator {}
                    TavMenuItem { text: "File" }
                }
            }
            TavToolButton {
                square: true
                font.family: "Material Icons"
                font.pixelSize: dpi.fontSizeHeading
                text: "\ue0b8"
                onClicked: global.consoleLine("!")
                TavToolTip { visible: parent.hovered; text: "Clear All" }
            }
            TavToolButton {
                square: true
                font.family: "Material Icons"
                font.pixelSize: dpi.fontSizeHeading
                text: "\ue6e1"
                onClicked: global.consoleLine("?")
                TavToolTip { visible: parent.hovered; text: "Stats" }
            }
        }
        Row {
            id: bar
            y: caption.height
            x: 10
            height: command.height + 2 * command.outerYPadding
            spacing: 10 + command.outerXPadding
            TavTextField {
                id: command
                objectName: "consoleCommand"
                y: outerYPadding
                width: page.width * 0.7 - 40
                height: implicitHeight
                font.family: "Consolas"
                font.pixelSize: dpi.fontSizeTextInput
                placeholderText: "  > Script Console : type help()"
                onAccepted: {
                    global.consoleLine(text)
                    text = ""
                    lines.follow()
                }
                Keys.onUpPressed: global.consoleUp(text)
                Keys.onDownPressed: global.consoleDown(text)
                Keys.onTabPressed: function (event) {
                    event.accepted = true
                    global.consoleTab(text)
                }
                Keys.onPressed: function (event) {
                    if (event.key === Qt.Key_Home) {
                        lines.following = false
                        lines.positionViewAtBeginning()
                        event.accepted = true
                    } else if (event.key === Qt.Key_End) {
                        lines.follow()
                        event.accepted = true
                    } else if (event.key === Qt.Key_PageUp) {
                        lines.scrollBy(-lines.height * 1.2)
                        event.accepted = true
                    } else if (event.key === Qt.Key_PageDown) {
                        lines.scrollBy(lines.height * 1.2)
                        event.accepted = true
                    } else if (event.key === Qt.Key_Escape && text.length > 0) {
                        text = ""
                        global.consoleEscape()
                        event.accepted = true
                    }
                }
            }
            TavTextField {
                id: filter
                objectName: "consoleFilter"
                y: outerYPadding
                width: page.width * 0.3 - 10
                height: implicitHeight
                placeholderText: "\u2315 Filter"
            }
        }
    }

    ListView {
        id: lines
        objectName: "consoleLines"
        anchors.fill: parent
        clip: true
        model: consoleModel
        ScrollBar.vertical: ScrollBar {}
        // Follows the newest line until the user moves the list away from the end.
        property bool following: true
        function follow() {
            following = true
            positionViewAtEnd()
        }
        function scrollBy(pixels) {
            var top = originY
            var bottom = Math.max(originY, originY + contentHeight - height)
            contentY = Math.min(bottom, Math.max(top, contentY + pixels))
            following = atYEnd
        }
        onMovementStarted: following = false
        onMovementEnded: following = atYEnd
        onCountChanged: if (following) positionViewAtEnd()
        onHeightChanged: if (following) positionViewAtEnd()

        delegate: Rectangle {
            width: lines.width
            height: lineText.implicitHeight + 2
            color: modelData.background
            Text {
                id: lineText
                x: 4
                width: parent.width - 8
                text: modelData.line
                textFormat: Text.PlainText
                // The level's colour, lightened where it would not read on its row.
                color: Util.readable(modelData.color, modelData.background)
                font.family: "Consolas"
                font.pixelSize: dpi.fontSizeConsole
                font.bold: modelData.bold
                font.italic: modelData.italic
                wrapMode: Text.WrapAnywhere
            }
        }
    }

    Pane {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: dpi.padding
        visible: !lines.following
        padding: dpi.padding / 2
        background: Rectangle { color: theme.menuColor; radius: 4; border.color: theme.shade2Color }
        Row {
            spacing: dpi.padding / 2
            Text {
                text: "\ue5db"
                font.family: "Material Icons"
                font.pixelSize: dpi.fontSizeMedium
                color: theme.textLightColor
            }
            TavText { text: "Scroll To Bottom" }
        }
        MouseArea {
            anchors.fill: parent
            onClicked: lines.follow()
        }
    }
}
