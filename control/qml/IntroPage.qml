// Walkthrough, first step: a look only, it changes nothing.
import QtQuick 2.15
import QtQuick.Controls 2.15

Page {
    objectName: "introPage"
    background: Rectangle { color: theme.deepColor }
    Column {
        anchors.centerIn: parent
        spacing: dpi.padding
        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            width: dpi.paletteSize * 9.6
            height: dpi.paletteSize * 2.4
            fillMode: Image.PreserveAspectFit
            source: "quorvane-wide.jpg"
        }
        TavCaption { anchors.horizontalCenter: parent.horizontalCenter; text: "Step 1 of 8: Check Adapters" }
        TavButton { anchors.horizontalCenter: parent.horizontalCenter; text: "Check Adapters" }
    }
}
