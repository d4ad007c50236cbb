import QtQuick 2.15
import QtQuick.Controls 2.15

Dialog {
    id: control
    modal: true
    // Centred in the window, whichever page opened it.
    parent: Overlay.overlay
    anchors.centerIn: parent
    font.family: "Lato"
    font.pixelSize: dpi.fontSizeLabel
    padding: dpi.padding
    header: TavCaption { text: control.title; visible: control.title !== "" }
    footer: TavDialogButtonBox { standardButtons: control.standardButtons }
    background: Rectangle { color: theme.deepColor; border.color: theme.shade3Color; radius: 2 }
}
