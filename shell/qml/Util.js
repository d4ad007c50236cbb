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
