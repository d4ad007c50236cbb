// The built-in media player, the root of the renderer window when its applet is "Media Player".
// It plays what the media settings on "inputs" describe: one file (a picture, a video, or a
// playlist ending in ".json"), the pictures and videos of the media folder in name order, or
// the on-web playlist. Pictures stay for their dwell, videos play to their end; changes
// cross-fade (or slide, or cut) as the allowed transitions say. An item that cannot be loaded
// is reported ("Media loading failed: ...") and skipped; with nothing to play the fallback shows.
// The course is the machine's (the context object "machine", a PlayerMachine): this page holds
// the two layers and the transitions, does what the machine asks and reports back. Scripts reach
// the functions below through renderer.call.
import QtQuick 2.15

Rectangle {
    id: root
    width: 640
    height: 480
    color: "black"

    signal executeLua(string text)

    // ---- for scripts ----
    function play() { machine.play() }
    function pause() { machine.pause() }
    function next() { machine.next() }
    function currentItem() { return machine.currentItem() }
    function isPlaying() { return machine.playing }
    function itemCount() { return machine.itemCount }
    function picturesDrawn() { return player.picturesDrawn() }

    function layer(index) { return index === 0 ? slotA : slotB }

    function stopTransitions() {
        // A stopped animation reports nothing: its ticket goes first.
        fade.ticket = 0
        slide.ticket = 0
        fade.stop()
        slide.stop()
    }

    Connections {
        target: machine
        function onLoadLayer(index, url, kind, ticket) { root.layer(index).load(url, kind, ticket) }
        function onClearLayer(index) { root.layer(index).clear() }
        function onPauseLayer(index) { root.layer(index).pause() }
        function onResumeLayer(index) { root.layer(index).resume() }
        function onReplayLayer(index) { root.layer(index).replay() }
        function onStartTransition(incoming, outgoing, type, ms, ticket) {
            root.stopTransitions()
            var coming = root.layer(incoming)
            var going = root.layer(outgoing)
            coming.z = 2
            going.z = 1
            coming.x = 0
            going.x = 0
            going.opacity = 1
            if (type === "slide") {
                coming.opacity = 1
                slideIn.target = coming
                slideOut.target = going
                slideIn.duration = ms
                slideOut.duration = ms
                slide.ticket = ticket
                slide.start()
            } else {
                coming.opacity = 0
                fade.target = coming
                fade.duration = ms
                fade.ticket = ticket
                fade.start()
            }
        }
        function onSettleLayers(shown) {
            root.stopTransitions()
            var on = root.layer(shown)
            var off = root.layer(1 - shown)
            off.clear()
            off.opacity = 0
            off.x = 0
            off.z = 1
            on.z = 2
            on.x = 0
            on.opacity = 1
        }
    }

    MediaSlot {
        id: slotA
        width: root.width
        height: root.height
        opacity: 0
        onReady: machine.layerReady(0, ticket)
        onFailed: machine.layerFailed(0, ticket, reason)
        onEnded: machine.layerEnded(0, ticket)
    }
    MediaSlot {
        id: slotB
        width: root.width
        height: root.height
        opacity: 0
        onReady: machine.layerReady(1, ticket)
        onFailed: machine.layerFailed(1, ticket, reason)
        onEnded: machine.layerEnded(1, ticket)
    }

    NumberAnimation {
        id: fade
        property int ticket: 0
        property: "opacity"
        from: 0
        to: 1
        onFinished: if (ticket !== 0) machine.transitionDone(ticket)
    }
    ParallelAnimation {
        id: slide
        property int ticket: 0
        NumberAnimation { id: slideIn; property: "x"; from: root.width; to: 0 }
        NumberAnimation { id: slideOut; property: "x"; from: 0; to: -root.width }
        onFinished: if (ticket !== 0) machine.transitionDone(ticket)
    }

    Component.onCompleted: {
        machine.frames = [slotA.frame, slotB.frame]
        machine.start()
    }
}
