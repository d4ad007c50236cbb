// The daemon's saved settings; they take effect at its next start.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

Page {
    id: page
    title: "Monitoring"

    ScrollView {
        anchors.fill: parent
        anchors.margins: dpi.padding
        contentWidth: availableWidth
        ColumnLayout {
            width: parent.width
            spacing: dpi.spacing
            TavSwitch {
                id: monitorSwitch
                objectName: "monitorSwitch"
                text: "Monitor Controller"
                checked: shunt.monitor
                onToggled: shunt.monitor = checked
            }
            RowLayout {
                objectName: "restartRow"
                visible: monitorSwitch.checked
                TavText { text: "Restart"; Layout.fillWidth: true }
                CompactCombo {
                    model: ["After 5 seconds", "After 10 seconds", "After 30 seconds"]
                    currentIndex: shunt.restart
                    onActivated: shunt.restart = index
                }
            }
            RowLayout {
                objectName: "rebootRow"
                visible: monitorSwitch.checked
                TavText { text: "Reboot"; Layout.fillWidth: true }
                CompactCombo {
                    model: ["Never", "After 1 minute", "After 5 minutes"]
                    currentIndex: shunt.reboot
                    onActivated: shunt.reboot = index
                }
            }
            TavSwitch {
                id: autostartSwitch
                objectName: "autostartSwitch"
                text: "Autostart Controller"
                checked: shunt.autoStart
                onToggled: shunt.autoStart = checked
            }
            RowLayout {
                objectName: "versionRow"
                visible: monitorSwitch.checked
                TavText { text: "Version"; Layout.fillWidth: true }
                CompactCombo {
                    model: ["Latest", "Last"]
                    currentIndex: shunt.version
                    onActivated: shunt.version = index
                }
            }
            RowLayout {
                objectName: "argsRow"
                visible: autostartSwitch.checked
                TavText { text: "Args"; Layout.fillWidth: true }
                TavTextField {
                    Layout.preferredWidth: page.width * 0.6
                    text: shunt.args
                    placeholderText: "Command Line"
                    horizontalAlignment: TextInput.AlignRight
                    onAccepted: shunt.args = text
                }
            }
        }
    }
}
