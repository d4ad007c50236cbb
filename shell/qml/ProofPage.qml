// The proof viewer: the pictures of the proof or snapshot folder, the chosen one, and when it was
// on the screens within a period. Every change of picture or period asks the program again
// (newProof); the program answers with "proof_list", one rich-text line per interval. Where the
// page is narrow for two columns (a large scale) the pictures stand above the proofs.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Qt.labs.folderlistmodel 2.15

Item {
    id: page

    signal newProof(string file, int mode)

    property string currentFile: ""
    property int period: 0

    function ask() {
        if (currentFile !== "")
            newProof(currentFile, period)
    }
    onCurrentFileChanged: ask()
    onPeriodChanged: ask()

    readonly property bool narrow: width < dpi.paletteSize * 16

    GridLayout {
        anchors.fill: parent
        anchors.margins: dpi.spacing
        columns: page.narrow ? 1 : 2
        columnSpacing: dpi.padding
        rowSpacing: dpi.spacing

        ColumnLayout {
            Layout.preferredWidth: page.narrow ? -1 : dpi.paletteSize * 6
            Layout.fillWidth: page.narrow
            Layout.fillHeight: !page.narrow
            Layout.alignment: Qt.AlignTop

            TavText {
                text: "Proof Images"
                font.pixelSize: dpi.fontSizeHeading * 1.125
                color: theme.captionColor
            }
            CompactCombo {
                id: folderChoice
                objectName: "proofFolderChoice"
                Layout.fillWidth: true
                model: ["Proof Images", "Snapshots"]
            }
            ListView {
                id: files
                objectName: "proofFiles"
                Layout.fillWidth: true
                Layout.fillHeight: !page.narrow
                Layout.preferredHeight: page.narrow ? Math.min(count, 3) * dpi.paletteSize * 0.8 : -1
                clip: true
                ScrollIndicator.vertical: ScrollIndicator {}
                model: FolderListModel {
                    folder: "file://" + (folderChoice.currentIndex === 0 ? global_settings.proofFolder
                                                                         : global_settings.snapFolder)
                    nameFilters: ["*.png", "*.jpg", "*.jpeg", "*.bmp"]
                    showDirs: false
                    sortField: FolderListModel.Time
                }
                delegate: TavItemDelegate {
                    width: files.width
                    text: fileName
                    highlighted: page.currentFile === fileURL.toString()
                    onClicked: page.currentFile = fileURL.toString()
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: dpi.spacing

            Image {
                objectName: "proofImage"
                Layout.fillWidth: true
                Layout.preferredHeight: parent.height * 0.45
                fillMode: Image.PreserveAspectFit
                source: page.currentFile
                asynchronous: true
            }
            TavTabBar {
                id: periods
                objectName: "proofPeriods"
                Layout.fillWidth: true
                currentIndex: page.period
                onCurrentIndexChanged: page.period = currentIndex
                Repeater {
                    model: ["Today", "This Week", "This Month", "All"]
                    TavTabButton { text: modelData }
                }
            }
            ListView {
                id: proofs
                objectName: "proofList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                ScrollBar.vertical: ScrollBar {}
                model: proof_list
                delegate: Text {
                    width: proofs.width
                    wrapMode: Text.Wrap
                    textFormat: Text.RichText
                    text: modelData
                    color: theme.textLightColor
                    font.family: "DejaVu Sans Mono"
                    font.pixelSize: dpi.fontSizeConsole
                }
            }
        }
    }
}
