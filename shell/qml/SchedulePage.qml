// The schedule page: the schedules in the data root's "schedules" folder, and the one being
// edited ("schedule") with its items: start time, days, Lua text and repetition.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Qt.labs.folderlistmodel 2.15

Item {
    id: page
    objectName: "schedulePage"

    Component.onCompleted: schedule.ensureScheduleFolder()

    RowLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 12

        // The saved schedules; a click loads one into the editor.
        ColumnLayout {
            Layout.preferredWidth: 220
            Layout.fillHeight: true

            Label {
                text: "Schedules"
                font.pixelSize: dpi.fontSizeHeading * 1.125
            }
            ListView {
                id: files
                objectName: "scheduleFiles"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                model: FolderListModel {
                    folder: schedule.saveFolder()
                    nameFilters: ["*.schedule"]
                    showDirs: false
                }
                delegate: ItemDelegate {
                    width: files.width
                    text: fileName
                    highlighted: fileName === schedule.name
                    onClicked: schedule.load(fileURL)
                }
            }
            Button {
                Layout.fillWidth: true
                text: "New Schedule"
                onClicked: schedule.newSchedule()
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 8

            Label {
                objectName: "scheduleText"
                text: schedule.scheduleText + (schedule.dirty ? " *" : "")
                font.pixelSize: dpi.fontSizeHeading * 1.125
                color: schedule.current ? theme.tavGreen : theme.captionColor
            }
            Label {
                visible: !global_settings.useSchedule
                text: "Schedules are switched off in the settings"
                color: theme.tavOrange
            }

            // Wraps where the page is narrow for it (a large scale), so no button is cut off.
            Flow {
                Layout.fillWidth: true
                spacing: 6
                Button {
                    objectName: "addItem"
                    text: "Add Item"
                    onClicked: schedule.addEvent()
                }
                Button {
                    objectName: "saveSchedule"
                    text: "Save"
                    enabled: schedule.dirty || schedule.name === ""
                    onClicked: schedule.name === "" ? saveName.forceActiveFocus() : schedule.saveAs(schedule.name)
                }
                TextField {
                    id: saveName
                    objectName: "saveName"
                    width: 180
                    placeholderText: "Save as..."
                    onAccepted: {
                        if (text !== "") {
                            schedule.saveAs(text)
                            text = ""
                        }
                    }
                }
                Button {
                    text: "Revert"
                    enabled: schedule.dirty
                    onClicked: schedule.revert()
                }
                Button {
                    objectName: "makeCurrent"
                    text: "Make Current"
                    enabled: !schedule.current
                    onClicked: schedule.makeCurrent()
                }
                Button {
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
                spacing: 6
                model: schedule.events
                delegate: Frame {
                    id: row
                    width: items.width
                    property var item: modelData

                    ColumnLayout {
                        anchors.fill: parent
                        spacing: 4

                        RowLayout {
                            spacing: 8
                            TextField {
                                id: timeField
                                objectName: "itemTime"
                                Layout.preferredWidth: 100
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
                                Connections {
                                    target: row.item
                                    function onTimeChanged() { timeField.text = row.item.timeStr() }
                                }
                            }
                            Repeater {
                                model: [{ bit: 64, day: "Sa" }, { bit: 32, day: "Su" }, { bit: 16, day: "Mo" },
                                        { bit: 8, day: "Tu" }, { bit: 4, day: "We" }, { bit: 2, day: "Th" },
                                        { bit: 1, day: "Fr" }]
                                delegate: CheckBox {
                                    text: modelData.day
                                    checked: (row.item.days & modelData.bit) !== 0
                                    onToggled: row.item.updateFlag(checked, modelData.bit)
                                }
                            }
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 8
                            CheckBox {
                                text: "Repeat"
                                checked: row.item.repeat !== 0
                                onToggled: row.item.repeat = checked ? 1 : 0
                            }
                            Label { text: "every (s)"; enabled: row.item.repeat !== 0 }
                            SpinBox {
                                enabled: row.item.repeat !== 0
                                from: 0
                                to: 86400
                                editable: true
                                value: row.item.every
                                onValueModified: row.item.every = value
                            }
                            Label { text: "for (s)"; enabled: row.item.repeat !== 0 }
                            SpinBox {
                                enabled: row.item.repeat !== 0
                                from: 0
                                to: 86400
                                editable: true
                                value: row.item.duration
                                onValueModified: row.item.duration = value
                            }
                            Item { Layout.fillWidth: true }
                            Button {
                                text: "Remove"
                                flat: true
                                onClicked: schedule.removeEvent(index)
                            }
                        }
                        TextArea {
                            objectName: "itemScript"
                            Layout.fillWidth: true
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
