"""Tile packet layouts as the tiles see them: little-endian, packed, explicit offsets."""
import struct

MAGIC = 0xBEEF
HEADER_SIZE = 10
TILE_PORT = 6
FIRMWARE_MASK = 0x3FFF
CONTROLLER_VERSION = 262
NO_ID = 0xFFFF
# The period word of the opening Enumeration packets; re-sent ones carry less.
ENUMERATION_OPENING_PERIOD = 15000

# Packet types.
VSYNC = 1
VIDEO = 2
ENUMERATION = 3
SET_TILE_ID = 4
SET_TILE_ID_REPLY = 5
REQUEST_STAT = 6
STATS = 7
DEBUG = 8
GAMMA = 9
RESET = 10
ANYBODY_THERE = 11
HEY_YOU = 12
WRITE_SERIAL = 13
SET_TILE_IP = 14
MAC_FILTERING = 25
WRITE_INVENTORY = 26
REQUEST_PROOF = 32
PROOF_REPLY = 33
READ_REGISTER = 36
READ_REGISTER_REPLY = 37
ENTER_BOOTLOADER = 0x8800
CONFIRM_BOOTLOADER = 0x8801
ERASE_FLASH = 0x8802
CONFIRM_ERASED = 0x8803
LAUNCH_IAP = 0x8808

TYPE_NAMES = {
    VSYNC: "VSync", VIDEO: "Video", ENUMERATION: "Enumeration", SET_TILE_ID: "SetTileId",
    SET_TILE_ID_REPLY: "SetTileIdReply", REQUEST_STAT: "Request Stat", STATS: "Stats",
    DEBUG: "Debug", GAMMA: "Gamma", RESET: "Reset", ANYBODY_THERE: "AnybodyThere",
    HEY_YOU: "HeyYou", WRITE_SERIAL: "WriteSerial", SET_TILE_IP: "SetTileIP",
    MAC_FILTERING: "MacFiltering", WRITE_INVENTORY: "WriteInventory",
    REQUEST_PROOF: "requestProof", PROOF_REPLY: "proofReply", READ_REGISTER: "readRegister",
    READ_REGISTER_REPLY: "readRegisterReply", ENTER_BOOTLOADER: "EnterBootloader",
    CONFIRM_BOOTLOADER: "ConfirmBootloader", ERASE_FLASH: "EraseFlash",
    CONFIRM_ERASED: "ConfirmErased", LAUNCH_IAP: "LaunchIap",
}

TYPES_BY_NAME = {name: value for value, name in TYPE_NAMES.items()}


def type_name(value):
    return TYPE_NAMES.get(value, "id( %d )" % value)


def type_value(name_or_number):
    """A packet type given as a number or by its name (as in fault descriptions)."""
    if isinstance(name_or_number, int):
        return name_or_number
    if name_or_number in TYPES_BY_NAME:
        return TYPES_BY_NAME[name_or_number]
    return int(name_or_number, 0)


class Header:
    __slots__ = ("type", "version", "first_id", "last_id")

    def __init__(self, type_, version, first_id, last_id):
        self.type = type_
        self.version = version
        self.first_id = first_id
        self.last_id = last_id

    def holds(self, tile_id):
        return self.first_id <= tile_id <= self.last_id


def parse_header(data):
    """The header of a tile packet, or None when the datagram is not one."""
    if len(data) <= 9:
        return None
    magic, type_, version, first_id, last_id = struct.unpack_from("<5H", data, 0)
    if magic != MAGIC:
        return None
    return Header(type_, version, first_id, last_id)


def packet(type_, version, tile_id, body=b"", size=None):
    """A tile's packet: header (lastId 0xFFFF) followed by body, zero-padded to size."""
    buf = bytearray(struct.pack("<5H", MAGIC, type_, version, tile_id, NO_ID)) + body
    if size is not None and len(buf) < size:
        buf += bytes(size - len(buf))
    return bytes(buf)


def u16(data, offset):
    return struct.unpack_from("<H", data, offset)[0] if len(data) >= offset + 2 else 0


def u32(data, offset):
    return struct.unpack_from("<I", data, offset)[0] if len(data) >= offset + 4 else 0


def ip_to_field(dotted):
    """An IPv4 address as the host-order number the address fields carry (10.1.2.3 -> 0x0A010203)."""
    if not dotted:
        return 0
    a, b, c, d = (int(x) for x in dotted.split("."))
    return (a << 24) | (b << 16) | (c << 8) | d


def field_to_ip(value):
    return "%d.%d.%d.%d" % ((value >> 24) & 255, (value >> 16) & 255, (value >> 8) & 255, value & 255)


def mac_bytes(text):
    parts = text.split(":")
    if len(parts) != 6:
        raise ValueError("bad MAC address %r" % text)
    return bytes(int(p, 16) for p in parts)


def mac_text(raw):
    return ":".join("%02x" % b for b in raw)


def put_text(buf, offset, width, text):
    # Lone surrogates U+DC80..U+DCFF stand for raw bytes, so a test can give a tile text that is no UTF-8.
    raw = text.encode("utf-8", "surrogateescape")[:width]
    buf[offset:offset + width] = raw + bytes(width - len(raw))


def put_uid(buf, offset, uid):
    struct.pack_into("<3I", buf, offset, *uid)


# TileStatus: 220 bytes, the body of HeyYou at packet offset 10.
TILE_STATUS_SIZE = 220
HEY_YOU_SIZE = HEADER_SIZE + TILE_STATUS_SIZE


def tile_status(tile, result):
    """The 220-byte status record of a tile; fields its firmware does not fill carry stale bytes."""
    s = tile.status
    rec = bytearray(TILE_STATUS_SIZE)
    struct.pack_into("<6H", rec, 0, result, tile.link(), s["width"], s["height"],
                     s["supported_formats"], s["preferred_format"])
    put_text(rec, 12, 16, s["model"])
    struct.pack_into("<HHIH", rec, 28, s["horizontal_neighbour"], s["vertical_neighbour"],
                     ip_to_field(tile.ip), tile.firmware & 0xFFFF)
    rec[38:44] = mac_bytes(tile.mac)
    struct.pack_into("<iii", rec, 44, _signed(ip_to_field(s["horizontal_ip"])),
                     _signed(ip_to_field(s["vertical_ip"])), s["local_board_temp"])
    put_uid(rec, 56, tile.local_uid)
    struct.pack_into("<iHi", rec, 68, s["local_board_vref"], s["led_board_firmware"],
                     s["led_board_temp"])
    put_uid(rec, 78, tile.led_uid)
    struct.pack_into("<i", rec, 90, s["led_board_vdda"])
    put_text(rec, 94, 32, tile.serial)
    struct.pack_into("<HH", rec, 126, s["hts221_temp"], s["hts221_humidity"])
    put_text(rec, 130, 32, tile.inventory)
    struct.pack_into("<H", rec, 162, s["pop_threshold"])
    struct.pack_into("<I", rec, 164, s["reserved"])
    struct.pack_into("<HBB", rec, 168, s["factory"], s["pll_lock"], s["gclk_lock"])
    uids = list(tile.led_uids)[:4]
    for i, uid in enumerate(uids):
        put_uid(rec, 172 + 12 * i, uid)
    # Older firmware leaves these words unwritten; the controller must zero them itself.
    stale = tile.stale_byte
    fw = tile.firmware & FIRMWARE_MASK
    if fw < 247:
        rec[168:170] = bytes([stale]) * 2
    if fw < 226:
        rec[164:168] = bytes([stale]) * 4
    if fw < 110:
        rec[126:130] = bytes([stale]) * 4
    return bytes(rec)


def _signed(value):
    return value - (1 << 32) if value & 0x80000000 else value


# TileStats: 114 bytes, the body of Stats at packet offset 10.
TILE_STATS_SIZE = 114
STATS_SIZE = HEADER_SIZE + TILE_STATS_SIZE
STATS_WORDS = ("vsync_count", "packet_count", "dropped", "incomplete", "short", "long",
               "vsync_min", "vsync_avg", "vsync_max", "phase_min", "phase_avg", "phase_max",
               "oc_led", "driver_chain", "uptime", "total_uptime", "runtime", "total_runtime",
               "stack_headroom")


def tile_stats(values):
    rec = bytearray(TILE_STATS_SIZE)
    for i, name in enumerate(STATS_WORDS):
        struct.pack_into("<I", rec, 4 * i, values.get(name, 0) & 0xFFFFFFFF)
    struct.pack_into("<BB", rec, 76, values.get("pll_unlocked_count", 0) & 255,
                     values.get("gclk_unlocked_count", 0) & 255)
    for i, sw in enumerate(values.get("tile_switches", [])[:3]):
        struct.pack_into("<IHIH", rec, 78 + 12 * i, sw.get("tx_multicast", 0),
                         sw.get("tx_dropped", 0), sw.get("rx_multicast", 0), sw.get("rx_dropped", 0))
    return bytes(rec)


# SetTileIdReply: bytes 10..61 follow the first 52 bytes of TileStatus, then the LED-board uid.
SET_TILE_ID_REPLY_SIZE = 76


def set_tile_id_reply_body(tile, result):
    body = bytearray(SET_TILE_ID_REPLY_SIZE - HEADER_SIZE)
    body[0:52] = tile_status(tile, result)[:52]
    put_uid(body, 52, tile.led_uid)
    struct.pack_into("<H", body, 64, tile.config.get("switch_word", 0) & 0xFFFF)
    return bytes(body)
