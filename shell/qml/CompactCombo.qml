// A compact combo box of palette height. Its drop-down is drawn in the pages' size and colours:
// the entry under the pointer shaded, the current one marked.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15

ComboBox {
    id: control
    implicitHeight: dpi.paletteSize
    font.family: "Lato"
    font.pixelSize: dpi.fontSizeMedium
    wheelEnabled: true
    contentItem: Text {
        leftPadding: dpi.spacing
        text: control.displayText
        font: control.font
        color: control.enabled ? theme.textLightColor : theme.textDisabledColor
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        color: theme.comboColor
        radius: 2
        border.color: control.activeFocus ? theme.tavOrange : "transparent"
    }
    delegate: TavItemDelegate {
        width: ListView.view ? ListView.view.width : control.width
        text: control.textRole ? (Array.isArray(control.model) ? modelData[control.textRole] : model[control.textRole])
                               : modelData
        font: control.font
        highlighted: control.highlightedIndex === index
        current: control.currentIndex === index
        function tellWidth() {
            if (ListView.view)
                ListView.view.widest = Math.max(ListView.view.widest, implicitWidth + 2)
        }
        onImplicitWidthChanged: tellWidth()
        Component.onCompleted: tellWidth()
    }
    popup: Popup {
        y: control.height
        // As wide as the box, or as its longest entry where that is wider; never wider than the window.
        width: Math.min(Math.max(control.width, list.widest), control.Window.width > 0 ? control.Window.width - 2 * dpi.spacing : control.width)
        implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
        // Within the window; a window not laid out yet has no height to keep to.
        height: control.Window.height > topMargin + bottomMargin + dpi.paletteSize
                ? Math.min(implicitHeight, control.Window.height - topMargin - bottomMargin) : implicitHeight
        topMargin: dpi.spacing
        bottomMargin: dpi.spacing
        leftMargin: dpi.spacing
        rightMargin: dpi.spacing
        padding: 1
        contentItem: ListView {
            id: list
            // The widest entry made so far, with the row's padding.
            property real widest: 0
            clip: true
            implicitHeight: contentHeight
            model: control.delegateModel
            currentIndex: control.highlightedIndex
            highlightMoveDuration: 0
            ScrollIndicator.vertical: ScrollIndicator {}
        }
        background: Rectangle {
            color: theme.menuColor
            border.color: theme.shade3Color
            radius: 2
        }
    }
}
