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

        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: global.tileCount + (global.tileCount === 1 ? " tile" : " tiles")
            font.pixelSize: 18
            color: "#aaaaaa"
        }

        Button {
            id: mainButton
            objectName: "mainButton"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 260
            height: 96
            text: page.buttonText
            font.pixelSize: 26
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
