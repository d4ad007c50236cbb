// The least window: the controllers heard on the network, one button each. The full pages
// replace it.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15

ApplicationWindow {
    id: window
    title: "Tavrel Setup"
    width: 640
    height: 480
    visible: true
    Material.theme: Material.Dark
    Material.accent: Material.Purple

    Label {
        id: state
        x: dpi.padding
        y: dpi.padding
        font.pixelSize: dpi.fontSizeTitle
        color: theme.captionColor
        text: tavrel.connected ? "Connected" : tavrel.isConnecting ? "Connecting.... " : "Choose Server"
    }

    ListView {
        id: servers
        objectName: "servers"
        anchors.top: state.bottom
        anchors.topMargin: dpi.padding
        x: dpi.padding
        width: window.width - 2 * dpi.padding
        height: window.height - y - dpi.padding
        visible: !tavrel.isConnecting
        model: serverModel
        spacing: dpi.padding / 2
        delegate: Button {
            width: servers.width
            height: dpi.controlHeight
            text: modelData.server + " : " + modelData.port
            onClicked: modelData.connect()
        }
    }

    Label {
        anchors.centerIn: parent
        visible: servers.count === 0 || tavrel.isConnecting
        color: theme.textLightColor
        font.pixelSize: dpi.fontSizeHeading
        text: tavrel.isConnecting ? "Connecting.... " : "Searching for Servers..."
    }
}
