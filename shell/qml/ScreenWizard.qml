// The screen wizard: a new screen as a grid of tiles and a list of sections, each named by its
// four corner tiles. The wall shows what is being defined; a cancel puts the old screens back.
// It fits the window at every scale: its rows wrap where the window is narrow for them.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15

Popup {
    id: wizard
    objectName: "screenWizard"
    modal: true
    closePolicy: Popup.NoAutoClose
    // Within the window, a margin around it.
    readonly property real room: parent ? parent.Window.width - 2 * dpi.padding : dpi.paletteSize * 20
    width: Math.min(dpi.paletteSize * 26, room)
    height: Math.min(dpi.paletteSize * 18, parent ? parent.Window.height - 2 * dpi.padding : dpi.paletteSize * 18)
    padding: dpi.padding
    background: Rectangle { color: theme.deepColor; border.color: theme.shade3Color; radius: 2 }

    property bool savedLock: false
    readonly property var cornerColours: ["green", "yellow", "cyan", "blue"]
    readonly property var sectionColours: ["#e6194b", "#3cb44b", "#4363d8", "#f58231", "#911eb4",
        "#46f0f0", "#f032e6", "#bcf60c"]
    readonly property var checkTexts: ({
        "-1": "Top Left tile bad TNL...", "-2": "Top Right tile bad TNL...",
        "-3": "Bottom Left tile bad TNL...", "-4": "Bottom Right tile bad TNL...",
        "-5": "Adapter is not unique...", "-6": "Strand is not unique...",
        "-7": "Tiles do not form rectangular section...",
        "-8": "Top Left tile belongs to existing section...",
        "-9": "Top Right tile belongs to existing section...",
        "-10": "Bottom Left tile belongs to existing section...",
        "-11": "Bottom Right tile belongs to existing section..."
    })

    ListModel { id: rows }

    function begin() {
        if (!global.lock()) {
            global.showSnack("Unabled to get engine lock...", theme.tavRed, "white")
            return
        }
        savedLock = global.savingLocked
        global.savingLocked = true
        global.tempSections(false)
        global.pushScreens()
        rows.clear()
        rows.append({ tl: "", tr: "", bl: "", br: "", verdict: "" })
        nameField.text = ""
        idField.text = ""
        open()
    }

    // The corner list of every row, four names a row.
    function cornerList() {
        var list = []
        for (var i = 0; i < rows.count; ++i) {
            var r = rows.get(i)
            list.push(r.tl, r.tr, r.bl, r.br)
        }
        return list
    }

    // Checks every row and paints the wall: good sections framed and numbered, bad corners coloured.
    function checkAll() {
        global.clearPatterns()
        global.setPatternBackgroundModes(true)
        var good = 0
        for (var i = 0; i < rows.count; ++i) {
            var r = rows.get(i)
            var code = global.checkSections(r.tl, r.tr, r.bl, r.br, true)
            if (code >= 0) {
                ++good
                global.setSectionPattern(r.tl, r.tr, r.bl, r.br, String(i + 1), sectionColours[i % 8])
                rows.setProperty(i, "verdict", global.sectionSummary(r.tl, r.tr, r.bl, r.br))
            } else {
                var names = [r.tl, r.tr, r.bl, r.br]
                for (var k = 0; k < 4; ++k)
                    if (global.checkTile(names[k]))
                        global.setTileColour(names[k], cornerColours[k])
                rows.setProperty(i, "verdict", checkTexts[String(code)] || "")
            }
        }
        return good === rows.count
    }

    function finish(create) {
        if (global.engineMode !== 0)
            global.stop()
        global.tempScreenSetup(false)
        global.clearPatterns()
        global.setPatternBackgroundModes(false)
        global.savingLocked = savedLock
        global.unlock()
        if (create) {
            global.discardScreens()
            global.createScreen(nameField.text, idField.text, widthBox.value, heightBox.value, cornerList())
            global.enumerate()
        } else {
            global.popScreens()
        }
        close()
    }

    contentItem: ColumnLayout {
        spacing: dpi.spacing
        TavCaption { Layout.fillWidth: true; text: "New Screen" }
        RowLayout {
            spacing: dpi.spacing
            TavText { text: "Name" }
            TavTextField { id: nameField; objectName: "wizardName"; Layout.fillWidth: true }
            TavText { text: "Id" }
            TavTextField { id: idField; objectName: "wizardId"; Layout.preferredWidth: dpi.paletteSize * 4 }
        }
        RowLayout {
            spacing: dpi.spacing
            TavText { text: "Tiles wide" }
            TavSpinBox { id: widthBox; objectName: "wizardWidth"; from: 1; to: 1000; value: 1 }
            TavText { text: "high" }
            TavSpinBox { id: heightBox; objectName: "wizardHeight"; from: 1; to: 1000; value: 1 }
        }
        ListView {
            id: rowList
            objectName: "wizardRows"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: rows
            spacing: dpi.spacing
            ScrollIndicator.vertical: ScrollIndicator {}
            // A row's four corners, then what the check found; the verdict goes under the corners
            // where the row is narrow for both.
            delegate: Flow {
                id: row
                width: rowList.width
                spacing: dpi.spacing * 1.5
                property int rowIndex: index
                readonly property real cornerWidth: Math.min(dpi.paletteSize * 3,
                    (rowList.width - number.width - 4 * spacing) / 4)
                TavText {
                    id: number
                    height: dpi.paletteSize
                    verticalAlignment: Text.AlignVCenter
                    text: (row.rowIndex + 1) + "."
                }
                TavTextField {
                    width: row.cornerWidth
                    placeholderText: "Top Left"
                    text: tl
                    onEditingFinished: rows.setProperty(row.rowIndex, "tl", text.trim())
                }
                TavTextField {
                    width: row.cornerWidth
                    placeholderText: "Top Right"
                    text: tr
                    onEditingFinished: rows.setProperty(row.rowIndex, "tr", text.trim())
                }
                TavTextField {
                    width: row.cornerWidth
                    placeholderText: "Bottom Left"
                    text: bl
                    onEditingFinished: rows.setProperty(row.rowIndex, "bl", text.trim())
                }
                TavTextField {
                    width: row.cornerWidth
                    placeholderText: "Bottom Right"
                    text: br
                    onEditingFinished: rows.setProperty(row.rowIndex, "br", text.trim())
                }
                TavText {
                    width: Math.max(dpi.paletteSize * 4, row.width - number.width - 4 * (row.cornerWidth + row.spacing) - row.spacing)
                    visible: text.length > 0
                    text: verdict
                    wrapMode: Text.Wrap
                }
            }
        }
        RowLayout {
            spacing: dpi.spacing
            TavButton { text: "Add Section"; onClicked: rows.append({ tl: "", tr: "", bl: "", br: "", verdict: "" }) }
            TavButton { objectName: "wizardCheck"; text: "Check"; onClicked: wizard.checkAll() }
            Item { Layout.fillWidth: true }
            TavButton { objectName: "wizardCancel"; text: "Cancel"; onClicked: wizard.finish(false) }
            TavButton {
                objectName: "wizardCreate"
                text: "Create"
                onClicked: if (wizard.checkAll()) wizard.finish(true)
            }
        }
    }
}
