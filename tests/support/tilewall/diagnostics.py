"""What a simulated tile does with the diagnostic requests: the statistics reset, the cable test,
the two LED tests, the pop-threshold write and switching its debug output.

Answers are settable per tile (set_values): "cable" {"port1_result", "port1_distance",
"port2_result", "port2_distance"}, "led_count" (LedErrorReply), "oc_leds" (a list of [x, y, state],
each entry 3 bytes in the OcLedStatusReply, at most 32 sent) and "oc_led_count" (the count the
reply reports; by default the number of entries). A pop-threshold write (proofSetStatus) is
answered with a HeyYou of result 1 and changes the threshold the status reports; the ordinary
"result" fault makes the answer a failure. SetDebugStatus with flag 1 answers with one Debug text
packet (the text from offset 12, zero-terminated) to the sender; the flag and port of the last
one are kept. ResetStats zeroes the tile's counters and keeps the frame counter it carried.

The tile's description shows these under "diagnostics".
"""
import struct

from . import protocol as P

SET_DEBUG_STATUS = 18
RESET_STATS = 21
CABLE_TEST = 22
CABLE_TEST_REPLY = 23
LED_ERROR_DETECT = 27
LED_ERROR_REPLY = 28
PROOF_SET_STATUS = 34
OC_LED_STATUS = 54
OC_LED_STATUS_REPLY = 55
MOST_OC_ENTRIES = 32
DEBUG_TEXT = "debug output on"

NAMES = {
    SET_DEBUG_STATUS: "SetDebugStatus", RESET_STATS: "ResetStats", CABLE_TEST: "CableTest",
    CABLE_TEST_REPLY: "CableTestReply", LED_ERROR_DETECT: "LedErrorDetect", LED_ERROR_REPLY: "LedErrorReply",
    PROOF_SET_STATUS: "proofSetStatus", OC_LED_STATUS: "OcLedStatus", OC_LED_STATUS_REPLY: "OcLedStatusReply",
}
P.TYPE_NAMES.update(NAMES)
P.TYPES_BY_NAME.update({name: value for value, name in NAMES.items()})

CABLE_KEYS = ("port1_result", "port1_distance", "port2_result", "port2_distance")
VALUE_KEYS = ("cable", "led_count", "oc_leds", "oc_led_count")


def reset_state(tile):
    tile.cable = {"port1_result": 1, "port1_distance": 5, "port2_result": 1, "port2_distance": 7}
    tile.led_count = 0
    tile.oc_leds = []
    tile.oc_led_count = None
    tile.debug = None
    tile.stats_resets = []


def set_value(tile, key, value):
    """True when the key is one of this module's answers."""
    if key not in VALUE_KEYS:
        return False
    if key == "cable":
        unknown = set(value) - set(CABLE_KEYS)
        if unknown:
            raise ValueError("cable has no value %s" % ", ".join(sorted(unknown)))
        tile.cable.update(value)
    elif key == "oc_leds":
        tile.oc_leds = [list(e) for e in value]
    else:
        setattr(tile, key, value)
    return True


def describe(tile):
    return {"cable": dict(tile.cable), "led_count": tile.led_count, "oc_leds": tile.oc_leds,
            "oc_led_count": tile.oc_led_count, "debug": tile.debug, "stats_resets": list(tile.stats_resets)}


def on_reset_stats(tile, header, data):
    if len(data) < 16:
        return []
    tile.stats_resets.append(P.u32(data, 10))
    tile.stats = {key: 0 for key in tile.stats}
    tile.vsync_count = 0
    tile.video_packets = 0
    return []


def on_cable_test(tile, header, data):
    c = tile.cable
    return [tile.reply(CABLE_TEST_REPLY, struct.pack("<4H", *(c[k] & 0xFFFF for k in CABLE_KEYS)))]


def on_led_error_detect(tile, header, data):
    return [tile.reply(LED_ERROR_REPLY, struct.pack("<I", tile.led_count & 0xFFFFFFFF))]


def on_oc_led_status(tile, header, data):
    entries = tile.oc_leds[:MOST_OC_ENTRIES]
    count = len(tile.oc_leds) if tile.oc_led_count is None else tile.oc_led_count
    body = struct.pack("<H", count & 0xFFFF) + b"".join(bytes(e[:3]) for e in entries)
    return [tile.reply(OC_LED_STATUS_REPLY, body)]


def on_proof_set_status(tile, header, data):
    tile.status["pop_threshold"] = P.u16(data, 10)
    return [tile.hey_you(1)]


def on_set_debug_status(tile, header, data):
    if len(data) < 14:
        return []
    tile.debug = {"flag": P.u16(data, 10) & 0xFF, "port": P.u16(data, 12)}
    if tile.debug["flag"] != 1:
        return []
    return [tile.reply(P.DEBUG, b"\0\0" + DEBUG_TEXT.encode() + b"\0")]


HANDLERS = {
    RESET_STATS: on_reset_stats,
    CABLE_TEST: on_cable_test,
    LED_ERROR_DETECT: on_led_error_detect,
    OC_LED_STATUS: on_oc_led_status,
    PROOF_SET_STATUS: on_proof_set_status,
    SET_DEBUG_STATUS: on_set_debug_status,
}
