// One section of a screen as an editor card: its name, grid, offset, wiring, adapter and proof
// flag. `section` is a SectionQml (here, or its remote mirror in the remote-control program).
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

Rectangle {
    id: card
    property var section: null
    property int number: 0
    readonly property var wiringNames: ["top left down", "top left across", "bottom left up",
        "bottom left across", "top right down", "top right across", "bottom right up",
        "bottom right across", "auto wire", "custom"]

    implicitWidth: dpi.paletteSize * 11
    implicitHeight: column.implicitHeight + 2 * dpi.spacing
    radius: 4
    color: theme.shade1Color
    border.color: theme.shade2Color

    // A plain column: the card's height follows its rows' without a layout pass between.
    Column {
        id: column
        x: dpi.spacing
        y: dpi.spacing
        width: card.width - 2 * dpi.spacing
        spacing: dpi.spacing * 0.5

        RowLayout {
            width: parent.width
            spacing: dpi.spacing
            TavTextField {
                objectName: "sectionName"
                Layout.fillWidth: true
                text: card.section ? card.section.name : ""
                onEditingFinished: if (card.section) card.section.name = text
            }
            SquareButton {
                objectName: "removeSectionButton"
                text: "\u2716"
                onClicked: if (card.section) card.section.removeSection()
            }
        }
        GridLayout {
            id: grid
            columns: 4
            columnSpacing: dpi.spacing
            rowSpacing: dpi.spacing * 0.5
            TavText { text: "Tiles" }
            TavSpinBox {
                objectName: "sectionTilesWide"
                from: 1; to: 32767
                value: card.section ? card.section.tilesWide : 1
                onValueModified: if (card.section) card.section.tilesWide = value
            }
            TavText { text: "x" }
            TavSpinBox {
                objectName: "sectionTilesHigh"
                from: 1; to: 32767
                value: card.section ? card.section.tilesHigh : 1
                onValueModified: if (card.section) card.section.tilesHigh = value
            }
            TavText { text: "Offset" }
            TavSpinBox {
                from: 0; to: 65535
                value: card.section ? card.section.offsetX : 0
                onValueModified: if (card.section) card.section.offsetX = value
            }
            TavText { text: "," }
            TavSpinBox {
                from: 0; to: 65535
                value: card.section ? card.section.offsetY : 0
                onValueModified: if (card.section) card.section.offsetY = value
            }
        }
        RowLayout {
            width: parent.width
            spacing: dpi.spacing
            TavText { text: "Wiring" }
            CompactCombo {
                objectName: "sectionWiring"
                Layout.fillWidth: true
                model: card.wiringNames
                currentIndex: card.section ? card.section.wiring : 0
                onActivated: if (card.section) card.section.wiring = index
            }
        }
        RowLayout {
            spacing: dpi.spacing
            TavText { text: "Adapter" }
            TavSpinBox {
                objectName: "sectionAdapter"
                editable: false
                from: 0; to: 26
                value: card.section ? card.section.adapter : 0
                textFromValue: function (v) { return v === 0 ? "none" : String.fromCharCode(64 + v) }
                onValueModified: if (card.section) card.section.adapter = value
            }
            TavCheckBox {
                objectName: "sectionProof"
                text: "Proof"
                checked: card.section ? card.section.proof : false
                onToggled: if (card.section) card.section.proof = checked
            }
        }
    }
}
