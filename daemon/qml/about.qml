// The daemon's version and the maker's logo.
import QtQuick 2.15
import QtQuick.Controls 2.15

Page {
    title: "About"
    // A plain text: the shared label text fixes its size in pixels.
    Text {
        id: versionText
        objectName: "versionText"
        anchors.top: parent.top
        anchors.topMargin: dpi.padding
        anchors.horizontalCenter: parent.horizontalCenter
        font.family: "Lato"
        font.pointSize: Qt.application.font.pointSize * 1.8
        color: "#cccccc"
        text: shunt.versionStr()
    }
    Image {
        objectName: "logo"
        anchors.top: versionText.bottom
        anchors.topMargin: dpi.padding
        width: parent.width
        fillMode: Image.PreserveAspectFit
        source: "quorvane-wide.jpg"
    }
}
