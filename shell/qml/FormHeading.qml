// The heading of a group of settings in a two-column form: the accent colour, as light or dark
// as the page needs for it to be read.
import QtQuick 2.15
import QtQuick.Layouts 1.15
import "Util.js" as Util

TavText {
    Layout.columnSpan: 2
    Layout.topMargin: dpi.padding * 0.7
    font.pixelSize: dpi.fontSizeHeading * 1.125
    color: Util.readable(theme.tavOrange, theme.deepBlueColor)
}
