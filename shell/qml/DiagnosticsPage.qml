// Diagnostics: the engine's frame rates and the health monitor's active errors and warnings,
// grouped by error code (the monitor lists them in code order).
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "Util.js" as Util

Rectangle {
    objectName: "diagnosticsPage"
    color: theme.deepColor

    // Badge colours by severity: 2 error, 1 warning, else none.
    function severityColour(severity) {
        return severity >= 2 ? theme.tavRed : severity === 1 ? theme.tavOrange : theme.tavGreen
    }
    // Material icons by the kind of object: tile, adapter, screen, else the system.
    function kindIcon(kind) {
        return kind === 1 ? "\ue8f0" : kind === 2 ? "\ue8be" : kind === 3 ? "\ue333" : "\ue30a"
    }
    // Columns sized by the text they hold; a page narrower than a row scrolls sideways.
    readonly property real badgeSize: dpi.paletteSize * 0.8
    readonly property real objectWidth: dpi.fontSizeLabel * 10
    readonly property real timeWidth: dpi.fontSizeLabel * 11
    readonly property real figureWidth: dpi.fontSizeLabel * 8
    readonly property real rowWidth: badgeSize + dpi.spacing + objectWidth + timeWidth + 2 * figureWidth

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: dpi.padding
        spacing: dpi.spacing

        TavCaption { text: "Diagnostics"; Layout.alignment: Qt.AlignHCenter }
        GridLayout {
            Layout.alignment: Qt.AlignHCenter
            columns: 2
            columnSpacing: dpi.padding
            rowSpacing: dpi.spacing * 0.5

            TavText { text: "VSync" }
            TavText { objectName: "vsyncTime"; text: global.vsyncTime.toFixed(1) + " Hz" }
            TavText { text: "Frames" }
            TavText { objectName: "frameTime"; text: global.frameTime.toFixed(1) + " Hz" }
            TavText { text: "Engine" }
            TavText { objectName: "engineTime"; text: global.engineTime.toFixed(1) + " Hz" }
            // The monitor's text stands in while the list has not caught up with it.
            TavText { text: "Errors"; visible: errorList.count === 0 }
            TavText {
                objectName: "errorText"
                visible: errorList.count === 0
                text: global.errorText === "" ? "none" : global.errorText
                color: global.errorSeverity >= 2 ? Util.readable(theme.tavRed, theme.deepColor)
                     : global.errorSeverity === 1 ? Util.readable(theme.tavOrange, theme.deepColor) : theme.textLightColor
            }
        }

        ListView {
            id: errorList
            objectName: "errorList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: errorModel
            contentWidth: Math.max(width, rowWidth)
            flickableDirection: Flickable.AutoFlickIfNeeded
            ScrollBar.vertical: ScrollBar {}
            ScrollBar.horizontal: ScrollBar {
                policy: errorList.contentWidth > errorList.width ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
            }

            delegate: Column {
                id: row
                width: errorList.contentWidth
                readonly property int code: modelData.category
                // The first error of its code heads its group.
                readonly property bool first: index === 0
                    || errorModel.data(errorModel.index(index - 1, 0), 256).category !== code

                Item { width: 1; height: dpi.spacing; visible: row.first && index > 0 }
                Row {
                    objectName: "errorGroup" + row.code
                    visible: row.first
                    spacing: dpi.spacing
                    Rectangle {
                        id: badge
                        width: badgeSize
                        height: width
                        radius: dpi.spacing * 0.5
                        color: severityColour(global.errorSeverityCode(row.code))
                        Text {
                            anchors.centerIn: parent
                            text: kindIcon(global.errorType(row.code))
                            font.family: "Material Icons"
                            font.pixelSize: parent.width * 0.7
                            color: Util.inkOn(badge.color)
                        }
                    }
                    TavText {
                        id: groupCount
                        objectName: "errorCount" + row.code
                        anchors.verticalCenter: parent.verticalCenter
                        text: global.errorTypeCount(row.code)
                        font.pixelSize: dpi.fontSizeHeading
                        font.bold: true
                    }
                    // A long name wraps within the width in sight rather than running past it.
                    TavText {
                        objectName: "errorName" + row.code
                        width: Math.min(row.width, errorList.width) - badgeSize - groupCount.width - 2 * dpi.spacing
                        wrapMode: Text.WordWrap
                        anchors.verticalCenter: parent.verticalCenter
                        text: global.errorString(row.code)
                        font.pixelSize: dpi.fontSizeHeading
                        color: theme.captionColor
                    }
                }
                Row {
                    visible: row.first
                    x: badgeSize + dpi.spacing
                    TavText { width: objectWidth; text: global.errorHeading(row.code); color: theme.textMediumColor }
                    TavText { width: timeWidth; text: "Raised"; color: theme.textMediumColor }
                    TavText { width: figureWidth; text: global.errorHeadingParam1(row.code); color: theme.textMediumColor }
                    TavText { width: figureWidth; text: global.errorHeadingParam2(row.code); color: theme.textMediumColor }
                }
                Row {
                    objectName: "errorRow"
                    x: badgeSize + dpi.spacing
                    TavText { width: objectWidth; text: modelData.object; elide: Text.ElideRight }
                    TavText { width: timeWidth; text: modelData.time }
                    TavText { width: figureWidth; text: modelData.arg1; elide: Text.ElideRight }
                    TavText { width: figureWidth; text: modelData.arg2; elide: Text.ElideRight }
                }
            }
        }
    }
}
