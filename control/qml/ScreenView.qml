// A screen drawn as its sections' grids, fitted into the view.
import QtQuick 2.15
import "Util.js" as Util

Item {
    id: view
    property int columns: 1
    property int rows: 1
    readonly property var fitted: Util.aspectFit(columns, rows, width, height)
    SectionView {
        anchors.centerIn: parent
        width: view.fitted.width
        height: view.fitted.height
        columns: view.columns
        rows: view.rows
    }
}
