// The screen wizard: a new screen as a grid of tiles and a list of sections, each named by its
// four corner tiles. The wall shows what is being defined; a cancel puts the old screens back.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

Popup {
    id: wizard
    objectName: "screenWizard"
    modal: true
    closePolicy: Popup.NoAutoClose
    width: dpi.paletteSize * 26
    height: dpi.paletteSize * 18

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
        spacing: 8
        TavCaption { Layout.fillWidth: true; text: "New Screen" }
        RowLayout {
            TavText { text: "Name" }
            TavTextField { id: nameField; objectName: "wizardName"; Layout.fillWidth: true }
            TavText { text: "Id" }
            TavTextField { id: idField; objectName: "wizardId"; Layout.preferredWidth: dpi.paletteSize * 4 }
        }
        RowLayout {
            TavText { text: "Tiles wide" }
            SpinBox { id: widthBox; objectName: "wizardWidth"; from: 1; to: 1000; value: 1; editable: true }
            TavText { text: "high" }
            SpinBox { id: heightBox; objectName: "wizardHeight"; from: 1; to: 1000; value: 1; editable: true }
        }
        ListView {
            id: rowList
            objectName: "wizardRows"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: rows
            spacing: 4
            delegate: RowLayout {
                id: row
                width: rowList.width
                property int rowIndex: index
                TavText { text: (row.rowIndex + 1) + "." }
                TavTextField {
                    Layout.preferredWidth: dpi.paletteSize * 2.5
                    placeholderText: "Top Left"
                    text: tl
                    onEditingFinished: rows.setProperty(row.rowIndex, "tl", text.trim())
                }
                TavTextField {
                    Layout.preferredWidth: dpi.paletteSize * 2.5
                    placeholderText: "Top Right"
                    text: tr
                    onEditingFinished: rows.setProperty(row.rowIndex, "tr", text.trim())
                }
                TavTextField {
                    Layout.preferredWidth: dpi.paletteSize * 2.5
                    placeholderText: "Bottom Left"
                    text: bl
                    onEditingFinished: rows.setProperty(row.rowIndex, "bl", text.trim())
                }
                TavTextField {
                    Layout.preferredWidth: dpi.paletteSize * 2.5
                    placeholderText: "Bottom Right"
                    text: br
                    onEditingFinished: rows.setProperty(row.rowIndex, "br", text.trim())
                }
                TavText { Layout.fillWidth: true; text: verdict; wrapMode: Text.Wrap }
            }
        }
        RowLayout {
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
