// The daemon's version.
import QtQuick 2.15
import QtQuick.Controls 2.15

Page {
    title: "About"
    TavText {
        objectName: "versionText"
        anchors.top: parent.top
        anchors.topMargin: dpi.padding
        anchors.horizontalCenter: parent.horizontalCenter
        font.pointSize: Qt.application.font.pointSize * 1.8
        color: "#cccccc"
        text: shunt.versionStr()
    }
}
