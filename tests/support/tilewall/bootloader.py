"""The loader side of a simulated tile: its flash memory, the bootloader and factory loader, the
block transfer, the CRC-32 check and the board-uid writes.

Memory: three regions, lazily paged. The application and factory regions are flash: a write
can only clear bits, so only an erased range takes an image as written; both start with a
pattern per tile ("the old image"). The calibration region is the tile's RAM buffer: writes
land as they are and it starts erased (0xFF). Reads outside every region find nothing.

The application itself serves the calibration buffer and reads of any memory; writing or
erasing the application and factory regions needs a loader (EnterBootloader or
EnterFactoryLoader); LaunchIap leaves it.

Faults, given under the key "bootloader" of a tile's faults (silence of a whole request type is
the ordinary fault {"silent": true, "types": [...]}):
  old_mac         the bootloader runs under the tile's old MAC (local uid byte j XOR byte j + 6):
                  EnterBootloader reaching the application starts it without a reply, the
                  application's interface goes deaf (ARP included), and only frames sent to the
                  old MAC reach it, through a second interface that answers no ARP
  write_crc       N, or true for all: that many ConfirmWrites report a wrong CRC (block not kept)
  checksum        N, or true for all: that many ChecksumResponses carry a wrong CRC
  write_status    1 (no RAM to buffer the write) or 2 (no buffer for that address) in every
                  ConfirmWrite; nothing is written then
  read_chunk      ReadDataBlockReply carries at most this many bytes; 0 makes the count 0
  uid_refuse      "unlock", "erase" or "write": that step answers 0
  factory_refuse  ConfirmFactoryLoader answers 0 and the tile stays in its factory image

Control: {"cmd": "flash", "tile": "0.1", "address": A, "length": N} answers the memory as hex
("hex") with the loader state.
"""
import collections
import selectors
import socket
import struct
import subprocess
import zlib

from . import protocol as P

WRITE_DATA_BLOCK = 0x8804
CONFIRM_WRITE = 0x8805
GET_CHECKSUM = 0x8806
CHECKSUM_RESPONSE = 0x8807
ENTER_FACTORY_LOADER = 0x8811
CONFIRM_FACTORY_LOADER = 0x8812
READ_DATA_BLOCK = 0x8813
READ_DATA_BLOCK_REPLY = 0x8814
UID_UNLOCK = 48
UID_UNLOCK_REPLY = 49
UID_ERASE = 50
UID_ERASE_REPLY = 51
UID_WRITE = 52
UID_WRITE_REPLY = 53

NAMES = {
    WRITE_DATA_BLOCK: "WriteDataBlock", CONFIRM_WRITE: "ConfirmWrite", GET_CHECKSUM: "GetChecksum",
    CHECKSUM_RESPONSE: "ChecksumResponse", ENTER_FACTORY_LOADER: "EnterFactoryLoader",
    CONFIRM_FACTORY_LOADER: "ConfirmFactoryLoader", READ_DATA_BLOCK: "ReadDataBlock",
    READ_DATA_BLOCK_REPLY: "ReadDataBlockReply", UID_UNLOCK: "uidUnlock", UID_UNLOCK_REPLY: "uidUnlockReply",
    UID_ERASE: "uidErase", UID_ERASE_REPLY: "uidEraseReply", UID_WRITE: "uidWrite", UID_WRITE_REPLY: "uidWriteReply",
}
P.TYPE_NAMES.update(NAMES)
P.TYPES_BY_NAME.update({name: value for value, name in NAMES.items()})

BLOCK_SIZE = 1024
WRITE_DATA_BLOCK_SIZE = 1052
PAGE = 4096
# (name, first address, size, kind): page-aligned, so no page straddles two regions.
REGIONS = (
    ("application", 0x08004000, 0x3C000, "flash"),
    ("factory", 0x08040000, 0x40000, "flash"),
    ("calibration", 0xFF000000, 0x100000, "ram"),
)
FAULT_KEYS = {"old_mac", "write_crc", "checksum", "write_status", "read_chunk", "uid_refuse", "factory_refuse"}
ERASED_UID = [0xFFFFFFFF] * 3


def region_of(address):
    for region in REGIONS:
        if region[1] <= address < region[1] + region[2]:
            return region
    return None


def old_mac(local_uid):
    raw = struct.pack("<3I", *local_uid)
    return ":".join("%02x" % (raw[j] ^ raw[j + 6]) for j in range(6))


# ----- state -----
def reset_state(tile):
    """Called by SimTile.reset: memory back to the old image, no loader, uid locked."""
    if getattr(tile, "old_mac_mode", False):
        _set_arp_ignore(tile, tile.ifname, 1)
    tile.pages = {}
    tile.loader = None
    tile.old_mac_mode = False
    tile.via_old_mac = False
    tile.uid_state = "locked"
    tile.launches = 0
    tile.old_mac_requests = collections.Counter()
    tile.deaf_drops = 0
    tile.boot_fault_counts = collections.Counter()


def check_faults(tile, faults):
    """Called by SimTile.set_faults: refuses unknown loader faults and an old MAC that no
    interface can carry, and restarts the counted faults."""
    boot = faults.get("bootloader", {})
    unknown = set(boot) - FAULT_KEYS
    if unknown:
        raise ValueError("unknown bootloader fault %s (known: %s)" % (", ".join(sorted(unknown)),
                                                                     ", ".join(sorted(FAULT_KEYS))))
    if boot.get("old_mac") and int(old_mac(tile.local_uid).split(":")[0], 16) & 1:
        raise ValueError("tile %s: old MAC %s is a multicast address; give the tile another local_uid"
                         % (tile.name, old_mac(tile.local_uid)))
    tile.boot_fault_counts = collections.Counter()


def _faults(tile):
    return tile.faults.get("bootloader", {})


def _counted_fault(tile, key):
    """True while the fault `key` (N or true) still applies; counts one use."""
    value = _faults(tile).get(key)
    if value is None or value is False:
        return False
    tile.boot_fault_counts[key] += 1
    return value is True or tile.boot_fault_counts[key] <= int(value)


def hears(tile, header):
    """Whether the datagram being handled reaches the tile at all: the old-MAC interface only
    while its bootloader runs there, the application's interface only while it does not."""
    via = tile.via_old_mac
    if tile.old_mac_mode != via:
        tile.deaf_drops += 1
        return False
    if via:
        tile.old_mac_requests[P.type_name(header.type)] += 1
    return True


# ----- memory -----
def _initial(tile, base, count):
    region = region_of(base)
    if region is None or region[3] == "ram":
        return bytearray(b"\xff" * count)
    seed = (tile.config["strand"] * 31 + tile.config["position"] * 7) & 0xFF
    return bytearray(((a ^ (a >> 8) ^ seed) & 0xFF) for a in range(base, base + count))


def _span(address, count):
    """(page base, offset in page, length) pieces of [address, address + count)."""
    end = address + count
    while address < end:
        base = address - address % PAGE
        n = min(end, base + PAGE) - address
        yield base, address - base, n
        address += n


def read(tile, address, count):
    out = bytearray()
    for base, offset, n in _span(address, count):
        page = tile.pages.get(base)
        if page is None:
            page = _initial(tile, base, PAGE)
        out += page[offset:offset + n]
    return bytes(out)


def _store(tile, address, data, flash):
    i = 0
    for base, offset, n in _span(address, len(data)):
        page = tile.pages.setdefault(base, _initial(tile, base, PAGE))
        chunk = data[i:i + n]
        if flash:
            page[offset:offset + n] = bytes(a & b for a, b in zip(page[offset:offset + n], chunk))
        else:
            page[offset:offset + n] = chunk
        i += n


def _writable(tile, address, count):
    """The region kind when [address, address + count) lies in one region the tile may write now."""
    region = region_of(address)
    if region is None or address + count > region[1] + region[2]:
        return None
    if region[3] == "flash" and not tile.in_bootloader:
        return None
    return region[3]


# ----- loader entry and exit -----
def on_enter_bootloader(tile, header, data):
    if _faults(tile).get("old_mac") and not tile.via_old_mac:
        # The application restarts into a bootloader that uses the old MAC: this request gets
        # no answer, and the application's address stops answering.
        tile.in_bootloader = True
        tile.loader = "bootloader"
        tile.old_mac_mode = True
        _old_mac_interface(tile)
        _set_arp_ignore(tile, tile.ifname, 8)
        return []
    tile.in_bootloader = True
    tile.loader = "bootloader"
    return [tile.reply(P.CONFIRM_BOOTLOADER, bytes(2))]


def on_enter_factory_loader(tile, header, data):
    if _faults(tile).get("factory_refuse"):
        return [tile.reply(CONFIRM_FACTORY_LOADER, struct.pack("<I", 0))]
    tile.in_bootloader = True
    tile.loader = "factory"
    return [tile.reply(CONFIRM_FACTORY_LOADER, struct.pack("<I", 1))]


def leave_loader(tile):
    """The application runs again, under its own MAC (LaunchIap, Reset)."""
    tile.in_bootloader = False
    tile.loader = None
    if getattr(tile, "old_mac_mode", False):
        tile.old_mac_mode = False
        _set_arp_ignore(tile, tile.ifname, 1)


def on_launch_iap(tile, header, data):
    if tile.in_bootloader:
        tile.launches += 1
        leave_loader(tile)
    return []


# ----- memory requests -----
def on_erase_flash(tile, header, data):
    start, length = P.u32(data, 10), P.u32(data, 14)
    region = region_of(start)
    ram = region is not None and region[3] == "ram"
    if not tile.in_bootloader and not ram:
        return []
    if tile.erase_ok:
        for name, first, size, _ in REGIONS:
            lo, hi = max(start, first), min(start + length, first + size)
            if lo < hi:
                _store(tile, lo, b"\xff" * (hi - lo), flash=False)
    body = bytearray(12)
    body[0:8] = data[10:18]
    struct.pack_into("<H", body, 8, 1 if tile.erase_ok else 0)
    return [tile.reply(P.CONFIRM_ERASED, bytes(body))]


def on_write_data_block(tile, header, data):
    address, length = P.u32(data, 10), P.u32(data, 14)
    if len(data) < WRITE_DATA_BLOCK_SIZE or length > BLOCK_SIZE:
        return [_confirm_write(tile, address, length, 0, 2)]
    block = bytes(data[20:20 + length])
    computed = zlib.crc32(block) & 0xFFFFFFFF
    status = int(_faults(tile).get("write_status", 0))
    if status in (1, 2):
        return [_confirm_write(tile, address, length, computed, status)]
    if _counted_fault(tile, "write_crc"):
        return [_confirm_write(tile, address, length, computed ^ 0x00010000, 0)]
    if computed != P.u32(data, 1044):
        # Damaged on the way: the tile keeps nothing and says what it received.
        return [_confirm_write(tile, address, length, computed, 0)]
    kind = _writable(tile, address, length)
    if kind is None:
        return [_confirm_write(tile, address, length, computed, 2)]
    _store(tile, address, block, flash=(kind == "flash"))
    return [_confirm_write(tile, address, length, computed, 0)]


def _confirm_write(tile, address, length, crc, status):
    return tile.reply(CONFIRM_WRITE, struct.pack("<IIII", address, length, crc, status))


def on_get_checksum(tile, header, data):
    start, length = P.u32(data, 10), P.u32(data, 14)
    crc = zlib.crc32(read(tile, start, length)) & 0xFFFFFFFF
    if _counted_fault(tile, "checksum"):
        crc ^= 0x00000100
    return [tile.reply(CHECKSUM_RESPONSE, struct.pack("<III", start, length, crc))]


def on_read_data_block(tile, header, data):
    address, length = P.u32(data, 10), min(P.u32(data, 14), BLOCK_SIZE)
    region = region_of(address)
    count = 0 if region is None else min(length, region[1] + region[2] - address)
    chunk = _faults(tile).get("read_chunk")
    if chunk is not None:
        count = min(count, int(chunk))
    return [tile.reply(READ_DATA_BLOCK_REPLY, struct.pack("<II", address, count) + read(tile, address, count))]


# ----- board uid -----
def _uid_reply(tile, reply_type, step, ok):
    refused = _faults(tile).get("uid_refuse") == step
    return tile.reply(reply_type, struct.pack("<I", 1 if ok and not refused else 0)), ok and not refused


def on_uid_unlock(tile, header, data):
    reply, ok = _uid_reply(tile, UID_UNLOCK_REPLY, "unlock", True)
    if ok:
        tile.uid_state = "unlocked"
    return [reply]


def on_uid_erase(tile, header, data):
    reply, ok = _uid_reply(tile, UID_ERASE_REPLY, "erase", tile.uid_state in ("unlocked", "erased"))
    if ok:
        tile.uid_state = "erased"
        tile.local_uid = list(ERASED_UID)
    return [reply]


def on_uid_write(tile, header, data):
    reply, ok = _uid_reply(tile, UID_WRITE_REPLY, "write", tile.uid_state == "erased" and len(data) >= 22)
    if ok:
        tile.local_uid = list(struct.unpack_from("<3I", data, 10))
        tile.uid_state = "locked"
    return [reply]


HANDLERS = {
    P.ENTER_BOOTLOADER: on_enter_bootloader,
    ENTER_FACTORY_LOADER: on_enter_factory_loader,
    P.LAUNCH_IAP: on_launch_iap,
    P.ERASE_FLASH: on_erase_flash,
    WRITE_DATA_BLOCK: on_write_data_block,
    GET_CHECKSUM: on_get_checksum,
    READ_DATA_BLOCK: on_read_data_block,
    UID_UNLOCK: on_uid_unlock,
    UID_ERASE: on_uid_erase,
    UID_WRITE: on_uid_write,
}


# ----- the old-MAC interface -----
class OldMacPort:
    """What the server's receive loop sees of a tile on its old-MAC interface."""

    def __init__(self, tile):
        self.tile = tile
        self.name = tile.name + " (old MAC)"

    @property
    def faults(self):
        return self.tile.faults

    def receive(self, header, data, stamp=None):
        self.tile.via_old_mac = True
        try:
            return self.tile.receive(header, data, stamp)
        finally:
            self.tile.via_old_mac = False


def _run(args):
    subprocess.run(args, check=False, capture_output=True)


def _set_arp_ignore(tile, ifname, value):
    if not getattr(tile.wall, "configure_addresses", False):
        return
    try:
        with open("/proc/sys/net/ipv4/conf/%s/arp_ignore" % ifname, "w") as f:
            f.write("%d\n" % value)
    except OSError as e:
        tile.wall.log("%s: arp_ignore of %s not set: %s" % (tile.name, ifname, e))


def _old_mac_interface(tile):
    """A macvlan beside the tile's own, with the old MAC and the tile's address, answering no ARP,
    and a socket on it in the server's loop. Made once, brought up to date on every entry."""
    wall = tile.wall
    if not getattr(wall, "configure_addresses", False):
        return
    ifname = tile.ifname + "o"
    mac = old_mac(tile.local_uid)
    port = getattr(tile, "old_mac_port", None)
    if port is None:
        _run(["ip", "link", "add", ifname, "link", "trunk", "address", mac, "type", "macvlan", "mode", "bridge"])
        _set_arp_ignore(tile, ifname, 8)
    else:
        _run(["ip", "link", "set", ifname, "address", mac])
    _run(["ip", "addr", "flush", "dev", ifname])
    _run(["ip", "addr", "add", "%s/%d" % (tile.ip, wall.wall["prefix"]), "brd", "+", "dev", ifname])
    _run(["ip", "link", "set", ifname, "up"])
    if port is None:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, ifname.encode())
        s.bind(("", P.TILE_PORT))
        s.setblocking(False)
        tile.old_mac_port = OldMacPort(tile)
        wall.selector.register(s, selectors.EVENT_READ, ("tile", tile.old_mac_port))
    wall.log("%s: bootloader under the old MAC %s on %s" % (tile.name, mac, ifname))


# ----- control -----
def flash_command(wall, req):
    (tile,) = wall.select_tiles(req["tile"])
    address, length = int(req["address"]), int(req["length"])
    if length < 0 or length > 0x400000:
        raise ValueError("length must lie within 0..4 MiB")
    return {"ok": True, "hex": read(tile, address, length).hex(), "loader": tile.loader,
            "in_bootloader": tile.in_bootloader, "old_mac_mode": tile.old_mac_mode,
            "old_mac": old_mac(tile.local_uid), "launches": tile.launches, "uid_state": tile.uid_state,
            "old_mac_requests": dict(tile.old_mac_requests), "deaf_drops": tile.deaf_drops}


COMMANDS = {"flash": flash_command}
