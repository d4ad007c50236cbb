// The built-in media player, the root of the renderer window when its applet is "Media Player".
// It plays what the media settings on "inputs" describe: one file (a picture, a video, or a
// playlist ending in ".json"), the pictures and videos of the media folder in name order, or
// the on-web playlist. Pictures stay for their dwell, videos play to their end; changes
// cross-fade (or slide, or cut) as the allowed transitions say. An item that cannot be loaded
// is reported ("Media loading failed: ...") and skipped; with nothing to play the fallback shows.
// Scripts reach these functions through renderer.call.
import QtQuick 2.15

Rectangle {
    id: root
    width: 640
    height: 480
    color: "black"

    signal executeLua(string text)

    property var items: []
    property int index: -1
    property bool playing: false
    property string problem: ""
    property int failuresInRow: 0
    property int transitionRound: 0
    property var shown: slotA
    property var coming: slotB

    // ---- for scripts ----
    function play() {
        if (playing)
            return
        playing = true
        if (shown.item && !shown.item.fallback) {
            shown.resume()
            if (shown.item.kind === "image")
                startDwell(shown.item)
        } else {
            restart()
        }
        report()
    }
    function pause() {
        if (!playing)
            return
        playing = false
        dwell.stop()
        retry.stop()
        shown.pause()
        report()
    }
    function next() { advance() }
    function currentItem() { return shown.item ? shown.item.name : "" }
    function isPlaying() { return playing }
    function itemCount() { return items.length }
    function picturesDrawn() { return player.picturesDrawn() }

    // ---- the list ----
    function buildList() {
        var mode = inputs.mediaPlayerMode
        var list
        if (mode === 0)
            list = player.fileItems(inputs.mediaPlaylist)
        else if (mode === 1)
            list = player.folderItems(global_settings.mediaFolder)
        else if (mode === 2)
            list = player.playlistItems(inputs.onMediaPlaylist, global_settings.onWebFolder)
        else
            list = { items: [], error: "player mode " + mode + " is not one the player knows" }
        if (list.error !== undefined) {
            var name = mode === 0 ? inputs.mediaPlaylist.replace(/^.*\//, "")
                                  : mode === 2 ? "on-web playlist" : "media list"
            global.mediaFailed(name + " (" + list.error + ")")
        }
        items = list.items
        problem = list.error !== undefined ? list.error : ""
        index = -1
    }

    function restart() {
        dwell.stop()
        retry.stop()
        failuresInRow = 0
        buildList()
        if (playing)
            advance()
        report()
    }

    // The next item into the layer behind; the change happens once it shows a picture.
    function advance() {
        dwell.stop()
        retry.stop()
        if (!playing)
            return
        if (index + 1 >= items.length)
            buildList() // a new round: the folder or the playlist as it is now
        if (items.length === 0 || failuresInRow >= items.length) {
            showFallback(items.length === 0 ? (problem.length > 0 ? problem : "nothing to play")
                                            : "nothing in the list could be played")
            return
        }
        index = index + 1
        var item = items[index]
        if (shown.item && !shown.item.fallback && shown.item.path === item.path && coming.item === null) {
            // The same item again (a list of one): no change to make.
            failuresInRow = 0
            if (item.kind === "video")
                shown.replay()
            else
                startDwell(item)
            report()
            return
        }
        coming.load(item)
        report()
    }

    function showFallback(why) {
        problem = why
        var path = inputs.fallbackMedia
        if (path.length > 0 && !(shown.item && shown.item.fallback)) {
            var list = player.fileItems(path)
            if (list.items.length === 1 && !path.match(/\.json$/i)) {
                var item = list.items[0]
                item.fallback = true
                coming.load(item)
            }
        }
        // And the list again after a while: files may have come.
        retry.interval = Math.max(2000, dwellSeconds({ dwell: 0 }) * 1000)
        retry.restart()
        report()
    }

    function dwellSeconds(item) {
        var own = item.dwell > 0 ? item.dwell : (inputs.mediaPlayerMode === 2 ? inputs.onMediaDwell : inputs.mediaDwell)
        return own * inputs.mediaDwellMultiplier
    }

    function startDwell(item) {
        dwell.interval = Math.max(500, global.mediaNextModulo(dwellSeconds(item) * 1000))
        dwell.restart()
    }

    // ---- transitions ----
    function allowedTransitions() {
        var names = inputs.allowedTransitions.toLowerCase().split(/[\s,;]+/)
        var allowed = []
        for (var i = 0; i < names.length; ++i) {
            var name = names[i] === "none" ? "cut" : names[i]
            if (["fade", "slide", "cut"].indexOf(name) >= 0 && allowed.indexOf(name) < 0)
                allowed.push(name)
        }
        return allowed
    }

    function chooseTransition() {
        var allowed = allowedTransitions()
        if (inputs.mediaPlayerMode === 2) {
            var wanted = inputs.onMediaTransitionType.toLowerCase()
            if (wanted === "none")
                wanted = "cut"
            if (allowed.length === 0 && ["fade", "slide", "cut"].indexOf(wanted) >= 0)
                return wanted
            return allowed.indexOf(wanted) >= 0 ? wanted : (allowed.length > 0 ? allowed[0] : "fade")
        }
        if (allowed.length === 0)
            return "fade"
        return allowed[transitionRound++ % allowed.length]
    }

    function transitionSeconds() {
        return inputs.mediaPlayerMode === 2 ? inputs.onMediaTransitionTime : inputs.mediaTransitionTime
    }

    function change() {
        fade.complete()
        slide.complete()
        var incoming = coming
        var outgoing = shown
        shown = incoming
        coming = outgoing
        incoming.z = 2
        outgoing.z = 1
        incoming.x = 0
        var type = chooseTransition()
        var ms = transitionSeconds() * 1000
        if (type === "cut" || ms <= 0 || !outgoing.item) {
            incoming.opacity = 1
            finishChange()
        } else if (type === "slide") {
            incoming.opacity = 1
            slideIn.target = incoming
            slideOut.target = outgoing
            slideIn.duration = ms
            slideOut.duration = ms
            slide.start()
        } else {
            incoming.opacity = 0
            fade.target = incoming
            fade.duration = ms
            fade.start()
        }
        if (!playing)
            incoming.pause()
        if (!incoming.item.fallback) {
            failuresInRow = 0
            problem = ""
            if (incoming.item.kind === "image" && playing)
                startDwell(incoming.item)
        }
        report()
    }

    function finishChange() {
        coming.clear()
        coming.opacity = 0
        coming.x = 0
        coming.z = 0
    }

    function report() {
        var item = shown.item
        player.report(playing, item ? item.path : "", item ? (item.fallback ? "fallback" : item.kind) : "",
                      index, items.length, problem)
    }

    function layerReady(layer) {
        if (layer === coming)
            change()
    }

    function layerFailed(layer, reason, fallback) {
        global.mediaFailed(reason)
        if (fallback)
            return // black until the list is tried again
        failuresInRow++
        if (layer === shown && coming.item === null)
            shown.opacity = 0
        Qt.callLater(root.advance)
    }

    function layerEnded(layer) {
        if (layer === shown && playing)
            advance()
    }

    MediaSlot {
        id: slotA
        width: root.width
        height: root.height
        opacity: 0
        onReady: root.layerReady(slotA)
        onFailed: root.layerFailed(slotA, reason, fallback)
        onEnded: root.layerEnded(slotA)
    }
    MediaSlot {
        id: slotB
        width: root.width
        height: root.height
        opacity: 0
        onReady: root.layerReady(slotB)
        onFailed: root.layerFailed(slotB, reason, fallback)
        onEnded: root.layerEnded(slotB)
    }

    NumberAnimation {
        id: fade
        property: "opacity"
        from: 0
        to: 1
        onFinished: root.finishChange()
    }
    ParallelAnimation {
        id: slide
        NumberAnimation { id: slideIn; property: "x"; from: root.width; to: 0 }
        NumberAnimation { id: slideOut; property: "x"; from: 0; to: -root.width }
        onFinished: root.finishChange()
    }

    Timer { id: dwell; onTriggered: root.advance() }
    Timer { id: retry; onTriggered: root.restart() }

    Connections {
        target: player
        function onPlayRequested() { root.play() }
        function onPauseRequested() { root.pause() }
        function onNextRequested() { root.next() }
    }
    Connections {
        target: inputs
        function onMediaPlayerModeChanged() { root.restart() }
        function onMediaPlaylistChanged() { if (inputs.mediaPlayerMode === 0) root.restart() }
        function onOnMediaPlaylistChanged() { if (inputs.mediaPlayerMode === 2) root.restart() }
        function onFallbackMediaChanged() { if (root.shown.item === null || root.shown.item.fallback) root.restart() }
    }
    Connections {
        target: global_settings
        function onMediaFolderChanged() { if (inputs.mediaPlayerMode === 1) root.restart() }
        function onOnWebFolderChanged() { if (inputs.mediaPlayerMode === 2) root.restart() }
    }

    Component.onCompleted: {
        buildList()
        if (inputs.mediaAutoPlay)
            play()
        else
            report()
    }
}
