// The controller's main page: a bar of page buttons, the pages, and the snack bar. The program
// binds the root's signals to its page and main-button slots and sets mainButtonColor.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15

Item {
    id: root
    width: 955
    height: 943

    signal mainButtonClicked()
    signal newProof(string file, int mode)
    signal homePressed()
    signal consolePressed()
    signal screenPressed()
    signal adapterPressed()
    signal capturePressed()
    signal schedulePressed()
    signal settingsPressed()
    signal mediaPressed()
    signal healthPressed()
    // The settings page's settings-file buttons, for the window's load and save dialogs.
    signal loadPressed()
    signal savePressed()
    // The test page's controls, for the window's slots of the same names.
    signal screenLeftPressed()
    signal screenRightPressed()
    signal inputComboCurrentIndexChanged(int index)
    signal patternComboCurrentIndexChanged(int index)
    signal statsComboCurrentIndexChanged(int index)
    signal angleSliderValueChanged(int value)

    property color mainButtonColor: "darkgreen"

    function pagePressed(page) {
        switch (page) {
        case 0: homePressed(); break
        case 1: screenPressed(); break
        case 2: adapterPressed(); break
        case 3: consolePressed(); break
        case 4: capturePressed(); break
        case 5: schedulePressed(); break
        case 6: settingsPressed(); break
        case 9: global.currentPage = 9; break // the proof viewer has no slot of its own
        case 10: mediaPressed(); break
        case 13: healthPressed(); break
        case 100: global.currentPage = 100; break // nor the test page
        }
    }

    // Whether a page loaded from its own file is there to show.
    function pageShown(page) {
        var loader = findPage(page)
        return loader !== null && loader.status === Loader.Ready
    }
    function findPage(page) {
        for (var i = 0; i < pages.children.length; ++i)
            if (pages.children[i].objectName === "page" + page)
                return pages.children[i]
        return null
    }

    function showSnack(text, colour, textColour) {
        snack.show(text, colour, textColour)
    }

    Material.theme: global.theme === 1 ? Material.Light : Material.Dark
    Material.accent: theme.tavOrange

    // The interface scale steps by one within 0..5.
    Shortcut { sequence: "Ctrl++"; onActivated: global.dpi = Math.min(5, global.dpi + 1) }
    Shortcut { sequence: "Ctrl+-"; onActivated: global.dpi = Math.max(0, global.dpi - 1) }

    Rectangle {
        objectName: "mainBackground"
        anchors.fill: parent
        color: theme.deepBlueColor
    }

    RowLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: statusBar.top
        spacing: 0

        // The page buttons; each tells the program, which sets global.currentPage.
        Rectangle {
            Layout.fillHeight: true
            Layout.preferredWidth: dpi.paletteSize * 3.5
            color: theme.menuColor

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 6
                spacing: 2

                Repeater {
                    model: [
                        { label: "Home", page: 0 },
                        { label: "Screens", page: 1 },
                        { label: "Adapters", page: 2 },
                        { label: "Console", page: 3 },
                        { label: "Inputs", page: 4 },
                        { label: "Schedule", page: 5 },
                        { label: "Settings", page: 6 },
                        { label: "Proof", page: 9 },
                        { label: "Media", page: 10 },
                        { label: "Health", page: 13 },
                        { label: "Test", page: 100 }
                    ]
                    delegate: TavButton {
                        Layout.fillWidth: true
                        objectName: "pageButton" + modelData.page
                        text: modelData.label
                        flat: global.currentPage !== modelData.page
                        highlighted: global.currentPage === modelData.page
                        onClicked: root.pagePressed(modelData.page)
                    }
                }
                // Brings the renderer window (the applet or the media player) to the front.
                TavButton {
                    Layout.fillWidth: true
                    objectName: "appButton"
                    text: "Applet"
                    flat: true
                    visible: global.showAppButton
                    onClicked: global.showApp()
                }
                Item { Layout.fillHeight: true }
                TavButton {
                    Layout.fillWidth: true
                    objectName: "lockButton"
                    text: "Lock"
                    flat: true
                    onClicked: lockSetup.open()
                }
                TavText {
                    Layout.fillWidth: true
                    text: "Tavrel"
                    horizontalAlignment: Text.AlignHCenter
                    color: theme.textMediumColor
                }
            }
        }

        Item {
            id: pages
            Layout.fillWidth: true
            Layout.fillHeight: true

            HomePage {
                anchors.fill: parent
                visible: global.currentPage === 0
                buttonText: global.mainButtonText
                buttonColor: root.mainButtonColor
                onClicked: root.mainButtonClicked()
            }
            ScreensPage {
                anchors.fill: parent
                visible: global.currentPage === 1
            }
            AdaptersPage {
                anchors.fill: parent
                visible: global.currentPage === 2
            }
            ConsolePage {
                anchors.fill: parent
                visible: global.currentPage === 3
            }
            InputsPage {
                anchors.fill: parent
                visible: global.currentPage === 4
            }
            SchedulePage {
                anchors.fill: parent
                visible: global.currentPage === 5
            }
            SettingsPage {
                anchors.fill: parent
                visible: global.currentPage === 6
                onLoadPressed: root.loadPressed()
                onSavePressed: root.savePressed()
            }
            DiagnosticsPage {
                anchors.fill: parent
                visible: global.currentPage === 13
            }
            // Pages in files of their own, loaded by name; a page whose file is not there yet
            // shows the pending page instead.
            Repeater {
                model: [
                    { page: 9, file: "ProofPage.qml" },
                    { page: 10, file: "MediaPage.qml" },
                    { page: 100, file: "TestPage.qml" }
                ]
                delegate: Loader {
                    id: pageLoader
                    objectName: "page" + modelData.page
                    anchors.fill: parent
                    visible: global.currentPage === modelData.page
                    // Made when first shown, then kept.
                    property bool wanted: false
                    onVisibleChanged: if (visible) wanted = true
                    Component.onCompleted: if (visible) wanted = true
                    active: wanted
                    source: modelData.file
                    Connections {
                        target: pageLoader.item
                        ignoreUnknownSignals: true
                        function onNewProof(file, mode) { root.newProof(file, mode) }
                        function onScreenLeftPressed() { root.screenLeftPressed() }
                        function onScreenRightPressed() { root.screenRightPressed() }
                        function onInputComboCurrentIndexChanged(index) { root.inputComboCurrentIndexChanged(index) }
                        function onPatternComboCurrentIndexChanged(index) { root.patternComboCurrentIndexChanged(index) }
                        function onStatsComboCurrentIndexChanged(index) { root.statsComboCurrentIndexChanged(index) }
                        function onAngleSliderValueChanged(value) { root.angleSliderValueChanged(value) }
                    }
                }
            }
            PendingPage {
                anchors.fill: parent
                visible: [0, 1, 2, 3, 4, 5, 6, 13].indexOf(global.currentPage) < 0 && !pageShown(global.currentPage)
            }
        }
    }

    // The health monitor's count of errors and warnings and the worst of them; a click shows
    // the list on the diagnostics page.
    Rectangle {
        id: statusBar
        objectName: "statusBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: dpi.paletteSize * 0.6
        color: theme.menuColor

        MouseArea {
            anchors.fill: parent
            onClicked: root.pagePressed(13)
        }
        Row {
            anchors.verticalCenter: parent.verticalCenter
            x: dpi.spacing
            spacing: dpi.spacing
            Rectangle {
                objectName: "statusSeverity"
                anchors.verticalCenter: parent.verticalCenter
                width: statusText.font.pixelSize
                height: width
                radius: width / 2
                color: global.errorSeverity >= 2 ? theme.tavRed : global.errorSeverity === 1 ? theme.tavOrange
                                                                                             : theme.tavGreen
            }
            TavText {
                id: statusText
                objectName: "statusErrors"
                anchors.verticalCenter: parent.verticalCenter
                text: global.errorCount === 0 ? "No errors or warnings"
                      : global.errorCount + (global.errorCount === 1 ? " issue" : " issues") + ", worst: "
                        + (global.errorSeverity >= 2 ? "error" : "warning")
            }
        }
    }

    LockSetupDialog {
        id: lockSetup
    }

    // Over everything else, the snack bar too.
    LockDialog {
        anchors.fill: parent
        z: 100
    }

    SnackBar {
        id: snack
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
    }
}
