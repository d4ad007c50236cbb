// The controllers heard on the network; pressing one (or typing an address) connects to it. The
// password is asked at each connect and handed straight to the connection, never kept.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15

Item {
    id: page
    objectName: "serverPage"
    Material.accent: "#165a8b"
    Material.theme: global.theme === 1 ? Material.Light : Material.Dark

    readonly property bool listing: !tavrel.isConnecting && servers.count > 0

    // The window itself stays in the dark style: the page brings the theme's own background.
    Rectangle {
        anchors.fill: parent
        color: page.Material.backgroundColor
    }

    Image {
        id: logo
        anchors.horizontalCenter: parent.horizontalCenter
        y: dpi.padding
        width: page.width * 0.6
        height: page.height * 0.2
        fillMode: Image.PreserveAspectFit
        source: "quorvane-wide.jpg"
    }

    Text {
        id: heading
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: logo.bottom
        anchors.topMargin: dpi.padding / 2
        text: "Choose Server"
        font.family: "Lato"
        font.pixelSize: dpi.fontSizeTitle
        color: theme.captionColor
        // Grows and fades in once the first server is listed.
        opacity: servers.count > 0 ? 1 : 0
        scale: servers.count > 0 ? 1 : 0.5
        Behavior on opacity { NumberAnimation { duration: 500 } }
        Behavior on scale { NumberAnimation { duration: 500 } }
    }

    ListView {
        id: servers
        objectName: "servers"
        anchors.top: heading.bottom
        anchors.topMargin: dpi.padding / 2
        anchors.bottom: manual.top
        anchors.horizontalCenter: parent.horizontalCenter
        width: page.width * 0.6
        clip: true
        spacing: dpi.padding / 2
        visible: page.listing
        model: serverModel
        delegate: TavButton {
            id: entry
            width: servers.width
            height: dpi.controlHeight
            contentItem: Row {
                spacing: dpi.padding / 2
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "\ue53b"
                    font.family: "Material Icons"
                    font.pixelSize: dpi.fontSizeHeading
                    color: theme.lightBlue
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: modelData.server
                    font.family: "Lato"
                    font.pixelSize: dpi.fontSizeMedium
                    color: theme.textLightColor
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: modelData.port
                    font.family: "Lato"
                    font.pixelSize: dpi.fontSizeMedium
                    color: theme.textMediumColor
                }
            }
            onClicked: passwordDialog.ask(modelData)
        }
        add: Transition {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 600 }
            NumberAnimation { property: "scale"; from: 0; to: 1; duration: 600; easing.type: Easing.OutBack; easing.overshoot: 1.3 }
        }
        remove: Transition {
            NumberAnimation { property: "opacity"; to: 0; duration: 600 }
            NumberAnimation { property: "scale"; to: 0; duration: 600 }
        }
    }

    Column {
        anchors.centerIn: parent
        spacing: dpi.padding / 2
        visible: !page.listing
        TavText {
            objectName: "searchText"
            anchors.horizontalCenter: parent.horizontalCenter
            font.pixelSize: dpi.fontSizeHeading
            text: tavrel.isConnecting ? "Connecting.... " : "Searching for Servers..."
        }
        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            running: parent.visible
        }
    }

    TavButton {
        id: manual
        objectName: "manualButton"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: dpi.padding / 2
        flat: true
        visible: !tavrel.isConnecting
        text: "Manually Enter Address"
        onClicked: addressDialog.open()
    }

    TavDialog {
        id: addressDialog
        objectName: "addressDialog"
        title: "Title"
        width: page.width * 0.8
        // Taller where a large scale needs it for the fields and buttons, never over the page.
        height: Math.min(page.height, Math.max(page.height * 0.6, addressFields.height + header.height + footer.height
                                                                   + topPadding + bottomPadding + 2 * spacing))
        standardButtons: Dialog.Ok | Dialog.Cancel
        onOpened: address.forceActiveFocus()
        onAccepted: {
            tavrel.connect(address.text, addressPassword.text)
            addressPassword.text = ""
        }
        onRejected: addressPassword.text = ""
        Column {
            id: addressFields
            width: parent.width
            spacing: dpi.padding
            TavTextField {
                id: address
                objectName: "addressField"
                width: parent.width
                placeholderText: "Enter remote address e.g. ws://127.0.0.1:8002"
                onAccepted: addressPassword.forceActiveFocus()
            }
            TavTextField {
                id: addressPassword
                objectName: "addressPassword"
                width: parent.width
                echoMode: TextInput.Password
                placeholderText: "Password"
                onAccepted: addressDialog.accept()
            }
        }
    }

    // Asks the password for a listed controller, then connects to it.
    TavDialog {
        id: passwordDialog
        objectName: "passwordDialog"
        property var server: null
        function ask(item) {
            server = item
            open()
        }
        title: server ? server.server + " : " + server.port : ""
        width: page.width * 0.8
        standardButtons: Dialog.Ok | Dialog.Cancel
        onOpened: listPassword.forceActiveFocus()
        onAccepted: {
            if (server)
                server.connect(listPassword.text)
            listPassword.text = ""
        }
        onRejected: listPassword.text = ""
        TavTextField {
            id: listPassword
            objectName: "listPassword"
            width: parent.width
            echoMode: TextInput.Password
            placeholderText: "Password (empty when the controller has none)"
            onAccepted: passwordDialog.accept()
        }
    }
}
