// The adapters page: one card per network adapter of "adapterModel" with its address and tiles,
// the settings that make it a tile network, its own enumeration and the repair of a short ARP
// time-out.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "Util.js" as Util

Item {
    objectName: "adaptersPage"
    id: page
    // A card's accent, as light or dark as the card needs for it to be read.
    readonly property color card: Util.over(theme.shade1Color, theme.deepBlueColor)
    readonly property color accent: Util.readable(theme.tavOrange, card)
    readonly property color secondary: Util.readable(theme.textMediumColor, card)

    ListView {
        id: list
        objectName: "adapterList"
        anchors.fill: parent
        anchors.margins: dpi.padding * 0.6
        spacing: dpi.spacing
        clip: true
        model: adapterModel
        ScrollBar.vertical: ScrollBar {}

        delegate: Rectangle {
            // The facade of the row: the bindings follow it, whatever its index becomes.
            property var adapter: modelData
            objectName: "adapterRow" + index
            width: list.width
            height: row.implicitHeight + 2 * dpi.spacing
            radius: 3
            color: theme.shade1Color
            border.color: theme.shade2Color

            Column {
                id: row
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: dpi.spacing
                spacing: dpi.spacing * 0.5

                RowLayout {
                    width: row.width
                    spacing: dpi.padding
                    TavText {
                        objectName: "adapterName"
                        Layout.fillWidth: true
                        text: adapter.name
                        font.pixelSize: dpi.fontSizeHeading
                        color: page.accent
                        elide: Text.ElideRight
                    }
                    // Found of expected; before a screen has places for them, only how many answer.
                    TavText {
                        objectName: "adapterTiles"
                        text: adapter.expectedTiles > 0 ? adapter.tiles + " of " + adapter.expectedTiles + " tiles"
                            : adapter.tiles === 0 ? "No tiles"
                            : adapter.tiles + (adapter.tiles === 1 ? " tile" : " tiles") + ", none in a screen"
                        font.pixelSize: dpi.fontSizeHeading
                        color: adapter.tiles < adapter.expectedTiles ? page.accent : theme.textLightColor
                    }
                    TavButton {
                        objectName: "enumerateAdapter"
                        text: "Enumerate"
                        enabled: adapter.autoEnumerate && global.engineMode === 0
                        onClicked: adapter.enumerate()
                    }
                }
                RowLayout {
                    width: row.width
                    spacing: dpi.padding
                    TavText {
                        objectName: "adapterAddress"
                        text: adapter.ip.length > 0 ? adapter.ip : "No address"
                        color: adapter.ip.length > 0 ? theme.textLightColor : page.secondary
                    }
                    TavText {
                        objectName: "adapterSuitability"
                        Layout.fillWidth: true
                        text: adapter.tileCompatible ? "Static address without gateway"
                                                     : "Not suited to tiles (needs a static address and no gateway)"
                        color: page.secondary
                        wrapMode: Text.Wrap
                    }
                }
                // The settings wrap onto further lines where the card is narrow for them (a large
                // scale), so none is cut off.
                Flow {
                    width: row.width
                    spacing: dpi.padding
                    SettingSwitch { target: adapter; setting: "autoEnumerate"; objectName: "useAdapter"; text: "Use Adapter" }
                    SettingSwitch {
                        target: adapter
                        setting: "assignAddresses"
                        objectName: "assignAddresses"
                        text: "Assign Tile Addresses"
                    }
                    TavSwitch {
                        objectName: "flowControl"
                        text: "Use Flow Control"
                        checked: adapter.flowControl === 2
                        onToggled: adapter.flowControl = checked ? 2 : 0
                    }
                }
                Flow {
                    width: row.width
                    spacing: dpi.padding
                    RowLayout {
                        spacing: dpi.spacing
                        TavText { objectName: "onMissingLabel"; text: "When tiles are missing" }
                        SettingCombo {
                            target: adapter
                            setting: "onMissing"
                            Layout.preferredWidth: dpi.paletteSize * 3.5
                            model: ["Ignore", "Remap", "Error"]
                        }
                    }
                    TavText {
                        objectName: "addressPoolLabel"
                        height: dpi.paletteSize
                        verticalAlignment: Text.AlignVCenter
                        text: "Tile addresses from"
                        enabled: adapter.assignAddresses
                    }
                    // One piece: the range never breaks between its ends.
                    RowLayout {
                        spacing: dpi.spacing
                        SettingSpin {
                            target: adapter
                            setting: "lowestOctet"
                            from: 1
                            to: 32767
                            enabled: adapter.assignAddresses
                        }
                        TavText { text: "to"; enabled: adapter.assignAddresses }
                        SettingSpin {
                            target: adapter
                            setting: "highestOctet"
                            from: 1
                            to: 32767
                            enabled: adapter.assignAddresses
                        }
                    }
                }
                RowLayout {
                    width: row.width
                    visible: adapter.arpTimeout < 30000
                    spacing: dpi.padding
                    TavText {
                        objectName: "arpWarning"
                        text: "Warning: Arp Timeout is too low"
                        color: page.accent
                    }
                    TavButton {
                        objectName: "fixArp"
                        text: "Fix"
                        onClicked: adapter.fixArp()
                    }
                    Item { Layout.fillWidth: true }
                }
            }
        }
    }

    TavText {
        anchors.centerIn: parent
        visible: list.count === 0
        text: "No network adapters found"
        color: theme.textMediumColor
        font.pixelSize: dpi.fontSizeHeading
    }
}
