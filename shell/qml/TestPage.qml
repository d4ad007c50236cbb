// The test page: the current screen's test pattern, input, statistic and slant, and texts and
// colours put on single tiles of the text pages, so a wall can be tried out without a script.
// The pattern controls go to the window's slots through the page's signals.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "Patterns.js" as Patterns

FormPage {
    id: page
    objectName: "testPage"
    form: rows

    signal screenLeftPressed()
    signal screenRightPressed()
    signal inputComboCurrentIndexChanged(int index)
    signal patternComboCurrentIndexChanged(int index)
    signal statsComboCurrentIndexChanged(int index)
    signal angleSliderValueChanged(int value)

    readonly property int row: Math.min(Math.max(global.currentScreen, 0), screenModel.count - 1)
    readonly property var screen: row >= 0 ? screenModel.get(row) : null

    // The colours of the sections, for tiles.
    readonly property var colours: ["#880e4f", "#311b92", "#0d47a1", "#006064", "#1b5e20", "#827717",
        "#ff6f00", "#bf360c", "#000000", "#ffffff"]

    GridLayout {
        id: rows
        width: page.availableWidth - 2 * dpi.padding
        x: dpi.padding
        columns: 2
        columnSpacing: dpi.padding
        rowSpacing: dpi.spacing * 0.5

        FormHeading { text: "Screen" }
        FormLabel { of: "testScreen"; text: "Screen" }
        RowLayout {
            spacing: dpi.spacing
            TavButton {
                objectName: "screenLeft"
                text: "<"
                enabled: screenModel.count > 1
                onClicked: page.screenLeftPressed()
            }
            TavText {
                objectName: "testScreen"
                Layout.preferredWidth: dpi.paletteSize * 6
                horizontalAlignment: Text.AlignHCenter
                text: page.screen ? page.screen.name : "No screens"
                font.pixelSize: dpi.fontSizeHeading
                color: page.screen ? theme.textLightColor : theme.textMediumColor
                elide: Text.ElideRight
            }
            TavButton {
                objectName: "screenRight"
                text: ">"
                enabled: screenModel.count > 1
                onClicked: page.screenRightPressed()
            }
        }
        FormLabel { of: "inputCombo"; text: "Input" }
        CompactCombo {
            objectName: "inputCombo"
            Layout.preferredWidth: dpi.paletteSize * 6
            enabled: page.screen !== null
            model: global.inputList
            // A row is not a kind: an absent card has no row.
            currentIndex: page.screen ? global.inputKinds.indexOf(page.screen.input) : -1
            onActivated: page.inputComboCurrentIndexChanged(index)
        }

        FormHeading { text: "Test pattern" }
        FormLabel { of: "patternCombo"; text: "Pattern" }
        CompactCombo {
            objectName: "patternCombo"
            Layout.preferredWidth: dpi.paletteSize * 6
            enabled: page.screen !== null
            model: Patterns.patterns
            currentIndex: page.screen ? page.screen.pattern : -1
            onActivated: page.patternComboCurrentIndexChanged(index)
        }
        FormLabel { of: "statsCombo"; text: "Statistic" }
        CompactCombo {
            objectName: "statsCombo"
            Layout.preferredWidth: dpi.paletteSize * 6
            enabled: page.screen !== null
            model: Patterns.statistics
            currentIndex: page.screen ? page.screen.patternStat : -1
            onActivated: page.statsComboCurrentIndexChanged(index)
        }
        FormLabel { of: "angleSlider"; text: "Slant" }
        RowLayout {
            spacing: dpi.spacing
            TavSlider {
                id: angle
                objectName: "angleSlider"
                Layout.preferredWidth: dpi.paletteSize * 6
                enabled: page.screen !== null
                from: 0
                to: 100
                stepSize: 1
                value: page.screen ? page.screen.angle : 0
                onMoved: page.angleSliderValueChanged(Math.round(value))
            }
            TavText { text: Math.round(angle.value) }
        }
        FormLabel { of: "identifySections"; text: "Identify sections" }
        TavSwitch {
            objectName: "identifySections"
            onToggled: global.tempSections(checked)
        }

        FormHeading { text: "Tile texts" }
        FormLabel {
            Layout.columnSpan: 2
            Layout.alignment: Qt.AlignLeft
            text: "Shown on the Id and Info pages of the tile named here."
            color: theme.textMediumColor
        }
        FormLabel { of: "tileName"; text: "Tile" }
        TavTextField {
            id: tileName
            objectName: "tileName"
            Layout.preferredWidth: dpi.paletteSize * 4
            placeholderText: "A1"
        }
        FormLabel { of: "tileText"; text: "Text" }
        RowLayout {
            spacing: dpi.spacing
            TavTextField {
                id: tileText
                objectName: "tileText"
                Layout.preferredWidth: dpi.paletteSize * 6
            }
            TavButton {
                objectName: "setTileText"
                text: "Set Text"
                enabled: tileName.text.length > 0
                onClicked: global.setTileText(tileName.text, tileText.text)
            }
        }
        FormLabel { of: "tileColour"; text: "Colour" }
        RowLayout {
            spacing: dpi.spacing
            Repeater {
                model: page.colours
                delegate: Rectangle {
                    objectName: "tileColour" + index
                    width: dpi.paletteSize * 0.8
                    height: width
                    radius: 2
                    color: modelData
                    border.width: colourChoice.current === index ? 3 : 1
                    border.color: colourChoice.current === index ? theme.tavOrange : theme.shade3Color
                    MouseArea { anchors.fill: parent; onClicked: colourChoice.current = index }
                }
            }
            TavButton {
                id: colourChoice
                property int current: 0
                objectName: "setTileColour"
                text: "Set Colour"
                enabled: tileName.text.length > 0
                onClicked: global.setTileColour(tileName.text, page.colours[current])
            }
        }
        FormLabel { of: "tileBackground"; text: "Darker background (its screen)" }
        TavSwitch {
            objectName: "tileBackground"
            enabled: tileName.text.length > 0
            onToggled: global.setTileBackground(tileName.text, checked)
        }
        FormLabel { of: "blackBackgrounds"; text: "Black backgrounds" }
        TavSwitch {
            objectName: "blackBackgrounds"
            onToggled: global.setPatternBackgroundModes(checked)
        }
        FormLabel { text: "" }
        TavButton {
            objectName: "clearTiles"
            text: "Clear Tile Texts"
            onClicked: global.clearPatterns()
        }
        Item { Layout.columnSpan: 2; Layout.preferredHeight: dpi.padding }
    }
}
