// The wall at a glance: pause, blank, the global brightness, and one card per screen.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15

Page {
    id: page
    objectName: "homePage"
    readonly property bool running: global.engineMode === 3
    Material.theme: global.theme === 0 ? Material.Dark : Material.Light
    background: Rectangle { color: Qt.darker(page.running ? "#53902c" : "#bc1b1b", 2) }

    // In the light theme the controls stand on a light veil, through which the state colour shows.
    header: Rectangle {
        implicitHeight: headerRows.implicitHeight
        color: global.theme === 1 ? theme.light6Color : "transparent"
        ColumnLayout {
            id: headerRows
            width: parent.width
            spacing: 0
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: dpi.padding / 2
                spacing: dpi.padding / 2
                SquareButton {
                    objectName: "pauseButton"
                    visible: page.running
                    checkable: true
                    checked: global.paused
                    text: "\u23f8"
                    onToggled: global.paused = checked
                }
                SquareButton {
                    objectName: "blankButton"
                    visible: page.running
                    checkable: true
                    checked: global.blanked
                    font.family: "Material Icons"
                    text: "\ue002"
                    onToggled: global.blanked = checked
                }
                // What the controller's own window does behind this button and its menu is not
                // offered by the mirrors; they stay without action here.
                TavButton {
                    objectName: "mainButton"
                    text: page.running ? "Stop" : "Start"
                    onClicked: mainMenu.open()
                    TavMenu {
                        id: mainMenu
                        y: parent.height
                        TavMenuItem { text: "Enumerate" }
                        TavMenuItem { text: "Start"; enabled: global.engineMode === 0 }
                        TavMenuItem { text: "Stop"; enabled: page.running }
                    }
                }
                EditSlider {
                    id: brightness
                    objectName: "globalBrightness"
                    Layout.fillWidth: true
                    text: "Brightness"
                    stepSize: 0.01
                    onEdited: global.brightness = value
                    Binding { target: brightness; property: "value"; value: global.brightness }
                }
            }
            Rectangle {
                // the shadow line over the screen list
                Layout.fillWidth: true
                height: 2
                color: theme.shade2Color
            }
        }
    }

    Image {
        anchors.fill: parent
        source: theme.background
        fillMode: Image.Tile
    }

    ListView {
        id: cards
        objectName: "screenCards"
        anchors.fill: parent
        anchors.margins: dpi.padding
        clip: true
        spacing: dpi.padding
        model: screens
        delegate: ScreenComponent {
            width: cards.width
            screen: modelData
        }
    }
}
