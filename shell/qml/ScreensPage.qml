// The screens page: every screen of "screenModel", the chosen one's settings and its sections as
// cards, and the screen wizard that makes a new screen from the enumerated tiles.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "Patterns.js" as Patterns

Item {
    id: page
    objectName: "screensPage"
    // The current screen may name a screen that a layout has just removed (the extra screen).
    readonly property int row: Math.min(Math.max(global.currentScreen, 0), screenModel.count - 1)
    readonly property var screen: row >= 0 ? screenModel.get(row) : null

    RowLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 12

        ColumnLayout {
            Layout.preferredWidth: dpi.paletteSize * 9
            Layout.maximumWidth: dpi.paletteSize * 9
            Layout.fillHeight: true

            TavText { text: "Screens"; font.pixelSize: dpi.fontSizeHeading }
            ListView {
                id: screenList
                objectName: "screenList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                model: screenModel
                delegate: ItemDelegate {
                    width: screenList.width
                    text: modelData.name + "  (" + modelData.tileCount + " tiles)"
                    highlighted: index === page.row
                    onClicked: global.currentScreen = index
                }
            }
            TavButton {
                objectName: "newScreenButton"
                Layout.fillWidth: true
                text: "New Screen..."
                onClicked: wizard.begin()
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: page.screen !== null
            spacing: 8

            RowLayout {
                TavTextField {
                    objectName: "screenName"
                    Layout.preferredWidth: dpi.paletteSize * 8
                    text: page.screen ? page.screen.name : ""
                    onEditingFinished: if (page.screen) page.screen.name = text
                }
                TavText {
                    text: page.screen ? page.screen.width + " x " + page.screen.height + " px" : ""
                }
                Item { Layout.fillWidth: true }
                TavButton {
                    text: "Add Section"
                    enabled: page.screen && !page.screen.isExtra
                    onClicked: page.screen.addSection()
                }
                TavButton {
                    text: "Remove Screen"
                    enabled: page.screen && !page.screen.isExtra
                    onClicked: page.screen.removeScreen()
                }
            }
            EditSlider {
                objectName: "screenBrightness"
                Layout.fillWidth: true
                text: "Brightness"
                value: page.screen ? page.screen.brightness : 1
                onValueChanged: if (page.screen && page.screen.brightness !== value) page.screen.brightness = value
            }
            // What the screen shows: its input, and on the pattern input the test pattern.
            RowLayout {
                spacing: dpi.spacing
                TavText { text: "Input" }
                SettingCombo {
                    objectName: "screenInput"
                    target: page.screen
                    setting: "input"
                    Layout.preferredWidth: dpi.paletteSize * 3.5
                    model: global.inputList
                    // A row is not a kind: an absent card has no row.
                    values: global.inputKinds
                }
                TavText { text: "Pattern" }
                SettingCombo {
                    objectName: "screenPattern"
                    target: page.screen
                    setting: "pattern"
                    Layout.preferredWidth: dpi.paletteSize * 4
                    model: Patterns.patterns
                }
                TavText { text: "Statistic"; visible: screenStat.visible }
                SettingCombo {
                    id: screenStat
                    objectName: "screenStat"
                    target: page.screen
                    setting: "patternStat"
                    visible: page.screen !== null && page.screen.pattern === 22
                    Layout.preferredWidth: dpi.paletteSize * 5
                    model: Patterns.statistics
                }
                SettingSwitch {
                    objectName: "screenHeat"
                    target: page.screen
                    setting: "heat"
                    visible: screenStat.visible
                    text: "Heat"
                }
                Item { Layout.fillWidth: true }
            }
            RowLayout {
                spacing: dpi.spacing
                TavText { text: "Slant" }
                TavSlider {
                    objectName: "screenAngle"
                    Layout.fillWidth: true
                    from: 0
                    to: 100
                    stepSize: 1
                    value: page.screen ? page.screen.angle : 0
                    onMoved: if (page.screen) page.screen.angle = Math.round(value)
                }
                TavText { text: "Motion" }
                TavSlider {
                    objectName: "screenMotion"
                    Layout.fillWidth: true
                    from: 0
                    to: 100
                    stepSize: 1
                    value: page.screen ? page.screen.motion : 100
                    onMoved: if (page.screen) page.screen.motion = Math.round(value)
                }
            }
            Text {
                objectName: "screenInfo"
                Layout.fillWidth: true
                textFormat: Text.RichText
                text: page.screen ? page.screen.info : ""
                color: theme.textLightColor
                font.pixelSize: dpi.fontSizeLabel
                onLinkActivated: global.currentSection = parseInt(link)
            }
            ScrollView {
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                Flow {
                    width: page.width * 0.6
                    spacing: 8
                    Repeater {
                        objectName: "sectionCards"
                        model: page.screen ? page.screen.sections : null
                        delegate: SectionComponent {
                            section: modelData
                            number: index + 1
                        }
                    }
                }
            }
        }
    }

    ScreenWizard {
        id: wizard
        anchors.centerIn: parent
    }
}
