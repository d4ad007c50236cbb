// One section as a grid of tile cells with its name over it.
import QtQuick 2.15

Item {
    id: section
    property int columns: 1
    property int rows: 1
    property string name: "Section"
    Grid {
        anchors.fill: parent
        columns: section.columns
        Repeater {
            model: section.columns * section.rows
            Rectangle {
                width: section.width / section.columns
                height: section.height / section.rows
                color: "#0033ff"
                border.color: Qt.darker("#0033ff", 1.5)
            }
        }
    }
    TavText {
        anchors.centerIn: parent
        text: section.name
        color: "#ffffff"
        font.pixelSize: dpi.fontSizeHeading
    }
}
