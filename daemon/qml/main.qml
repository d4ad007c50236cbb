// The daemon's window and its tray icon: the window opens from the icon and hides again as soon
// as it loses the focus.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15
import Qt.labs.platform 1.1 as Platform
import Qt.labs.settings 1.1
import "Util.js" as Util

ApplicationWindow {
    id: window
    objectName: "daemonWindow"
    title: "Tavrel Daemon"
    width: 480
    height: 480
    minimumWidth: 480
    maximumWidth: 480
    minimumHeight: 480
    maximumHeight: 480
    color: "transparent"
    visible: false
    Material.theme: Material.Dark

    FontLoader {
        id: iconFont
        objectName: "iconFont"
        source: "qrc:///resources/MaterialIcons-Regular.ttf"
    }
    FontLoader {
        id: latoFont
        objectName: "latoFont"
        source: "qrc:///resources/Lato-Regular.ttf"
    }

    Settings {
        property alias x: window.x
        property alias y: window.y
    }

    function showWindow() {
        window.show()
        window.raise()
        window.requestActivate()
    }

    onActiveChanged: if (!active && visible) hide()
    onClosing: function (close) {
        close.accepted = false
        window.showMinimized()
    }

    Platform.SystemTrayIcon {
        id: tray
        objectName: "trayIcon"
        tooltip: "Tavrel Daemon"
        icon.source: shunt.taskbarTheme ? "qrc:/Resources/taskbar-icon-light-32x32.png"
                                        : "qrc:/Resources/taskbar-icon-dark-32x32.png"
        // After the icon: an icon without a picture is refused.
        visible: true
        onActivated: function (reason) {
            if (reason === Platform.SystemTrayIcon.Trigger)
                window.showWindow()
        }
        menu: Platform.Menu {
            Platform.MenuItem {
                text: "Status"
                onTriggered: tray.showMessage("Tavrel Daemon", shunt.status())
            }
            Platform.MenuItem {
                text: "Show"
                onTriggered: window.show()
            }
            Platform.MenuSeparator {}
            Platform.MenuItem {
                text: "Quit"
                onTriggered: Qt.quit()
            }
        }
    }

    Connections {
        target: shunt
        function onToast(message) { tray.showMessage("Tavrel Daemon", message) }
    }

    header: ToolBar {
        background: Rectangle { color: "#222222" }
        RowLayout {
            anchors.fill: parent
            ToolButton {
                text: "\u2630"
                font.pointSize: Qt.application.font.pointSize * 1.6
                onClicked: drawer.open()
            }
            Label {
                objectName: "pageTitle"
                Layout.fillWidth: true
                horizontalAlignment: Qt.AlignHCenter
                elide: Label.ElideRight
                text: stack.currentItem ? stack.currentItem.title : ""
            }
            Label {
                objectName: "stateMark"
                rightPadding: 12
                font.family: iconFont.name
                font.pointSize: Qt.application.font.pointSize * 1.6
                text: shunt.isAttached ? Util.playChar : Util.closeChar
                color: shunt.isAttached ? "#00ff00" : "#ff0000"
            }
        }
    }

    Drawer {
        id: drawer
        width: window.width / 3
        height: window.height
        Overlay.modal: Rectangle { color: "#88000000" }
        Column {
            anchors.fill: parent
            Repeater {
                model: [
                    { text: "Overview", page: "overview.ui.qml" },
                    { text: "Settings", page: "monitor.ui.qml" },
                    { text: "About", page: "qrc:/Resources/about.qml" }
                ]
                ItemDelegate {
                    width: parent.width
                    text: modelData.text
                    onClicked: {
                        stack.push(modelData.page)
                        drawer.close()
                    }
                }
            }
        }
    }

    StackView {
        id: stack
        objectName: "pages"
        anchors.fill: parent
        initialItem: "overview.ui.qml"
    }
}
