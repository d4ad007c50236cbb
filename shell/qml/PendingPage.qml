// A page whose controls are not built yet.
import QtQuick 2.15
import QtQuick.Controls 2.15

Item {
    TavText {
        anchors.centerIn: parent
        text: "This page is not available yet"
        color: theme.textMediumColor
        font.pixelSize: dpi.fontSizeHeading
    }
}
