// Start or restart the controller, switch the running supervision, and its state.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15

Page {
    id: page
    title: "Overview"
    property bool waiting: false

    Timer {
        id: wait
        interval: 30000
        onTriggered: page.waiting = false
    }

    Column {
        anchors.centerIn: parent
        spacing: dpi.padding
        TavButton {
            objectName: "startButton"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 180
            height: 45
            text: shunt.isRunning ? "Restart" : "Start"
            enabled: !shunt.isRestarting && !page.waiting
            background: Rectangle {
                radius: 2
                color: Material.color(shunt.isRunning ? Material.Red : Material.Green)
                opacity: parent.enabled ? 1.0 : 0.4
            }
            onClicked: {
                page.waiting = true
                wait.restart()
                shunt.startPressed()
            }
        }
        TavSwitch {
            objectName: "monitoringSwitch"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Monitoring Active"
            checked: shunt.isMonitoring
            onToggled: shunt.isMonitoring = checked
        }
    }

    // A plain text: the shared label text fixes its size in pixels.
    Text {
        objectName: "stateLine"
        anchors.bottom: parent.bottom
        anchors.bottomMargin: dpi.padding
        anchors.horizontalCenter: parent.horizontalCenter
        font.family: "Lato"
        font.pointSize: 18
        text: shunt.isRestarting ? "Tavrel is restarting...." : shunt.isAttached ? "Tavrel is running"
                                                                               : "Tavrel is not running"
        color: !shunt.isMonitoring || shunt.isRestarting ? "#ff5722" : shunt.isRunning ? "#99ff99" : "#ff9999"
    }
}
