// One layer of the media player: a picture or a video. Two of them take turns, so that the next
// item loads behind the one on show. It does what the player's machine asks and reports back with
// the ticket of the load it answers; what happens next is the machine's to decide.
import QtQuick 2.15
import QtMultimedia 5.15
import MediaFrame 1.0

Item {
    id: slot
    // "image" or "video" while it holds an item; empty when cleared.
    property string kind: ""
    property int ticket: 0
    // The first picture of the item has been reported.
    property bool announced: false
    readonly property alias frame: frame
    signal ready(int ticket)
    signal failed(int ticket, string reason)
    signal ended(int ticket)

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
            if (slot.kind !== "image")
                return
            if (status === MediaFrame.Ready)
                slot.announce()
            else if (status === MediaFrame.Error)
                slot.failed(slot.ticket, errorString)
        }
        onPictureChanged: {
            if (slot.kind === "video" && videoFrames > 0)
                slot.announce()
        }
    }

    MediaPlayer {
        id: video
        autoPlay: false
        videoOutput: frame.videoSurface
        onStatusChanged: {
            if (slot.kind !== "video")
                return
            if (status === MediaPlayer.EndOfMedia)
                slot.ended(slot.ticket)
            else if (status === MediaPlayer.InvalidMedia)
                slot.failed(slot.ticket, "not a video that can be played")
        }
        onError: {
            if (slot.kind === "video")
                slot.failed(slot.ticket, errorString.length > 0 ? errorString : "the video cannot be played")
        }
    }

    function load(url, newKind, newTicket) {
        clear()
        ticket = newTicket
        kind = newKind
        if (newKind === "image") {
            frame.source = url
        } else {
            video.source = url
            video.play()
        }
    }

    // The video from its start again. From its end a seek does not start it again; a stop puts
    // it back to its start.
    function replay() {
        if (kind !== "video")
            return
        video.stop()
        video.play()
    }

    function pause() {
        if (kind === "video")
            video.pause()
    }

    function resume() {
        if (kind === "video")
            video.play()
    }

    // Nothing it does from here on is reported.
    function clear() {
        kind = ""
        announced = false
        video.stop()
        video.source = ""
        frame.clear()
    }

    function announce() {
        if (announced)
            return
        announced = true
        ready(ticket)
    }
}
