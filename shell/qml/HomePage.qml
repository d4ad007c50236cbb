// The home page: the main button starts and stops the wall.
import QtQuick 2.15
import QtQuick.Controls 2.15

Item {
    id: page
    property string buttonText: "Start"
    property color buttonColor: "darkgreen"
    signal clicked()

    Column {
        anchors.centerIn: parent
        spacing: 24

        TavText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: global.tileCount + (global.tileCount === 1 ? " tile" : " tiles")
            font.pixelSize: dpi.fontSizeHeading
            color: theme.textMediumColor
        }

        Button {
            id: mainButton
            objectName: "mainButton"
            anchors.horizontalCenter: parent.horizontalCenter
            width: dpi.paletteSize * 6.5
            height: dpi.paletteSize * 2.4
            text: page.buttonText
            font.family: "Lato"
            font.pixelSize: dpi.fontSizeTitle * 1.45
            onClicked: page.clicked()
            background: Rectangle {
                radius: 8
                color: mainButton.down ? Qt.darker(page.buttonColor, 1.3) : page.buttonColor
            }
            contentItem: Text {
                text: mainButton.text
                font: mainButton.font
                color: "white"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }
    }
}
