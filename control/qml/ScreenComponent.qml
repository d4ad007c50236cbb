// One screen's card on the home page: its gains, target, input and test pattern. Every control
// writes the screen mirror, which sends the change to the controller.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "Util.js" as Util

Rectangle {
    id: card
    property var screen: null
    readonly property var patternNames: ["Red", "Green", "Blue", "Cyan", "Magenta", "Yellow", "White",
        "Noise", "Black", "Cycle", "Grid", "Smpte", "X Grey", "Y Grey", "X Stepped", "Y Stepped",
        "Pixel Crawl", "Vertical Strip", "Horizontal Strip", "Id", "Sections", "Info", "Stats"]
    readonly property var statNames: ["Vsync Packets", "Video Packets", "Vsync Drops",
        "Incomplete Frames", "Short Frames", "Long Frames", "Min Vsync", "Average Vsync", "Max Vsync",
        "Min Phase", "Average Phase", "Max Phase", "OC LED Test", "LED Chain Errors", "Firmware",
        "Factory", "Local Board Temp", "Local Board Vref", "LED Board Firmware", "LED Board Temp",
        "LED Board VDDA", "Hts221 Humidity", "Hts221 Temp", "Link", "Stats Packets Received",
        "Status Packets Received", "Last Communication", "Serial", "Inventory", "Uptime",
        "Total Uptime", "Runtime", "Total Runtime", "Stack Headroom", "Pll Unlock", "Gclk Unlock",
        "Pll Status", "Gclk Status"]
    readonly property bool extra: screen ? screen.isExtra : false
    property bool motionShown: false
    property bool angleShown: false
    property bool statsShown: false

    // Which pattern controls apply is asked of the screen when the card is made and whenever its
    // input or pattern changes.
    function refreshPatternControls() {
        motionShown = screen ? screen.showMotion() : false
        angleShown = screen ? screen.showAngle() : false
        statsShown = screen ? screen.showStats() : false
    }
    Component.onCompleted: refreshPatternControls()
    Connections {
        target: card.screen
        function onPatternChanged() { card.refreshPatternControls() }
        function onInputChanged() { card.refreshPatternControls() }
    }

    // An edit slider showing one property of the screen (divided by `scale`) and writing it back.
    component Tuner: EditSlider {
        id: tuner
        property string key
        property real divisor: 1
        Layout.fillWidth: true
        onEdited: if (card.screen) card.screen[key] = value * divisor
        Binding { target: tuner; property: "value"; value: card.screen ? card.screen[tuner.key] / tuner.divisor : 0 }
    }

    implicitHeight: column.implicitHeight + 2 * dpi.padding
    radius: 6
    color: extra ? theme.deepRedColor : theme.deepColor
    border.width: extra ? 4 : 0
    border.color: theme.tavRed

    // A plain column: the card's height follows its children's without a layout pass in between.
    Column {
        id: column
        x: dpi.padding
        y: dpi.padding
        width: parent.width - 2 * dpi.padding
        spacing: 4

        RowLayout {
            width: parent.width
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Text {
                    objectName: "screenName"
                    text: card.screen ? card.screen.name : ""
                    font.family: "Lato"
                    font.pixelSize: dpi.fontSizeHeading
                    color: Util.readable(theme.lightBlue, card.color)
                }
                TavText {
                    readonly property int found: card.screen ? card.screen.tileCount : 0
                    readonly property int expected: card.screen ? card.screen.expectedTileCount : 0
                    text: "Tiles Found " + found + (found !== expected ? ", expected " + expected : "")
                    color: found !== expected ? Util.readable(theme.tavRed, card.color) : theme.textLightColor
                }
            }
            // Snapshots are not offered by the mirrors; the button and its menu stay without action.
            TavToolButton {
                objectName: "snapshotButton"
                visible: global.engineMode === 3
                square: true
                font.family: "Material Icons"
                font.pixelSize: dpi.fontSizeHeading
                text: "\ue3af"
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.RightButton
                    onClicked: snapMenu.popup()
                }
                TavMenu {
                    id: snapMenu
                    TavMenuItem { text: "Open Folder" }
                    TavMenuItem { text: "Show Snaps" }
                }
            }
        }

        TavTabBar {
            id: tabs
            objectName: "screenTabs"
            width: parent.width
            TavTabButton { text: "Target" }
            TavTabButton { text: "Input" }
            TavTabButton { text: "Gains" }
            TavTabButton { text: "Info" }
        }

        SwipeView {
            id: tabPages
            width: parent.width
            height: dpi.paletteSize * 5 + 16
            clip: true
            currentIndex: tabs.currentIndex
            onCurrentIndexChanged: tabs.currentIndex = currentIndex
            // The arrow keys stay with the fields and sliders.
            Component.onCompleted: contentItem.keyNavigationEnabled = false

            ColumnLayout {
                spacing: 0
                Tuner { text: "Gain"; key: "brightness"; stepSize: 0.01 }
                Tuner {
                    objectName: "targetSlider"
                    visible: card.screen ? !card.screen.geoLocked : true
                    text: "Target"
                    key: "target"
                    divisor: 8000
                    nonLinear: true
                    stepSize: 0.001
                    rounding: 8
                    valueToString: function (v) { return Math.round(v * 8000) + "L" }
                    toValue: function (t) { return parseFloat(t) / 8000 }
                }
                RowLayout {
                    visible: card.screen ? card.screen.geoLocked : false
                    Layout.fillWidth: true
                    TavProgressBar {
                        Layout.fillWidth: true
                        value: card.screen ? Math.sqrt(Math.max(card.screen.currentTarget, 0) / 8000) : 0
                    }
                    TavText { text: "Target is Locked" }
                }
                Tuner {
                    text: "Contrast"; key: "contrast"; from: 0.75; to: 1.25; stepSize: 0.001; fixed: 3; suffix: ""
                    valueToString: function (v) { return v.toFixed(fixed) }
                    toValue: function (t) { return parseFloat(t) }
                }
                Tuner {
                    text: "Brightness"; key: "lumBrightness"; from: -0.1; to: 0.1; stepSize: 0.001; fixed: 3; suffix: ""
                    valueToString: function (v) { return v.toFixed(fixed) }
                    toValue: function (t) { return parseFloat(t) }
                }
                Tuner {
                    text: "Saturation"; key: "saturation"; from: 0; to: 2; stepSize: 0.01; suffix: ""
                    valueToString: function (v) { return v.toFixed(fixed) }
                    toValue: function (t) { return parseFloat(t) }
                }
                Item { Layout.fillHeight: true }
            }

            ColumnLayout {
                spacing: 4
                RowLayout {
                    Layout.fillWidth: true
                    TavText { text: "Input"; Layout.preferredWidth: dpi.paletteSize * 3 }
                    CompactCombo {
                        objectName: "inputChoice"
                        Layout.fillWidth: true
                        enabled: !card.extra
                        model: global.inputList
                        // A row is not a kind: an absent card has no row.
                        currentIndex: card.screen ? global.inputKinds.indexOf(card.screen.input) : -1
                        onActivated: if (card.screen) card.screen.input = global.inputKinds[index]
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    visible: card.screen ? card.screen.input === 1 : false
                    TavText { text: "Pattern"; Layout.preferredWidth: dpi.paletteSize * 3 }
                    CompactCombo {
                        objectName: "patternChoice"
                        Layout.fillWidth: true
                        model: card.patternNames
                        currentIndex: card.screen ? card.screen.pattern : -1
                        onActivated: if (card.screen) card.screen.pattern = index
                    }
                }
                Tuner {
                    objectName: "motionSlider"
                    visible: card.motionShown
                    text: "Motion"; key: "motion"; from: 0; to: 100; stepSize: 1; fixed: 0; rounding: 0; suffix: ""
                    valueToString: function (v) { return v.toFixed(0) }
                    toValue: function (t) { return parseFloat(t) }
                }
                Tuner {
                    objectName: "angleSlider"
                    visible: card.angleShown
                    text: "Angle"; key: "angle"; from: 0; to: 100; stepSize: 1; fixed: 0; rounding: 0; suffix: ""
                    valueToString: function (v) { return v.toFixed(0) }
                    toValue: function (t) { return parseFloat(t) }
                }
                RowLayout {
                    objectName: "statsControls"
                    Layout.fillWidth: true
                    visible: card.statsShown
                    TavText { text: "Stats"; Layout.preferredWidth: dpi.paletteSize * 3 }
                    CompactCombo {
                        Layout.fillWidth: true
                        model: card.statNames
                        currentIndex: card.screen ? card.screen.patternStat : -1
                        onActivated: if (card.screen) card.screen.patternStat = index
                    }
                }
                RowLayout {
                    visible: card.statsShown
                    TavCheckBox {
                        text: "Heat map"
                        checked: card.screen ? card.screen.heat : false
                        onToggled: if (card.screen) card.screen.heat = checked
                    }
                    // Resetting the statistics is not offered by the mirrors.
                    TavButton { text: "Reset Stats" }
                }
                Item { Layout.fillHeight: true }
            }

            ColumnLayout {
                spacing: 0
                Tuner { text: "Red"; key: "red"; stepSize: 0.01 }
                Tuner { text: "Green"; key: "green"; stepSize: 0.01 }
                Tuner { text: "Blue"; key: "blue"; stepSize: 0.01 }
                Tuner {
                    objectName: "gammaSlider"
                    text: "Gamma"; key: "gamma"; from: 1; to: 4; stepSize: 0.01; suffix: ""
                    valueToString: function (v) { return v.toFixed(fixed) }
                    toValue: function (t) { return parseFloat(t) }
                }
                Item { Layout.fillHeight: true }
            }

            ScrollView {
                clip: true
                TavText {
                    width: tabPages.width
                    text: card.screen ? card.screen.info : ""
                    textFormat: Text.RichText
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
