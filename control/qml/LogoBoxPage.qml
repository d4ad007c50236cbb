// Walkthrough, screen set-up: a look only, nothing here changes the system.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15

Page {
    objectName: "logoBoxPage"
    // Its controls in the theme's own style: the window's dark one would not read on a light page.
    Material.theme: global.theme === 1 ? Material.Light : Material.Dark
    background: Rectangle { color: theme.deepColor }
    ColumnLayout {
        anchors.fill: parent
        anchors.margins: dpi.padding
        spacing: dpi.padding / 2
        TavCaption { Layout.fillWidth: true; text: "Step 4 of 8: Screen Setup" }
        TavText { text: "Is there a Logo Box?"; font.pixelSize: dpi.fontSizeHeading }
        RowLayout {
            RadioButton { text: "Yes"; font.family: "Lato" }
            RadioButton { text: "No"; font.family: "Lato"; checked: true }
        }
        GridLayout {
            columns: 2
            TavTextField { Layout.preferredWidth: dpi.paletteSize * 3 }
            TavTextField { Layout.preferredWidth: dpi.paletteSize * 3 }
            TavTextField { Layout.preferredWidth: dpi.paletteSize * 3 }
            TavTextField { Layout.preferredWidth: dpi.paletteSize * 3 }
        }
        Item { Layout.fillHeight: true }
        TavButton { Layout.alignment: Qt.AlignRight; text: "Next" }
    }
}
