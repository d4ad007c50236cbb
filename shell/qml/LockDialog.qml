// The screen lock: while the controller is locked it covers every page and takes every click
// until the PIN is typed. The PIN is kept enciphered (global.encrypt) under "pin" in the "lock"
// group of the settings store, and "isLocked" there is the lock state (screenLock).
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "Util.js" as Util

Rectangle {
    id: lock
    objectName: "lockDialog"
    color: theme.deepBlueColor
    visible: screenLock.locked
    property string message: ""

    // Unlocks for the stored PIN only; an empty one never does.
    function tryUnlock(typed) {
        if (Util.pinUnlocks(typed, global.decrypt(screenLock.pin))) {
            message = ""
            screenLock.unlock()
            return true
        }
        message = "Wrong PIN"
        return false
    }

    onVisibleChanged: { pinField.text = ""; if (visible) pinField.forceActiveFocus() }

    // Nothing below is reachable while locked.
    MouseArea { anchors.fill: parent; hoverEnabled: true; acceptedButtons: Qt.AllButtons; onWheel: {} }

    ColumnLayout {
        anchors.centerIn: parent
        spacing: dpi.padding * 2
        TavText {
            Layout.alignment: Qt.AlignHCenter
            text: "Tavrel is locked"
            font.pixelSize: dpi.fontSizeTitle
        }
        TavTextField {
            id: pinField
            objectName: "pinField"
            Layout.preferredWidth: dpi.paletteSize * 6
            echoMode: TextInput.Password
            placeholderText: "PIN"
            onAccepted: lock.tryUnlock(text)
        }
        TavButton {
            objectName: "unlockButton"
            Layout.alignment: Qt.AlignHCenter
            text: "Unlock"
            onClicked: lock.tryUnlock(pinField.text)
        }
        TavText {
            Layout.alignment: Qt.AlignHCenter
            text: lock.message
            color: Util.readable(theme.tavRed, theme.deepBlueColor)
        }
    }
}
