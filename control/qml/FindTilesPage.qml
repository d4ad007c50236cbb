// Walkthrough: one section's grid of tiles, drawn only.
import QtQuick 2.15
import QtQuick.Controls 2.15

Page {
    objectName: "findTilesPage"
    background: Rectangle { color: theme.deepColor }
    ScreenView {
        anchors.fill: parent
        anchors.margins: dpi.padding
        columns: 12
        rows: 20
    }
}
