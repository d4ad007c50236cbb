// The media page: what the built-in player shows, its play, pause and skip, and what it plays:
// one file, its playlist (a picture, a video or a playlist ending in ".json"), the media folder,
// or the on-web playlist. The playlist editor reads and writes the file named as the playlist;
// a text that does not parse is not written.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "Util.js" as Util

FormPage {
    id: page
    form: rows

    component Heading: FormHeading {}
    component Setting: FormLabel {}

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
        width: page.availableWidth - 2 * dpi.padding
        x: dpi.padding
        columns: 2
        columnSpacing: dpi.padding
        rowSpacing: dpi.spacing * 0.5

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
            color: Util.readable(theme.tavOrange, theme.deepBlueColor)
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
        // The preview keeps its place whatever plays, so the rows below never move under the pointer.
        Rectangle {
            objectName: "mediaPreviewBox"
            Layout.preferredWidth: dpi.paletteSize * 8
            Layout.preferredHeight: dpi.paletteSize * 4.5
            color: theme.shade1Color
            border.color: theme.shade2Color
            Image {
                id: preview
                objectName: "mediaPreview"
                anchors.fill: parent
                anchors.margins: 1
                fillMode: Image.PreserveAspectFit
                asynchronous: true
                sourceSize.width: width
                sourceSize.height: height
                visible: player.kind === "image" || player.kind === "fallback"
                source: visible && player.current.length > 0 ? player.fileUrl(player.current) : ""
            }
            TavText {
                anchors.centerIn: parent
                visible: !preview.visible
                text: player.kind === "video" ? "A video: no preview" : "No picture"
                color: Util.readable(theme.textMediumColor, Util.over(parent.color, theme.deepBlueColor))
            }
        }

        Heading { text: "What plays" }
        Setting { text: "Play" }
        CompactCombo {
            objectName: "mediaMode"
            Layout.preferredWidth: dpi.paletteSize * 7.5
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
        TavTextArea {
            id: playlistText
            objectName: "playlistText"
            Layout.fillWidth: true
            Layout.preferredHeight: dpi.paletteSize * 5
            font.family: "DejaVu Sans Mono"
            wrapMode: TextEdit.NoWrap
            placeholderText: "{ \"media\": [\n    \"picture.png\",\n    { \"file\": \"clip.mp4\" }\n] }"
        }
        Item { width: 1; height: 1 }
        TavText {
            id: editorState
            objectName: "playlistState"
            color: theme.textMediumColor
        }
    }
}
