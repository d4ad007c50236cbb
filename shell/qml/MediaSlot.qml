// One layer of the media player: a picture or a video, loading or on show. Two of them take
// turns, so that the next item loads behind the one on show and the change can cross-fade.
import QtQuick 2.15
import QtMultimedia 5.15
import MediaFrame 1.0

Item {
    id: slot
    // {path, name, kind, dwell, fallback}; null while the layer is empty.
    property var item: null
    property bool paused: false
    // The first picture of the item has arrived.
    property bool announced: false
    signal ready()
    signal failed(string reason, bool fallback)
    signal ended()

    MediaFrame {
        id: frame
        objectName: "mediaFrame"
        anchors.fill: parent
        aspect: inputs.mediaAspect
        hue: inputs.mediaHue
        saturation: inputs.mediaSaturation
        brightness: inputs.mediaBrightness
        contrast: inputs.mediaContrast
        onStatusChanged: {
            if (!slot.item || slot.item.kind !== "image")
                return
            if (status === MediaFrame.Ready)
                slot.announce()
            else if (status === MediaFrame.Error)
                slot.fail(errorString)
        }
        onPictureChanged: {
            if (slot.item && slot.item.kind === "video" && videoFrames > 0)
                slot.announce()
        }
    }

    MediaPlayer {
        id: video
        autoPlay: false
        videoOutput: frame.videoSurface
        onStatusChanged: {
            if (!slot.item)
                return
            if (status === MediaPlayer.EndOfMedia)
                slot.ended()
            else if (status === MediaPlayer.InvalidMedia)
                slot.fail("not a video that can be played")
        }
        onError: if (slot.item) slot.fail(errorString.length > 0 ? errorString : "the video cannot be played")
    }

    // An item gives its first picture within this time, and a video a new frame while it plays;
    // else it is given up, so that nothing holds the wall.
    Timer {
        id: watchdog
        interval: 15000
        repeat: true
        property int frames: 0
        onTriggered: {
            if (!slot.item)
                return stop()
            if (!slot.announced)
                return slot.fail("no picture within " + interval / 1000 + " s")
            if (slot.item.kind === "video" && !slot.paused && video.playbackState === MediaPlayer.PlayingState) {
                if (frame.videoFrames === frames)
                    return slot.fail("the video stalled")
                frames = frame.videoFrames
            }
        }
    }

    function load(newItem) {
        clear()
        item = newItem
        announced = false
        paused = false
        var problem = newItem.kind === "" ? "not a picture or video the player knows"
                                          : player.fileProblem(newItem.path)
        if (problem.length > 0) {
            // After the caller's own changes: a failure may start the next load at once.
            Qt.callLater(function() { if (slot.item === newItem) slot.fail(problem) })
            return
        }
        watchdog.frames = 0
        watchdog.restart()
        if (newItem.kind === "image") {
            frame.source = player.fileUrl(newItem.path)
        } else {
            video.source = player.fileUrl(newItem.path)
            video.play()
        }
    }

    // The video from its start again (a list of one video).
    function replay() {
        if (!item || item.kind !== "video")
            return
        paused = false
        // From its end a seek does not start it again; a stop puts it back to its start.
        video.stop()
        video.play()
        watchdog.frames = frame.videoFrames
        watchdog.restart()
    }

    function pause() {
        paused = true
        if (item && item.kind === "video")
            video.pause()
    }

    function resume() {
        paused = false
        if (item && item.kind === "video")
            video.play()
    }

    function clear() {
        watchdog.stop()
        video.stop()
        video.source = ""
        frame.clear()
        item = null
        announced = false
    }

    function announce() {
        if (announced)
            return
        announced = true
        ready()
    }

    function fail(reason) {
        if (!item)
            return
        var name = item.name
        var fallback = item.fallback === true
        clear()
        failed(name + " (" + reason + ")", fallback)
    }
}
