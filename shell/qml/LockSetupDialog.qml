// Locks the controller with a PIN the user chooses; the lock dialog then asks for it.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

TavDialog {
    id: setup
    objectName: "lockSetupDialog"
    title: "Lock Tavrel"
    standardButtons: Dialog.Ok | Dialog.Cancel

    // An empty PIN could never unlock, so it never locks.
    function lockWith(pin) {
        return pin.length > 0 && screenLock.lock(global.encrypt(pin))
    }

    onOpened: { newPin.text = ""; newPin.forceActiveFocus() }
    onAccepted: lockWith(newPin.text)

    ColumnLayout {
        TavText { text: "PIN to unlock with" }
        TavTextField {
            id: newPin
            objectName: "newPinField"
            Layout.preferredWidth: dpi.paletteSize * 6
            echoMode: TextInput.Password
            onAccepted: setup.accept()
        }
    }
}
