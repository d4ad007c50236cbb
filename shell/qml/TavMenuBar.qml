import QtQuick 2.15
import QtQuick.Controls 2.15

MenuBar {
    font.family: "Lato"
    font.pixelSize: dpi.fontSizeMedium
    background: Rectangle { color: theme.menuColor }
}
