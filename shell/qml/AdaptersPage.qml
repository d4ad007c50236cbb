// The adapters page: one row per network adapter of "adapterModel" with its address, its tiles
// and whether it drives tiles; each row can enumerate its adapter alone and repair a short ARP
// time-out.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

Item {
    id: page

    ListView {
        id: list
        objectName: "adapterList"
        anchors.fill: parent
        anchors.margins: 12
        spacing: 6
        clip: true
        model: adapterModel

        delegate: Rectangle {
            // The facade of the row: the bindings follow it, whatever its index becomes.
            property var adapter: modelData
            objectName: "adapterRow" + index
            width: list.width
            height: row.implicitHeight + 12
            radius: 3
            color: theme.shade2Color

            ColumnLayout {
                id: row
                anchors.fill: parent
                anchors.margins: 6
                spacing: 2

                RowLayout {
                    spacing: 12
                    TavText {
                        objectName: "adapterName"
                        Layout.fillWidth: true
                        text: adapter.name
                        font.pixelSize: dpi.fontSizeHeading
                        color: theme.tavOrange
                        elide: Text.ElideRight
                    }
                    TavSwitch {
                        objectName: "useAdapter"
                        text: "Use adapter"
                        checked: adapter.autoEnumerate
                        onToggled: adapter.autoEnumerate = checked
                    }
                    TavButton {
                        objectName: "enumerateAdapter"
                        text: "Enumerate"
                        enabled: adapter.autoEnumerate && global.engineMode === 0
                        onClicked: adapter.enumerate()
                    }
                }
                RowLayout {
                    spacing: 18
                    TavText {
                        objectName: "adapterAddress"
                        text: adapter.ip.length > 0 ? adapter.ip : "No address"
                        color: adapter.ip.length > 0 ? theme.textLightColor : theme.textDisabledColor
                    }
                    TavText {
                        objectName: "adapterTiles"
                        text: adapter.tiles + " of " + adapter.expectedTiles + " tiles"
                        color: theme.textLightColor
                    }
                    TavText {
                        text: adapter.tileCompatible ? "Static address without gateway"
                                                     : "Not suited to tiles (needs a static address and no gateway)"
                        color: adapter.tileCompatible ? theme.textLightColor : theme.textDisabledColor
                    }
                    Item { Layout.fillWidth: true }
                }
                RowLayout {
                    visible: adapter.arpTimeout < 30000
                    spacing: 12
                    TavText {
                        text: "Warning: Arp Timeout is too low"
                        color: theme.tavOrange
                    }
                    TavButton {
                        objectName: "fixArp"
                        text: "Fix"
                        onClicked: adapter.fixArp()
                    }
                }
            }
        }
    }

    TavText {
        anchors.centerIn: parent
        visible: list.count === 0
        text: "No network adapters found"
        color: theme.textDisabledColor
        font.pixelSize: dpi.fontSizeHeading
    }
}
