// Shared helpers of the pages: icon-font glyphs, letters for adapters and strands, sorting and
// fitting.
.pragma library

var tileChar = "\ue53b"
var strandsChar = "\ue8c2"
var screenChar = "\ue30c"
var adapterChar = "\ue8d4"
var systemChar = "\ue8b8"
var errorChar = "\ue000"
var warningChar = "\ue002"
var okChar = "\ue86c"
var closeChar = "\ue5cd"
var playChar = "\u25b6"

// Reorders a ListModel by `lessThan(a, b)`; items that compare equal keep their order.
function listModelSort(listModel, lessThan) {
    var indexes = []
    for (var i = 0; i < listModel.count; ++i)
        indexes.push(i)
    indexes.sort(function (a, b) {
        var x = listModel.get(a), y = listModel.get(b)
        if (lessThan(x, y)) return -1
        if (lessThan(y, x)) return 1
        return a - b
    })
    // Move every item to its place from the front, following where the moves shift the rest.
    var order = indexes.slice()
    for (var to = 0; to < order.length; ++to) {
        var from = order[to]
        if (from !== to) {
            listModel.move(from, to, 1)
            for (var k = to + 1; k < order.length; ++k)
                if (order[k] >= to && order[k] < from)
                    order[k] += 1
        }
    }
}

// The character n places after c ("A", 2 gives "C").
function incChar(c, n) {
    return String.fromCharCode(c.charCodeAt(0) + n)
}

// Strand letters: a to z, then two letters (26 is "aa").
function strandStr(n) {
    if (n < 26)
        return incChar("a", n)
    return incChar("a", Math.floor(n / 26) - 1) + incChar("a", n % 26)
}

// The largest size of the given aspect that fits in the box: {width, height}.
function aspectFit(width, height, boxWidth, boxHeight) {
    if (width <= 0 || height <= 0)
        return { width: 0, height: 0 }
    var scale = Math.min(boxWidth / width, boxHeight / height)
    return { width: width * scale, height: height * scale }
}

// The screen lock: a typed PIN unlocks only when it is not empty and equals the stored one
// deciphered (a damaged stored PIN deciphers to nothing and never unlocks).
function pinUnlocks(typed, decipheredPin) {
    return typed.length > 0 && decipheredPin.length > 0 && typed === decipheredPin
}

// Colours that can be read. Contrast is the WCAG ratio of relative luminances: a text needs 4.5
// against what it is drawn on (3 when it is large).
function luminance(c) {
    c = colourOf(c)
    function channel(v) { return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4) }
    return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b)
}

function contrast(a, b) {
    var x = luminance(a) + 0.05
    var y = luminance(b) + 0.05
    return Math.max(x, y) / Math.min(x, y)
}

// A colour value from a colour or its text ("#141518").
function colourOf(c) {
    return typeof c === "string" ? Qt.lighter(c, 1.0) : c
}

// A colour with its alpha laid over an opaque background.
function over(colour, background) {
    colour = colourOf(colour)
    background = colourOf(background)
    var a = colour.a
    return Qt.rgba(colour.r * a + background.r * (1 - a), colour.g * a + background.g * (1 - a),
                   colour.b * a + background.b * (1 - a), 1)
}

// `colour` as drawn on `background`, taken towards white (on a dark background) or black (on a
// light one) just far enough to stand out by `ratio` (4.5 when not given): the hue stays.
function readable(colour, background, ratio) {
    var need = ratio === undefined ? 4.5 : ratio
    background = colourOf(background)
    var c = over(colour, background)
    if (contrast(c, background) >= need)
        return c
    var end = luminance(background) < 0.18 ? 1 : 0
    for (var t = 0.05; t < 1; t += 0.05) {
        var m = Qt.rgba(c.r + (end - c.r) * t, c.g + (end - c.g) * t, c.b + (end - c.b) * t, 1)
        if (contrast(m, background) >= need)
            return m
    }
    return Qt.rgba(end, end, end, 1)
}

// White or black, whichever stands out more on `background` (a text on a coloured button).
function inkOn(background) {
    background = colourOf(background)
    var white = Qt.rgba(1, 1, 1, 1)
    var black = Qt.rgba(0, 0, 0, 1)
    return contrast(white, background) >= contrast(black, background) ? white : black
}

// A colour meant for a dark page shown on a light one: its lightness mirrored, its hue and
// saturation kept (the console's rows and texts in the light theme).
function mirrored(colour) {
    colour = colourOf(colour)
    return Qt.hsla(colour.hslHue < 0 ? 0 : colour.hslHue, colour.hslSaturation, 1 - colour.hslLightness, colour.a)
}
