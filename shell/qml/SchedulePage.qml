// The schedule page: the schedules in the data root's "schedules" folder, and the one being
// edited ("schedule") with its items: start time, days, Lua text and repetition. Where the page
// is narrow for two columns (a large scale) the list of schedules stands above the editor.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Qt.labs.folderlistmodel 2.15
import "Util.js" as Util

Item {
    id: page
    objectName: "schedulePage"
    readonly property bool narrow: width < dpi.paletteSize * 18

    Component.onCompleted: schedule.ensureScheduleFolder()

    GridLayout {
        anchors.fill: parent
        anchors.margins: dpi.spacing
        columns: page.narrow ? 1 : 2
        columnSpacing: dpi.padding
        rowSpacing: dpi.spacing

        // The saved schedules; a click loads one into the editor.
        ColumnLayout {
            Layout.preferredWidth: page.narrow ? -1 : dpi.paletteSize * 5.5
            Layout.fillWidth: page.narrow
            Layout.fillHeight: !page.narrow
            Layout.alignment: Qt.AlignTop

            TavText {
                text: "Schedules"
                font.pixelSize: dpi.fontSizeHeading * 1.125
                color: theme.captionColor
            }
            ListView {
                id: files
                objectName: "scheduleFiles"
                Layout.fillWidth: true
                Layout.fillHeight: !page.narrow
                Layout.preferredHeight: page.narrow ? Math.min(count, 3) * dpi.paletteSize * 0.8 : -1
                clip: true
                ScrollIndicator.vertical: ScrollIndicator {}
                model: FolderListModel {
                    folder: schedule.saveFolder()
                    nameFilters: ["*.schedule"]
                    showDirs: false
                }
                delegate: TavItemDelegate {
                    width: files.width
                    text: fileName
                    highlighted: fileName === schedule.name
                    onClicked: schedule.load(fileURL)
                }
            }
            TavButton {
                Layout.fillWidth: true
                text: "New Schedule"
                onClicked: schedule.newSchedule()
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: dpi.spacing

            TavText {
                objectName: "scheduleText"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: schedule.scheduleText + (schedule.dirty ? " *" : "")
                font.pixelSize: dpi.fontSizeHeading * 1.125
                color: schedule.current ? Util.readable(theme.tavGreen, theme.deepBlueColor) : theme.captionColor
            }
            TavText {
                visible: !global_settings.useSchedule
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "Schedules are switched off in the settings"
                color: Util.readable(theme.tavOrange, theme.deepBlueColor)
            }

            // Wraps where the page is narrow for it (a large scale), so no button is cut off.
            Flow {
                Layout.fillWidth: true
                spacing: dpi.spacing
                TavButton {
                    objectName: "addItem"
                    text: "Add Item"
                    onClicked: schedule.addEvent()
                }
                TavButton {
                    objectName: "saveSchedule"
                    text: "Save"
                    enabled: schedule.dirty || schedule.name === ""
                    onClicked: schedule.name === "" ? saveName.forceActiveFocus() : schedule.saveAs(schedule.name)
                }
                TavTextField {
                    id: saveName
                    objectName: "saveName"
                    width: dpi.paletteSize * 4.5
                    placeholderText: "Save as..."
                    onAccepted: {
                        if (text !== "") {
                            schedule.saveAs(text)
                            text = ""
                        }
                    }
                }
                TavButton {
                    text: "Revert"
                    enabled: schedule.dirty
                    onClicked: schedule.revert()
                }
                TavButton {
                    objectName: "makeCurrent"
                    text: "Make Current"
                    enabled: !schedule.current
                    onClicked: schedule.makeCurrent()
                }
                TavButton {
                    text: "Current"
                    onClicked: schedule.revertCurrent()
                }
            }

            ListView {
                id: items
                objectName: "scheduleItems"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                spacing: dpi.spacing
                ScrollBar.vertical: ScrollBar {}
                model: schedule.events
                // One item as a card: its time and days, its repetition, its Lua. The rows wrap
                // where the card is narrow for them.
                delegate: Rectangle {
                    id: row
                    width: items.width
                    height: card.implicitHeight + 2 * dpi.spacing
                    radius: 4
                    color: theme.shade1Color
                    border.color: theme.shade2Color
                    property var item: modelData

                    // A plain column: the card's height follows its rows' without a layout pass between.
                    Column {
                        id: card
                        x: dpi.spacing
                        y: dpi.spacing
                        width: row.width - 2 * dpi.spacing
                        spacing: dpi.spacing * 0.5

                        Flow {
                            width: parent.width
                            spacing: dpi.spacing
                            TavTextField {
                                id: timeField
                                objectName: "itemTime"
                                width: timeWidth.width + 2 * dpi.spacing
                                text: row.item.timeStr()
                                inputMask: "99:99:99"
                                validator: RegularExpressionValidator {
                                    regularExpression: /([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]/
                                }
                                onEditingFinished: {
                                    var parts = text.split(":")
                                    row.item.time = parseInt(parts[0], 10) * 3600 + parseInt(parts[1], 10) * 60
                                                    + parseInt(parts[2], 10)
                                }
                                TextMetrics { id: timeWidth; font: timeField.font; text: "00:00:00" }
                                Connections {
                                    target: row.item
                                    function onTimeChanged() { timeField.text = row.item.timeStr() }
                                }
                            }
                            // The week from Monday; each day keeps its bit of the item's mask.
                            Repeater {
                                model: [{ bit: 16, day: "Mo" }, { bit: 8, day: "Tu" }, { bit: 4, day: "We" },
                                        { bit: 2, day: "Th" }, { bit: 1, day: "Fr" }, { bit: 64, day: "Sa" },
                                        { bit: 32, day: "Su" }]
                                delegate: TavCheckBox {
                                    objectName: "itemDay" + modelData.day
                                    height: dpi.paletteSize
                                    text: modelData.day
                                    checked: (row.item.days & modelData.bit) !== 0
                                    onToggled: row.item.updateFlag(checked, modelData.bit)
                                }
                            }
                        }
                        Flow {
                            width: parent.width
                            spacing: dpi.spacing
                            TavCheckBox {
                                objectName: "itemRepeat"
                                height: dpi.paletteSize
                                text: "Repeat"
                                checked: row.item.repeat !== 0
                                onToggled: row.item.repeat = checked ? 1 : 0
                            }
                            RowLayout {
                                spacing: dpi.spacing
                                TavText { text: "every (s)"; enabled: row.item.repeat !== 0 }
                                TavSpinBox {
                                    objectName: "itemEvery"
                                    enabled: row.item.repeat !== 0
                                    from: 0
                                    to: 86400
                                    value: row.item.every
                                    onValueModified: row.item.every = value
                                }
                            }
                            RowLayout {
                                spacing: dpi.spacing
                                TavText { text: "for (s)"; enabled: row.item.repeat !== 0 }
                                TavSpinBox {
                                    objectName: "itemDuration"
                                    enabled: row.item.repeat !== 0
                                    from: 0
                                    to: 86400
                                    value: row.item.duration
                                    onValueModified: row.item.duration = value
                                }
                            }
                            TavButton {
                                text: "Remove"
                                onClicked: schedule.removeEvent(index)
                            }
                        }
                        TavTextArea {
                            objectName: "itemScript"
                            width: parent.width
                            placeholderText: "Lua"
                            font.family: "DejaVu Sans Mono"
                            text: row.item.script
                            onEditingFinished: row.item.script = text
                        }
                    }
                }
            }
        }
    }
}
