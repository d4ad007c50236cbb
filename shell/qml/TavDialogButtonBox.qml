import QtQuick 2.15
import QtQuick.Controls 2.15

DialogButtonBox {
    font.family: "Lato"
    font.pixelSize: dpi.fontSizeMedium
    background: Rectangle { color: "transparent" }
    delegate: TavButton {}
}
