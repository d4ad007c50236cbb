// Walkthrough, second step: a look only; its button goes to the console page.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15

Page {
    objectName: "selectAdaptersPage"
    // Its controls in the theme's own style: the window's dark one would not read on a light page.
    Material.theme: global.theme === 1 ? Material.Light : Material.Dark
    background: Rectangle { color: theme.deepColor }
    TavCaption { width: parent.width; text: "Step 2 of 8: Select Adapters" }
    RoundButton {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: dpi.padding
        width: dpi.paletteSize
        height: dpi.paletteSize
        font.family: "Lato"
        font.pixelSize: dpi.fontSizeHeading
        text: ">"
        onClicked: window.showPage(1)
    }
}
