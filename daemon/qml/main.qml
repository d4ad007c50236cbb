import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

ApplicationWindow {
    id: window
    visible: true
    width: 360
    height: 200
    title: shunt.versionStr()
    color: shunt.darktheme ? "#2b2b2b" : "#f0f0f0"

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 12
        Label {
            Layout.alignment: Qt.AlignHCenter
            font.pixelSize: 18
            color: shunt.darktheme ? "white" : "black"
            text: shunt.isRestarting ? "Tavrel is restarting"
                : shunt.isRunning ? "Tavrel is running" : "Tavrel is not running"
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            Button {
                text: shunt.isRunning ? "Restart" : "Start"
                onClicked: shunt.startPressed()
            }
            Switch {
                text: "Monitoring"
                checked: shunt.isMonitoring
                onToggled: shunt.startStopMonitoring()
            }
        }
    }
}
