// The screens page: every screen of "screenModel", the chosen one's settings and its sections as
// cards, and the screen wizard that makes a new screen from the enumerated tiles. Where the page
// is narrow for two columns (a large scale) the list stands above the editor.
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
    readonly property bool narrow: width < dpi.paletteSize * 20

    GridLayout {
        anchors.fill: parent
        anchors.margins: dpi.spacing
        columns: page.narrow ? 1 : 2
        columnSpacing: dpi.padding
        rowSpacing: dpi.spacing

        ColumnLayout {
            Layout.preferredWidth: page.narrow ? -1 : dpi.paletteSize * 7
            Layout.fillWidth: page.narrow
            Layout.fillHeight: !page.narrow
            Layout.alignment: Qt.AlignTop

            TavText { text: "Screens"; font.pixelSize: dpi.fontSizeHeading }
            ListView {
                id: screenList
                objectName: "screenList"
                Layout.fillWidth: true
                Layout.fillHeight: !page.narrow
                // Stacked, the list is as high as its screens, up to three rows.
                Layout.preferredHeight: page.narrow ? Math.min(count, 3) * dpi.paletteSize * 0.8 : -1
                clip: true
                model: screenModel
                ScrollIndicator.vertical: ScrollIndicator {}
                delegate: TavItemDelegate {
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

        ScrollView {
            id: editor
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: page.screen !== null
            clip: true
            contentWidth: availableWidth

            // A plain column: its height follows the rows that wrap, without a layout pass between.
            Column {
                width: editor.availableWidth
                spacing: dpi.spacing

                Flow {
                    width: parent.width
                    spacing: dpi.spacing
                    TavTextField {
                        objectName: "screenName"
                        width: Math.min(dpi.paletteSize * 7, editor.availableWidth)
                        text: page.screen ? page.screen.name : ""
                        onEditingFinished: if (page.screen) page.screen.name = text
                    }
                    TavText {
                        height: dpi.paletteSize
                        verticalAlignment: Text.AlignVCenter
                        text: page.screen ? page.screen.width + " x " + page.screen.height + " px" : ""
                    }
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
                    width: parent.width
                    text: "Brightness"
                    value: page.screen ? page.screen.brightness : 1
                    onValueChanged: if (page.screen && page.screen.brightness !== value) page.screen.brightness = value
                }
                // What the screen shows: its input, and on the pattern input the test pattern.
                Flow {
                    width: parent.width
                    spacing: dpi.spacing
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
                    }
                    RowLayout {
                        spacing: dpi.spacing
                        TavText { text: "Pattern" }
                        SettingCombo {
                            objectName: "screenPattern"
                            target: page.screen
                            setting: "pattern"
                            Layout.preferredWidth: dpi.paletteSize * 4
                            model: Patterns.patterns
                        }
                    }
                    RowLayout {
                        spacing: dpi.spacing
                        visible: screenStat.visible
                        TavText { text: "Statistic" }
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
                    }
                }
                RowLayout {
                    width: parent.width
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
                    width: parent.width
                    textFormat: Text.RichText
                    wrapMode: Text.Wrap
                    text: page.screen ? page.screen.info : ""
                    color: theme.textLightColor
                    font.family: "Lato"
                    font.pixelSize: dpi.fontSizeLabel
                    onLinkActivated: global.currentSection = parseInt(link)
                }
                Flow {
                    width: parent.width
                    spacing: dpi.spacing
                    Repeater {
                        objectName: "sectionCards"
                        model: page.screen ? page.screen.sections : null
                        delegate: SectionComponent {
                            section: modelData
                            number: index + 1
                            width: Math.min(implicitWidth, editor.availableWidth)
                        }
                    }
                }
            }
        }
    }

    ScreenWizard {
        id: wizard
        // Centred in the window, which it fits, not on the page beside the menu.
        anchors.centerIn: Overlay.overlay
    }
}
