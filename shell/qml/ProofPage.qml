// The proof viewer: the pictures of the proof or snapshot folder, the chosen one, and when it was
// on the screens within a period. Every change of picture or period asks the program again
// (newProof); the program answers with "proof_list", one rich-text line per interval.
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

    RowLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 12

        ColumnLayout {
            Layout.preferredWidth: 240
            Layout.fillHeight: true

            Label {
                text: "Proof Images"
                font.pixelSize: dpi.fontSizeHeading * 1.125
            }
            ComboBox {
                id: folderChoice
                objectName: "proofFolderChoice"
                Layout.fillWidth: true
                model: ["Proof Images", "Snapshots"]
            }
            ListView {
                id: files
                objectName: "proofFiles"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                model: FolderListModel {
                    folder: "file://" + (folderChoice.currentIndex === 0 ? global_settings.proofFolder
                                                                         : global_settings.snapFolder)
                    nameFilters: ["*.png", "*.jpg", "*.jpeg", "*.bmp"]
                    showDirs: false
                    sortField: FolderListModel.Time
                }
                delegate: ItemDelegate {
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
            spacing: 8

            Image {
                objectName: "proofImage"
                Layout.fillWidth: true
                Layout.preferredHeight: parent.height * 0.45
                fillMode: Image.PreserveAspectFit
                source: page.currentFile
                asynchronous: true
            }
            TabBar {
                id: periods
                objectName: "proofPeriods"
                Layout.fillWidth: true
                currentIndex: page.period
                onCurrentIndexChanged: page.period = currentIndex
                Repeater {
                    model: ["Today", "This Week", "This Month", "All"]
                    TabButton { text: modelData }
                }
            }
            ListView {
                id: proofs
                objectName: "proofList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                model: proof_list
                delegate: Text {
                    width: proofs.width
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
