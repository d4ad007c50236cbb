// The inputs page over "inputs": the desktop region that is scraped, the capture card, the
// captured window, the renderer applet and the built-in media player's settings.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

FormPage {
    objectName: "inputsPage"
    id: page
    form: rows

    // The ways a picture is sized: the renderer's and the window's.
    readonly property var sizeMethods: ["None", "Fixed", "Screen", "System"]

    component Pair: RowLayout {
        id: pair
        property alias first: firstSpin.setting
        property alias second: secondSpin.setting
        property int largest: 32767
        spacing: dpi.spacing
        SettingSpin { id: firstSpin; target: inputs; from: 0; to: pair.largest }
        TavText { text: "x" }
        SettingSpin { id: secondSpin; target: inputs; from: 0; to: pair.largest }
    }
    component Adjustment: EditSlider {
        property string setting
        objectName: setting
        Layout.fillWidth: true
        Layout.maximumWidth: dpi.paletteSize * 14
        from: -1
        to: 1
        value: inputs[setting]
        valueToString: function (v) { return v.toFixed(2) }
        toValue: function (text) { return parseFloat(text) }
        // An edit sets `value` itself: bind it to the setting again, which may have held it in range.
        onEdited: {
            inputs[setting] = value
            value = Qt.binding(function () { return inputs[setting] })
        }
    }

    GridLayout {
        id: rows
        width: page.availableWidth - 2 * dpi.padding
        x: dpi.padding
        columns: 2
        columnSpacing: dpi.padding
        rowSpacing: dpi.spacing * 0.5

        FormHeading { text: "Desktop region" }
        FormLabel { of: "scrapeOffsetX"; text: "Offset" }
        Pair { first: "scrapeOffsetX"; second: "scrapeOffsetY" }
        FormLabel { of: "scrapeSizeX"; text: "Size" }
        Pair { first: "scrapeSizeX"; second: "scrapeSizeY" }
        FormLabel { of: "scrapeResize"; text: "Fixed capture size" }
        SettingSwitch { target: inputs; setting: "scrapeResize" }
        FormLabel { of: "destinationX"; text: "Scaled to" }
        Pair { first: "destinationX"; second: "destinationY" }
        FormLabel { of: "scrapeMethod"; text: "Scrape method" }
        SettingCombo { target: inputs; setting: "scrapeMethod"; model: ["Screen copy", "Desktop Duplication"] }
        FormLabel { of: "frameRate"; text: "Capture every" }
        SettingCombo { target: inputs; setting: "frameRate"; model: ["Frame", "2nd frame", "3rd frame"] }
        FormLabel { of: "showRegions"; text: "Show Regions" }
        SettingSwitch { target: inputs; setting: "showRegions" }
        FormLabel { of: "mouseDrag"; text: "Dragging a region moves" }
        SettingCombo { target: inputs; setting: "mouseDrag"; model: ["Locked", "Sections", "Screens"] }

        FormHeading { text: "Capture card" }
        FormLabel { text: "Card" }
        TavText {
            objectName: "captureAvailable"
            text: inputs.captureAvailable ? "Available" : "No capture card found"
            color: inputs.captureAvailable ? theme.textLightColor : theme.textMediumColor
        }
        // Without a card the card's settings have nothing to act on.
        FormLabel { of: "useCapture"; text: "Use the card" }
        SettingSwitch { target: inputs; setting: "useCapture"; enabled: inputs.captureAvailable }
        FormLabel { of: "captureInput"; text: "Card input" }
        SettingCombo { target: inputs; setting: "captureInput"; model: inputs.inputList; enabled: inputs.captureAvailable }
        FormLabel { of: "captureFormat"; text: "Display mode" }
        SettingCombo {
            target: inputs
            setting: "captureFormat"
            enabled: inputs.captureAvailable
            Layout.preferredWidth: dpi.paletteSize * 8
            model: inputs.formatList
        }
        FormLabel { of: "autoFormat"; text: "Auto Set Format" }
        SettingSwitch { target: global_settings; setting: "autoFormat" }
        FormLabel { of: "captureResize"; text: "Scaling" }
        SettingCombo {
            target: inputs
            setting: "captureResize"
            enabled: inputs.captureAvailable
            model: ["None", "Capture size", "Region size"]
        }
        FormLabel { of: "captureOffsetX"; text: "Offset" }
        Pair { first: "captureOffsetX"; second: "captureOffsetY" }
        FormLabel { of: "captureSizeX"; text: "Size" }
        Pair { first: "captureSizeX"; second: "captureSizeY" }
        FormLabel { of: "deinterlacedMethod"; text: "Deinterlacing" }
        SettingCombo {
            target: inputs
            setting: "deinterlacedMethod"
            enabled: inputs.captureAvailable
            model: ["None", "Discard", "Blend", "Adaptive"]
        }
        FormLabel { of: "useScreenOffsets"; text: "Place by the screens" }
        TavSwitch {
            objectName: "useScreenOffsets"
            enabled: inputs.captureAvailable
            checked: inputs.useScreenOffsets !== 0
            onToggled: inputs.useScreenOffsets = checked ? 1 : 0
        }
        FormLabel { of: "previewWindow"; text: "Preview window" }
        TavSwitch {
            objectName: "previewWindow"
            enabled: inputs.captureAvailable
            checked: inputs.previewWindow !== 0
            onToggled: inputs.previewWindow = checked ? 1 : 0
        }

        FormHeading { text: "Window capture" }
        FormLabel { of: "useWindowCapture"; text: "Capture a window" }
        SettingSwitch { target: inputs; setting: "useWindowCapture" }
        FormLabel { of: "windowChoice"; text: "Window" }
        RowLayout {
            spacing: dpi.spacing
            CompactCombo {
                id: windows
                objectName: "windowChoice"
                Layout.preferredWidth: dpi.paletteSize * 8
                model: inputs.windowList
                displayText: inputs.windowTitle.length > 0 ? inputs.windowTitle : "Auto"
                delegate: TavItemDelegate {
                    width: ListView.view ? ListView.view.width : windows.width
                    text: modelData.title + "  (" + modelData.exe + ")"
                    highlighted: windows.highlightedIndex === index
                }
                onActivated: inputs.selectWindow(index)
            }
            TavButton {
                objectName: "refreshWindows"
                text: "Refresh"
                onClicked: inputs.generateWindowList()
            }
            TavButton {
                objectName: "autoWindow"
                text: "Auto"
                onClicked: inputs.selectWindow("", "", "")
            }
        }
        FormLabel { of: "windowTitle"; text: "Title" }
        SettingField { target: inputs; setting: "windowTitle" }
        FormLabel { of: "windowClass"; text: "Class" }
        SettingField { target: inputs; setting: "windowClass" }
        FormLabel { of: "windowExe"; text: "Program" }
        SettingField { target: inputs; setting: "windowExe" }
        FormLabel { of: "windowMatch"; text: "Found by" }
        // What a window must match; the other two texts only choose among those that do.
        SettingCombo { target: inputs; setting: "windowMatch"; model: ["Class", "Title", "Program"] }
        FormLabel { of: "windowFound"; text: "Found" }
        TavText {
            objectName: "windowFound"
            text: inputs.windowFound ? "Capturing" : "Not found"
            color: inputs.windowFound ? theme.textLightColor : theme.textMediumColor
        }
        FormLabel { of: "keepOnTop"; text: "Keep on top" }
        SettingSwitch { target: inputs; setting: "keepOnTop" }
        FormLabel { of: "windowSizeMethod"; text: "Sizing" }
        SettingCombo { target: inputs; setting: "windowSizeMethod"; model: page.sizeMethods }
        FormLabel { of: "windowScreen"; text: "Screen" }
        SettingSpin { target: inputs; setting: "windowScreen"; from: 0; to: 99 }
        FormLabel { of: "windowOffsetX"; text: "Position" }
        Pair { first: "windowOffsetX"; second: "windowOffsetY" }
        FormLabel { of: "windowSizeX"; text: "Size" }
        Pair { first: "windowSizeX"; second: "windowSizeY" }

        FormHeading { text: "Renderer" }
        FormLabel { of: "useRenderer"; text: "Use renderer" }
        SettingSwitch { target: inputs; setting: "useRenderer" }
        FormLabel { of: "rendererApplet"; text: "Applet" }
        CompactCombo {
            id: appletBox
            objectName: "rendererApplet"
            Layout.preferredWidth: dpi.paletteSize * 8
            model: inputs.rendererList
            textRole: "modelData.name"
            // Each row is the applet itself: the list shows its name.
            delegate: TavItemDelegate {
                width: ListView.view ? ListView.view.width : appletBox.width
                text: modelData.name
                highlighted: appletBox.highlightedIndex === index
                current: appletBox.currentIndex === index
            }
            currentIndex: inputs.rendererList ? inputs.rendererList.find(inputs.renderer) : -1
            onActivated: {
                var file = inputs.rendererList.getFilename(index)
                inputs.renderer = index === 0 ? "Media Player" : file.toString()
            }
        }
        FormLabel { of: "rendererSizeMethod"; text: "Sizing" }
        SettingCombo { target: inputs; setting: "rendererSizeMethod"; model: page.sizeMethods }
        FormLabel { of: "rendererScreen"; text: "Screen" }
        SettingSpin { target: inputs; setting: "rendererScreen"; from: 0; to: 99 }
        FormLabel { of: "mediaFixedOffsetX"; text: "Position" }
        Pair { first: "mediaFixedOffsetX"; second: "mediaFixedOffsetY" }
        FormLabel { of: "rendererSizeX"; text: "Size" }
        Pair { first: "rendererSizeX"; second: "rendererSizeY"; largest: 4096 }

        FormHeading { text: "Media player" }
        FormLabel { of: "mediaPlayerMode"; text: "Plays" }
        SettingCombo { target: inputs; setting: "mediaPlayerMode"; model: ["File", "Folder", "On-web media"] }
        FormLabel { of: "mediaPlaylist"; text: "Playlist" }
        SettingField { target: inputs; setting: "mediaPlaylist" }
        FormLabel { of: "fallbackMedia"; text: "Fallback" }
        SettingField { target: inputs; setting: "fallbackMedia" }
        FormLabel { of: "mediaAutoPlay"; text: "Play at start" }
        SettingSwitch { target: inputs; setting: "mediaAutoPlay" }
        FormLabel { of: "mediaDwell"; text: "Dwell (s)" }
        SettingField { target: inputs; setting: "mediaDwell"; decimals: 1; lowest: 0; highest: 3600 }
        FormLabel { of: "mediaDwellMultiplier"; text: "Dwell multiplier" }
        SettingField { target: inputs; setting: "mediaDwellMultiplier"; decimals: 1; lowest: 1; highest: 100 }
        FormLabel { of: "mediaTransitionTime"; text: "Transition (s)" }
        SettingField { target: inputs; setting: "mediaTransitionTime"; decimals: 1; lowest: 0; highest: 10 }
        FormLabel { of: "allowedTransitions"; text: "Transitions allowed" }
        SettingField { target: inputs; setting: "allowedTransitions" }
        FormLabel { of: "mediaModulo"; text: "Align to (s)" }
        SettingField { target: inputs; setting: "mediaModulo"; decimals: 1; lowest: 0; highest: 100 }
        FormLabel { of: "mediaAspect"; text: "Aspect" }
        SettingCombo { target: inputs; setting: "mediaAspect"; model: ["Fill", "Keep", "Expand"] }
        FormLabel { of: "mediaHue"; text: "Picture" }
        ColumnLayout {
            Layout.fillWidth: true
            Adjustment { setting: "mediaHue"; text: "Hue" }
            Adjustment { setting: "mediaSaturation"; text: "Saturation" }
            Adjustment { setting: "mediaBrightness"; text: "Brightness" }
            Adjustment { setting: "mediaContrast"; text: "Contrast" }
        }
        Item { Layout.columnSpan: 2; Layout.preferredHeight: dpi.padding }
    }
}
