// Diagnostics: the engine's frame rates and the controller's current error.
import QtQuick 2.15
import QtQuick.Layouts 1.15
import "Util.js" as Util

Rectangle {
    objectName: "diagnosticsPage"
    color: theme.deepColor

    GridLayout {
        anchors.centerIn: parent
        columns: 2
        columnSpacing: dpi.padding
        rowSpacing: dpi.spacing

        TavCaption { text: "Diagnostics"; Layout.columnSpan: 2; Layout.alignment: Qt.AlignHCenter }
        TavText { text: "VSync" }
        TavText { objectName: "vsyncTime"; text: global.vsyncTime.toFixed(1) + " Hz" }
        TavText { text: "Frames" }
        TavText { objectName: "frameTime"; text: global.frameTime.toFixed(1) + " Hz" }
        TavText { text: "Engine" }
        TavText { objectName: "engineTime"; text: global.engineTime.toFixed(1) + " Hz" }
        TavText { text: "Errors" }
        TavText {
            objectName: "errorText"
            text: global.errorText === "" ? "none" : global.errorText
            color: global.errorSeverity >= 2 ? Util.readable(theme.tavRed, theme.deepColor)
                 : global.errorSeverity === 1 ? Util.readable(theme.tavOrange, theme.deepColor) : theme.textLightColor
        }
    }
}
