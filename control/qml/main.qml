// The remote-control window: the server list, the console, the home page and the walkthrough,
// one swipe apart; only the page shown and its neighbours exist at a time.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Window 2.15
import Qt.labs.settings 1.1
import "Util.js" as Util

ApplicationWindow {
    id: window
    title: "Tavrel Setup"
    width: 640
    height: 480
    visible: true
    Material.theme: Material.Dark
    Material.accent: Material.Purple

    // From the program's resources: the pages name "Lato" and "Material Icons" once these load.
    FontLoader {
        id: latoFont
        objectName: "latoFont"
        source: "qrc:///Lato-Regular.ttf"
    }
    FontLoader {
        id: iconFont
        objectName: "iconFont"
        source: "qrc:///MaterialIcons-Regular.ttf"
    }

    Settings {
        id: placement
        category: "window"
        property int desktopWidth: 0
        property int desktopHeight: 0
    }

    Component.onCompleted: {
        // A window placed on another desktop size may lie off screen: centre it then.
        if (placement.desktopWidth !== Screen.desktopAvailableWidth
                || placement.desktopHeight !== Screen.desktopAvailableHeight) {
            x = (Screen.desktopAvailableWidth - width) / 2
            y = (Screen.desktopAvailableHeight - height) / 2
        }
    }
    onClosing: {
        placement.desktopWidth = Screen.desktopAvailableWidth
        placement.desktopHeight = Screen.desktopAvailableHeight
    }

    Shortcut {
        sequence: "Ctrl+Up"
        context: Qt.ApplicationShortcut
        onActivated: global.dpi = Math.min(5, global.dpi + 1)
    }
    Shortcut {
        sequence: "Ctrl+Down"
        context: Qt.ApplicationShortcut
        onActivated: global.dpi = Math.max(0, global.dpi - 1)
    }
    Shortcut {
        sequences: ["Ctrl+Shift+Up", "Ctrl+Shift+Down"]
        context: Qt.ApplicationShortcut
        onActivated: global.theme = (global.theme + 1) % 2
    }

    Connections {
        target: tavrel
        function onConnectedChanged() { view.currentIndex = tavrel.connected ? 1 : 0 }
    }

    SwipeView {
        id: view
        objectName: "pages"
        anchors.fill: parent

        Repeater {
            model: ["Server.qml", "ConsoleForm.qml", "HomeForm.qml", "IntroPage.qml",
                    "SelectAdaptersPage.qml", "FindTilesPage.qml", "LogoBoxPage.qml", "ModePage.qml"]
            Loader {
                active: SwipeView.isCurrentItem || SwipeView.isNextItem || SwipeView.isPreviousItem
                source: modelData
            }
        }
    }

    // The walkthrough pages move the view through this.
    function showPage(index) { view.currentIndex = index }

    Connections {
        target: global
        function onEnumeratingStart() {
            enumeration.caption = "Enumeration..."
            enumeration.strands = 0
            enumeration.tiles = 0
            enumerationRows.clear()
            enumeration.open()
        }
        function onEnumeratingEnd() {
            enumeration.caption = "Enumeration Complete"
            closeLater.restart()
        }
        function onEnumeratingAdapterStrands(adapter, strands) {
            for (var s = 0; s < strands; ++s)
                enumerationRows.append({ adapter: adapter, strand: s, tiles: 0, result: 0,
                                         name: enumeration.adapterName(adapter) })
            enumeration.strands += strands
            Util.listModelSort(enumerationRows, function (a, b) {
                return a.adapter < b.adapter || (a.adapter === b.adapter && a.strand < b.strand)
            })
        }
        function onEnumeratingAdapterTiles(adapter, strand, tiles) {
            for (var i = 0; i < enumerationRows.count; ++i) {
                var row = enumerationRows.get(i)
                if (row.adapter === adapter && row.strand === strand)
                    enumerationRows.setProperty(i, "tiles", tiles)
            }
            enumeration.tiles += 1
        }
        function onEnumeratingAdapterResult(adapter, result) {
            for (var i = 0; i < enumerationRows.count; ++i)
                if (enumerationRows.get(i).adapter === adapter)
                    enumerationRows.setProperty(i, "result", result)
        }
    }

    ListModel { id: enumerationRows }
    Timer { id: closeLater; interval: 3000; onTriggered: enumeration.close() }

    Drawer {
        id: enumeration
        objectName: "enumerationDrawer"
        property string caption: "Enumeration..."
        property int strands: 0
        property int tiles: 0
        // The adapters' names are only known where the pages publish "adapterModel".
        function adapterName(adapter) {
            try {
                var item = adapterModel.get(adapter)
                return item ? item.name : ""
            } catch (e) {
                return ""
            }
        }
        edge: Qt.RightEdge
        width: window.width
        height: window.height * 0.4
        y: window.height - height - dpi.paletteSize - dpi.padding
        background: Rectangle { color: theme.deepColor }

        Column {
            anchors.fill: parent
            Rectangle {
                width: parent.width
                height: dpi.paletteSize
                Image {
                    anchors.fill: parent
                    source: theme.toolbar
                    fillMode: Image.Tile
                }
                TavCaption {
                    anchors.fill: parent
                    text: enumeration.caption
                }
            }
            Row {
                spacing: dpi.padding
                padding: dpi.padding / 2
                TavText { text: "Strands: " + enumeration.strands }
                TavText { text: "Tiles: " + enumeration.tiles }
            }
            ListView {
                width: parent.width
                height: parent.height - y
                clip: true
                model: enumerationRows
                delegate: Row {
                    spacing: 4
                    padding: 2
                    readonly property string letter: Util.incChar("A", model.adapter)
                    readonly property string prefix: letter + Util.strandStr(model.strand)
                    readonly property color boxColor: model.result === 0 ? "#1b1d21" : theme.tavOrange
                    Rectangle {
                        visible: model.strand === 0
                        width: adapterText.implicitWidth + dpi.padding
                        height: dpi.paletteSize * 0.6
                        color: boxColor
                        TavText {
                            id: adapterText
                            anchors.centerIn: parent
                            text: model.name + " (" + letter + ")"
                            color: Util.readable(theme.textLightColor, boxColor)
                        }
                    }
                    Rectangle {
                        width: strandText.implicitWidth + dpi.padding
                        height: dpi.paletteSize * 0.6
                        color: boxColor
                        TavText {
                            id: strandText
                            anchors.centerIn: parent
                            text: model.tiles === 0 ? "No Tiles" : prefix + "1 .. " + prefix + model.tiles
                            color: Util.readable(theme.textLightColor, boxColor)
                        }
                    }
                }
            }
        }
    }
}
