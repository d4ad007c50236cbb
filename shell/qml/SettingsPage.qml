// The settings page: every control writes its value to "global_settings", which brings it into
// range, keeps it and saves the settings file about a second later.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

ScrollView {
    id: page
    clip: true
    contentWidth: availableWidth

    component Heading: Label {
        Layout.columnSpan: 2
        Layout.topMargin: 14
        font.pixelSize: dpi.fontSizeHeading * 1.125
        color: theme.tavOrange
    }
    component Setting: Label {
        Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
        color: theme.textLightColor
    }
    component Flag: TavSwitch {
        property string setting
        objectName: setting
        checked: global_settings[setting]
        onToggled: global_settings[setting] = checked
    }
    component Number: SpinBox {
        property string setting
        objectName: setting
        editable: true
        value: global_settings[setting]
        onValueModified: global_settings[setting] = value
    }
    component Entry: TavTextField {
        property string setting
        objectName: setting
        Layout.preferredWidth: 360
        text: global_settings[setting]
        onEditingFinished: global_settings[setting] = text
    }

    GridLayout {
        width: page.availableWidth - 24
        x: 12
        columns: 2
        columnSpacing: 16
        rowSpacing: 4

        Heading { text: "Start-up and engine" }
        Setting { text: "Start automatically" }
        Flag { setting: "autoStart" }
        Setting { text: "Restart on new tiles" }
        Flag { setting: "restartOnNew" }
        Setting { text: "Safe brightness at start-up" }
        Flag { setting: "safeStartup" }
        Setting { text: "Safe brightness target" }
        Number { setting: "safeTarget"; from: 20; to: 5000 }
        Setting { text: "Video only" }
        Flag { setting: "videoOnly" }
        Setting { text: "Automatic pixel format" }
        Flag { setting: "autoFormat" }
        Setting { text: "Throttle network" }
        Flag { setting: "throttleNetwork" }
        Setting { text: "Frame timing" }
        ComboBox {
            objectName: "timingMethod"
            model: ["Cycle", "Monitor", "Capture", "Adaptive"]
            currentIndex: global_settings.timingMethod
            onActivated: global_settings.timingMethod = index
        }
        Setting { text: "Frame rate (Hz)" }
        TextField {
            objectName: "timing"
            validator: DoubleValidator { bottom: 1; top: 240 }
            text: (1 / global_settings.timing).toFixed(3)
            onEditingFinished: global_settings.timing = 1 / parseFloat(text)
        }
        Setting { text: "Close to tray" }
        Flag { setting: "closeToTray" }
        Setting { text: "Run schedules" }
        Flag { setting: "useSchedule" }

        Heading { text: "Place" }
        Setting { text: "Location" }
        Entry { setting: "location" }
        Setting { text: "Latitude" }
        TextField {
            objectName: "latitude"
            validator: DoubleValidator { bottom: -90; top: 90; decimals: 4 }
            text: global_settings.latitude.toFixed(4)
            onEditingFinished: global_settings.latitude = parseFloat(text)
        }
        Setting { text: "Longitude" }
        TextField {
            objectName: "longitude"
            validator: DoubleValidator { bottom: -180; top: 180; decimals: 4 }
            text: global_settings.longitude.toFixed(4)
            onEditingFinished: global_settings.longitude = parseFloat(text)
        }

        Heading { text: "Remote access and cloud" }
        Setting { text: "WebSocket server" }
        Flag { setting: "useSocketServer" }
        Setting { text: "Telnet console" }
        Flag { setting: "useTelnet" }
        Setting { text: "Password" }
        RowLayout {
            // Write-only: the password is never shown or read back.
            TextField {
                id: password
                objectName: "key"
                Layout.preferredWidth: 260
                echoMode: TextInput.Password
                placeholderText: global_settings.hasKey ? "set (type to replace)" : "none"
                onAccepted: {
                    if (text !== "") {
                        global_settings.key = text
                        text = ""
                    }
                }
            }
            Button {
                text: "Clear"
                enabled: global_settings.hasKey
                onClicked: global_settings.key = ""
            }
        }
        Setting { text: "Cloud link" }
        Flag { setting: "useCloud" }
        Setting { text: "Cloud server" }
        Entry { setting: "server" }
        Setting { text: "Cloud environment" }
        ComboBox {
            objectName: "mqServer"
            model: ["Production", "Staging", "Development"]
            currentIndex: global_settings.mqServer
            onActivated: global_settings.mqServer = index
        }
        Setting { text: "Controller id" }
        Entry { setting: "uid" }
        Setting { text: "Controller name" }
        Entry { setting: "clientName" }
        Setting { text: "Organization" }
        Entry { setting: "organization" }

        Heading { text: "Logs" }
        Setting { text: "Log file" }
        Flag { setting: "logging" }
        Setting { text: "Tile statistics log" }
        Flag { setting: "logStats" }
        Setting { text: "Tile resets before an error" }
        Number { setting: "tileResetCount"; from: 0; to: 100 }
        Setting { text: "Data folder" }
        Label {
            text: global_settings.localPath().toString().replace("file://", "")
            color: theme.textMediumColor
        }

        Heading { text: "Proof of play" }
        Setting { text: "Proof of play" }
        Flag { setting: "useProof" }
        Setting { text: "Proof log" }
        Flag { setting: "logProof" }
        Setting { text: "Upload proofs" }
        Flag { setting: "uploadProof" }
        Setting { text: "Match threshold" }
        Number { setting: "proofThreshold"; from: 500; to: 8000; stepSize: 100 }
        Setting { text: "Match media files" }
        Flag { setting: "matchProof" }
        Setting { text: "Save unmatched pictures" }
        Flag { setting: "saveProof" }
        Setting { text: "Detect blank screens" }
        Flag { setting: "detectBlank" }
        Setting { text: "Blank after (s)" }
        Number { setting: "blankThreshold"; from: 60; to: 3600 }
        Setting { text: "Detect frozen screens" }
        Flag { setting: "detectFrozen" }
        Setting { text: "Frozen after (s)" }
        Number { setting: "frozenThreshold"; from: 60; to: 3600 }
        Setting { text: "Verbose" }
        Flag { setting: "proofVerbose" }

        Heading { text: "Folders" }
        Setting { text: "Media" }
        TextField {
            objectName: "mediaFolder"
            Layout.preferredWidth: 360
            text: global_settings.mediaFolder
            placeholderText: global_settings.defaultMediaFolder
            onEditingFinished: global_settings.mediaFolder = text
        }
        Setting { text: "Proof media" }
        RowLayout {
            TextField {
                objectName: "proofFolder"
                Layout.preferredWidth: 360
                text: global_settings.proofFolder
                onEditingFinished: global_settings.proofFolder = text
            }
            Button {
                text: "Scala"
                visible: global_settings.scalaInstalled
                onClicked: global_settings.proofFolder = global_settings.scalaPath()
            }
            Button {
                text: "BroadSign"
                visible: global_settings.broadsignInstalled
                onClicked: global_settings.proofFolder = global_settings.broadsignPath()
            }
        }
        Setting { text: "Unmatched pictures" }
        TextField {
            objectName: "saveFolder"
            Layout.preferredWidth: 360
            text: global_settings.saveFolder
            placeholderText: global_settings.defaultUnknownFolder
            onEditingFinished: global_settings.saveFolder = text
        }
        Setting { text: "On-web media" }
        Label { text: global_settings.onWebFolder; color: theme.textMediumColor }
        Setting { text: "Snapshots" }
        Label { text: global_settings.snapFolder; color: theme.textMediumColor }
    }
}
