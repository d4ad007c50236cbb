// The settings page: every control writes its value to "global_settings" (theme and scale to
// "global"), which brings it into range, keeps it and saves the settings file about a second later.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

FormPage {
    objectName: "settingsPage"
    id: page
    form: rows

    // The window's dialogs that load a settings file into the controller or save its settings.
    signal loadPressed()
    signal savePressed()

    // The frame periods offered, in seconds, and their rates.
    readonly property var periods: [0.02083333333, 0.020, 0.01666666666]

    GridLayout {
        id: rows
        width: page.availableWidth - 2 * dpi.padding
        x: dpi.padding
        columns: 2
        columnSpacing: dpi.padding
        rowSpacing: dpi.spacing * 0.5

        FormHeading { text: "Start-up" }
        FormLabel { of: "autoStart"; text: "Auto Start" }
        SettingSwitch { target: global_settings; setting: "autoStart" }
        FormLabel { of: "restartOnNew"; text: "Restart on missing tiles" }
        RowLayout {
            spacing: dpi.spacing
            SettingSwitch { target: global_settings; setting: "restartOnNew" }
            FormLabel { of: "tileResetCount"; text: "Tiles" }
            SettingSpin { target: global_settings; setting: "tileResetCount"; from: 0; to: 100 }
        }
        FormLabel { of: "safeStartup"; text: "Safe Target Startup" }
        RowLayout {
            spacing: dpi.spacing
            SettingSwitch { target: global_settings; setting: "safeStartup" }
            FormLabel { of: "safeTarget"; text: "Target" }
            SettingSpin { target: global_settings; setting: "safeTarget"; from: 20; to: 5000 }
        }
        FormLabel { of: "closeToTray"; text: "Close to System Tray" }
        SettingSwitch { target: global_settings; setting: "closeToTray" }
        FormLabel { of: "useSchedule"; text: "Use Schedule" }
        SettingSwitch { target: global_settings; setting: "useSchedule" }

        FormHeading { text: "Engine" }
        FormLabel { of: "videoOnly"; text: "Video Only (old tile support)" }
        SettingSwitch { target: global_settings; setting: "videoOnly" }
        FormLabel { of: "autoFormat"; text: "Auto Set Format" }
        SettingSwitch { target: global_settings; setting: "autoFormat" }
        FormLabel { of: "throttleNetwork"; text: "Throttle on network congestion" }
        SettingSwitch { target: global_settings; setting: "throttleNetwork" }
        FormLabel { of: "timingMethod"; text: "Frame timing" }
        SettingCombo {
            target: global_settings
            setting: "timingMethod"
            model: ["Cycle", "Monitor", "Capture", "Adaptive"]
        }
        FormLabel { of: "timing"; text: "Frame rate" }
        CompactCombo {
            objectName: "timing"
            Layout.preferredWidth: dpi.paletteSize * 5
            model: ["48 Hz", "50 Hz", "60 Hz"]
            // A period read from an older file may be none of the three: it is shown as its rate.
            currentIndex: {
                for (var i = 0; i < page.periods.length; ++i)
                    if (Math.abs(page.periods[i] - global_settings.timing) < 1e-6)
                        return i
                return -1
            }
            displayText: currentIndex >= 0 ? currentText : (1 / global_settings.timing).toFixed(2) + " Hz"
            onActivated: global_settings.timing = page.periods[index]
        }

        FormHeading { text: "Appearance" }
        FormLabel { of: "theme"; text: "Theme" }
        SettingCombo { target: global; setting: "theme"; model: ["Dark", "Light"] }
        FormLabel { of: "dpi"; text: "Scale" }
        SettingCombo { target: global; setting: "dpi"; model: ["100%", "125%", "150%", "175%", "200%", "225%"] }

        FormHeading { text: "Remote access" }
        FormLabel { of: "useSocketServer"; text: "WebSocket Server" }
        SettingSwitch { target: global_settings; setting: "useSocketServer" }
        FormLabel { of: "useTelnet"; text: "Telnet Server" }
        SettingSwitch { target: global_settings; setting: "useTelnet" }
        FormLabel { of: "key"; text: "Password" }
        RowLayout {
            // Write-only: the password is never shown or read back.
            TavTextField {
                objectName: "key"
                Layout.preferredWidth: dpi.paletteSize * 6.5
                echoMode: TextInput.Password
                placeholderText: global_settings.hasKey ? "set (type to replace)" : "none"
                onAccepted: {
                    if (text !== "") {
                        global_settings.key = text
                        text = ""
                    }
                }
            }
            TavButton {
                objectName: "clearKey"
                text: "Clear"
                enabled: global_settings.hasKey
                onClicked: global_settings.key = ""
            }
        }

        FormHeading { text: "Cloud" }
        FormLabel { of: "useCloud"; text: "Connect to cloud" }
        SettingSwitch { target: global_settings; setting: "useCloud" }
        FormLabel { of: "mqServer"; text: "MQ Server" }
        SettingCombo { target: global_settings; setting: "mqServer"; model: ["Production", "Staging", "Development"] }
        FormLabel { of: "server"; text: "Cloud server" }
        SettingField { target: global_settings; setting: "server" }
        FormLabel { of: "clientName"; text: "Controller Name" }
        SettingField { target: global_settings; setting: "clientName" }
        FormLabel { of: "organization"; text: "Organization ID" }
        SettingField { target: global_settings; setting: "organization" }
        FormLabel { of: "uid"; text: "Controller id" }
        SettingField { target: global_settings; setting: "uid" }

        FormHeading { text: "Place" }
        FormLabel { of: "location"; text: "Location" }
        SettingField { target: global_settings; setting: "location" }
        FormLabel { of: "latitude"; text: "Latitude" }
        SettingField { target: global_settings; setting: "latitude"; decimals: 4; lowest: -90; highest: 90 }
        FormLabel { of: "longitude"; text: "Longitude" }
        SettingField { target: global_settings; setting: "longitude"; decimals: 4; lowest: -180; highest: 180 }

        FormHeading { text: "Logs" }
        FormLabel { of: "logging"; text: "Logging" }
        SettingSwitch { target: global_settings; setting: "logging" }
        FormLabel { of: "logStats"; text: "Log Tile Stats" }
        SettingSwitch { target: global_settings; setting: "logStats" }
        FormLabel { text: "Data folder" }
        TavText {
            objectName: "dataFolder"
            text: global_settings.localPath().toString().replace("file://", "")
            color: theme.textMediumColor
        }
        FormLabel { text: "Settings file" }
        RowLayout {
            spacing: dpi.spacing
            // Only while the wall is stopped: a load replaces the screens the engine reads.
            TavButton {
                objectName: "loadSettings"
                text: "Load..."
                enabled: global.engineMode === 0
                onClicked: page.loadPressed()
            }
            TavButton {
                objectName: "saveSettings"
                text: "Save..."
                enabled: global.engineMode === 0
                onClicked: page.savePressed()
            }
        }

        FormHeading { text: "Proof of play" }
        FormLabel { of: "useProof"; text: "Proof of play" }
        SettingSwitch { target: global_settings; setting: "useProof" }
        FormLabel { of: "logProof"; text: "Proof log" }
        SettingSwitch { target: global_settings; setting: "logProof" }
        FormLabel { of: "uploadProof"; text: "Upload proofs" }
        SettingSwitch { target: global_settings; setting: "uploadProof" }
        FormLabel { of: "proofThreshold"; text: "Threshold" }
        RowLayout {
            SettingSpin { target: global_settings; setting: "proofThreshold"; from: 1000; to: 8000; stepSize: 100 }
            TavText { text: "ms" }
        }
        FormLabel { of: "matchProof"; text: "Match media files" }
        SettingSwitch { target: global_settings; setting: "matchProof" }
        FormLabel { of: "saveProof"; text: "Save unknown proofs" }
        SettingSwitch { target: global_settings; setting: "saveProof" }
        FormLabel { of: "detectBlank"; text: "Warn on blank image" }
        RowLayout {
            SettingSwitch { target: global_settings; setting: "detectBlank" }
            SettingSpin { target: global_settings; setting: "blankThreshold"; from: 60; to: 3600 }
            TavText { text: "s" }
        }
        FormLabel { of: "detectFrozen"; text: "Warn on frozen image" }
        RowLayout {
            SettingSwitch { target: global_settings; setting: "detectFrozen" }
            SettingSpin { target: global_settings; setting: "frozenThreshold"; from: 60; to: 3600 }
            TavText { text: "s" }
        }
        FormLabel { of: "proofVerbose"; text: "Verbose" }
        SettingSwitch { target: global_settings; setting: "proofVerbose" }

        FormHeading { text: "Folders" }
        FormLabel { of: "mediaFolder"; text: "Media" }
        SettingField {
            target: global_settings
            setting: "mediaFolder"
            placeholderText: global_settings.defaultMediaFolder
        }
        FormLabel { of: "proofFolder"; text: "Proof media" }
        RowLayout {
            SettingField { target: global_settings; setting: "proofFolder" }
            TavButton {
                text: "Scala"
                visible: global_settings.scalaInstalled
                onClicked: global_settings.proofFolder = global_settings.scalaPath()
            }
            TavButton {
                text: "BroadSign"
                visible: global_settings.broadsignInstalled
                onClicked: global_settings.proofFolder = global_settings.broadsignPath()
            }
        }
        FormLabel { of: "saveFolder"; text: "Unknown proofs" }
        SettingField {
            target: global_settings
            setting: "saveFolder"
            placeholderText: global_settings.defaultUnknownFolder
        }
        FormLabel { text: "On-web media" }
        TavText { text: global_settings.onWebFolder; color: theme.textMediumColor }
        FormLabel { text: "Snapshots" }
        TavText { text: global_settings.snapFolder; color: theme.textMediumColor }
        Item { Layout.columnSpan: 2; Layout.preferredHeight: dpi.padding }
    }
}
