// The heading of a group of settings in a two-column form.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

Label {
    Layout.columnSpan: 2
    Layout.topMargin: dpi.padding * 0.7
    font.family: "Lato"
    font.pixelSize: dpi.fontSizeHeading * 1.125
    color: theme.tavOrange
}
