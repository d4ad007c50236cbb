"""What a simulated tile tells about itself beyond Stats and HeyYou: its proof-of-play entries and
its debug texts.

A requestProof is answered with a proofReply: a u16 entry count at 10, then 30-byte entries from
12 (start and end time of day as hour, minute, second bytes and a 24-bit fraction of a second,
a u16 state at 12, the 8-byte frame hash at 20, a u16 repeat count at 28). The entries come from
the value "proof_entries": a list of {"start": [h, m, s, fraction], "end": [...], "state": n,
"hash": n, "repeats": n}.

A tile given the value "debug_text" sends it once as a Debug packet (the text from offset 12,
ending in a zero byte) right after its next Stats reply, as a tile prints a message of its own.
"""
import struct

from . import protocol as P

VALUES = ("proof_entries", "debug_text")


def reset_state(tile):
    tile.proof_entries = []
    tile.debug_text = None


def set_value(tile, key, value):
    setattr(tile, key, value)


def _time(parts):
    hour, minute, second, fraction = (list(parts) + [0, 0, 0, 0])[:4]
    return struct.pack("<3B", hour, minute, second) + struct.pack("<I", fraction & 0xFFFFFF)[:3]


def _entry(entry):
    body = bytearray(30)
    body[0:6] = _time(entry.get("start", []))
    body[6:12] = _time(entry.get("end", []))
    struct.pack_into("<H", body, 12, entry.get("state", 1))
    struct.pack_into("<Q", body, 20, entry.get("hash", 0))
    struct.pack_into("<H", body, 28, entry.get("repeats", 3))
    return bytes(body)


def on_request_proof(tile, header, data):
    entries = tile.proof_entries
    body = struct.pack("<H", len(entries)) + b"".join(_entry(e) for e in entries)
    return [tile.reply(P.PROOF_REPLY, body)]


def on_request_stat(tile, header, data):
    replies = tile.on_request_stat(header, data)
    if tile.debug_text is not None:
        text = tile.debug_text.encode("utf-8", "replace")
        tile.debug_text = None
        replies.append(tile.reply(P.DEBUG, b"\0\0" + text + b"\0"))
    return replies


HANDLERS = {
    P.REQUEST_PROOF: on_request_proof,
    P.REQUEST_STAT: on_request_stat,
}
