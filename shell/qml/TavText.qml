// A text of the pages: label size and the theme's light text colour.
import QtQuick 2.15

Text {
    font.family: "Lato"
    font.pixelSize: dpi.fontSizeLabel
    color: theme.textLightColor
}
