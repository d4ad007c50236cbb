// The inputs page over "inputs": the desktop region that is scraped, the renderer applet and
// the captured window.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

ScrollView {
    id: page
    clip: true
    contentWidth: availableWidth

    component Heading: Label {
        Layout.columnSpan: 2
        Layout.topMargin: 14
        font.pixelSize: dpi.fontSizeHeading * 1.125
        color: theme.tavOrange
    }
    component Setting: Label {
        Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
        color: theme.textLightColor
    }
    component Number: SpinBox {
        property string setting
        objectName: setting
        editable: true
        value: inputs[setting]
        onValueModified: inputs[setting] = value
    }

    GridLayout {
        width: page.availableWidth - 24
        x: 12
        columns: 2
        columnSpacing: 16
        rowSpacing: 4

        Heading { text: "Desktop region" }
        Setting { text: "Offset x" }
        Number { setting: "scrapeOffsetX"; from: 0; to: 1920 }
        Setting { text: "Offset y" }
        Number { setting: "scrapeOffsetY"; from: 0; to: 1080 }
        Setting { text: "Width" }
        Number { setting: "scrapeSizeX"; from: 0; to: 1920 }
        Setting { text: "Height" }
        Number { setting: "scrapeSizeY"; from: 0; to: 1080 }
        Setting { text: "Fixed capture size" }
        TavSwitch {
            objectName: "scrapeResize"
            checked: inputs.scrapeResize
            onToggled: inputs.scrapeResize = checked
        }
        Setting { text: "Scrape method" }
        CompactCombo {
            objectName: "scrapeMethod"
            model: ["Screen copy", "Desktop Duplication"]
            currentIndex: inputs.scrapeMethod
            onActivated: inputs.scrapeMethod = index
        }
        Setting { text: "Show regions" }
        TavSwitch {
            objectName: "showRegions"
            checked: inputs.showRegions
            onToggled: inputs.showRegions = checked
        }

        Heading { text: "Renderer applet" }
        Setting { text: "Use renderer" }
        TavSwitch {
            objectName: "useRenderer"
            checked: inputs.useRenderer
            onToggled: inputs.useRenderer = checked
        }
        Setting { text: "Applet" }
        CompactCombo {
            objectName: "rendererApplet"
            Layout.preferredWidth: 300
            model: inputs.rendererList
            textRole: "name"
            currentIndex: inputs.rendererList ? inputs.rendererList.find(inputs.renderer) : -1
            onActivated: {
                var file = inputs.rendererList.getFilename(index)
                inputs.renderer = index === 0 ? "Media Player" : file.toString()
            }
        }

        Heading { text: "Window" }
        Setting { text: "Capture a window" }
        TavSwitch {
            objectName: "useWindowCapture"
            checked: inputs.useWindowCapture
            onToggled: inputs.useWindowCapture = checked
        }
        Setting { text: "Window" }
        RowLayout {
            CompactCombo {
                id: windows
                objectName: "windowChoice"
                Layout.preferredWidth: 300
                model: inputs.windowList
                displayText: inputs.windowTitle.length > 0 ? inputs.windowTitle : "Auto"
                delegate: ItemDelegate {
                    width: windows.width
                    text: modelData.title + "  (" + modelData.exe + ")"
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
        Setting { text: "Found" }
        TavText {
            objectName: "windowFound"
            text: inputs.windowFound ? "Capturing" : "Not found"
            color: theme.textLightColor
        }
    }
}
