// The media page: what the built-in player shows, its play, pause and skip, and what it plays:
// one file, its playlist (a picture, a video or a playlist ending in ".json"), the media folder,
// or the on-web playlist. The playlist editor reads and writes the file named as the playlist;
// a text that does not parse is not written.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

FormPage {
    id: page
    form: rows

    component Heading: Label {
        Layout.columnSpan: 2
        Layout.topMargin: 14
        font.pixelSize: dpi.fontSizeHeading * 1.125
        color: theme.tavOrange
    }
    component Setting: Label {
        Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
        color: theme.textLightColor
    }

    function baseName(path) {
        return path.replace(/^.*\//, "")
    }

    // The folder's pictures and videos as a playlist text.
    function playlistFromFolder() {
        var list = player.folderItems(global_settings.mediaFolder)
        var names = []
        for (var i = 0; i < list.items.length; ++i)
            names.push(list.items[i].path)
        return JSON.stringify({ media: names }, null, 2)
    }

    function savePlaylist() {
        var path = inputs.mediaPlaylist
        if (!/\.json$/i.test(path)) {
            editorState.text = "The file is not a playlist (a name ending in .json)"
            return
        }
        try {
            JSON.parse(playlistText.text)
        } catch (e) {
            editorState.text = "Not saved: the text does not parse (" + e.message + ")"
            return
        }
        editorState.text = global.writeString(path, playlistText.text) ? "Saved " + baseName(path)
                                                                        : "Could not write " + path
    }

    GridLayout {
        id: rows
        width: page.availableWidth - 24
        x: 12
        columns: 2
        columnSpacing: 16
        rowSpacing: 4

        Heading { text: "Now playing" }
        Setting { text: "Item" }
        TavText {
            objectName: "mediaCurrent"
            Layout.fillWidth: true
            elide: Text.ElideMiddle
            color: theme.textLightColor
            text: !player.open ? "The media player is not open"
                : player.current.length === 0 ? "Nothing"
                : baseName(player.current) + (player.kind === "fallback" ? " (fallback)" : "")
                  + (player.count > 0 && player.kind !== "fallback" ? "   " + (player.index + 1) + " of " + player.count : "")
        }
        Setting { text: "State" }
        TavText {
            objectName: "mediaState"
            color: theme.textLightColor
            text: !player.open ? "Closed" : player.playing ? "Playing" : "Paused"
        }
        Setting { text: "Problem"; visible: player.problem.length > 0 }
        TavText {
            objectName: "mediaProblem"
            visible: player.problem.length > 0
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            color: theme.tavOrange
            text: player.problem
        }
        Item { width: 1; height: 1 }
        RowLayout {
            TavButton {
                objectName: "mediaPlay"
                text: "Play"
                enabled: player.open
                highlighted: player.playing
                onClicked: player.play()
            }
            TavButton {
                objectName: "mediaPause"
                text: "Pause"
                enabled: player.open
                onClicked: player.pause()
            }
            TavButton {
                objectName: "mediaNext"
                text: "Next"
                enabled: player.open
                onClicked: player.next()
            }
        }
        Item { width: 1; height: 1 }
        Image {
            objectName: "mediaPreview"
            Layout.preferredWidth: 320
            Layout.preferredHeight: 180
            fillMode: Image.PreserveAspectFit
            asynchronous: true
            sourceSize.width: 320
            sourceSize.height: 180
            visible: player.kind === "image" || player.kind === "fallback"
            source: visible && player.current.length > 0 ? player.fileUrl(player.current) : ""
        }

        Heading { text: "What plays" }
        Setting { text: "Play" }
        CompactCombo {
            objectName: "mediaMode"
            Layout.preferredWidth: 300
            model: ["One file", "The media folder", "The on-web playlist"]
            currentIndex: inputs.mediaPlayerMode
            onActivated: inputs.mediaPlayerMode = index
        }
        Setting { objectName: "mediaFileLabel"; text: "Playlist" }
        TavTextField {
            objectName: "mediaFile"
            Layout.fillWidth: true
            placeholderText: "A picture, a video, or a playlist (.json)"
            text: inputs.mediaPlaylist
            onEditingFinished: inputs.mediaPlaylist = text
        }
        Setting { text: "Folder" }
        TavTextField {
            objectName: "mediaFolder"
            Layout.fillWidth: true
            text: global_settings.mediaFolder
            onEditingFinished: global_settings.mediaFolder = text
        }
        Setting { text: "On-web playlist" }
        TavText {
            objectName: "mediaOnWeb"
            Layout.fillWidth: true
            elide: Text.ElideRight
            color: theme.textLightColor
            text: inputs.onMediaPlaylist.length > 0 ? inputs.onMediaPlaylist : "None received"
        }
        Setting { text: "Fallback" }
        TavText {
            objectName: "mediaFallback"
            Layout.fillWidth: true
            elide: Text.ElideMiddle
            color: theme.textLightColor
            text: inputs.fallbackMedia.length > 0 ? inputs.fallbackMedia : "None"
        }

        Heading { text: "Playlist editor" }
        Item { width: 1; height: 1 }
        RowLayout {
            TavButton {
                objectName: "playlistLoad"
                text: "Load"
                onClicked: {
                    playlistText.text = global.readString(inputs.mediaPlaylist)
                    editorState.text = "Read " + baseName(inputs.mediaPlaylist)
                }
            }
            TavButton {
                objectName: "playlistFromFolder"
                text: "From folder"
                onClicked: {
                    playlistText.text = page.playlistFromFolder()
                    editorState.text = "The media folder's files"
                }
            }
            TavButton {
                objectName: "playlistSave"
                text: "Save"
                onClicked: page.savePlaylist()
            }
        }
        Item { width: 1; height: 1 }
        TextArea {
            id: playlistText
            objectName: "playlistText"
            Layout.fillWidth: true
            Layout.preferredHeight: 200
            font.family: "DejaVu Sans Mono"
            color: theme.textLightColor
            wrapMode: TextEdit.NoWrap
            placeholderText: "{ \"media\": [ \"picture.png\", { \"file\": \"clip.mp4\" } ] }"
            background: Rectangle { color: theme.deepColor; border.color: theme.shade2Color }
        }
        Item { width: 1; height: 1 }
        TavText {
            id: editorState
            objectName: "playlistState"
            color: theme.textMediumColor
        }
    }
}
