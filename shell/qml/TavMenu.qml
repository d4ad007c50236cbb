import QtQuick 2.15
import QtQuick.Controls 2.15

Menu {
    font.family: "Lato"
    font.pixelSize: dpi.fontSizeMedium
    background: Rectangle {
        implicitWidth: dpi.paletteSize * 5
        color: theme.menuColor
        border.color: theme.shade2Color
    }
}
