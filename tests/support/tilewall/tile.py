"""One simulated tile: its state, its packet handlers and its faults.

Each packet type has one handler in SimTile.HANDLERS; a handler returns the reply packets
(possibly none). Faults act around the handlers in SimTile.receive, so every handler, old or
new, gets them for free.
"""
import collections
import os
import struct
import time

from . import bootloader
from . import diagnostics
from . import flood
from . import picture as pictures
from . import protocol as P
from . import proof_runs
from . import technician
from . import telemetry

FAULT_KEYS = {"silent", "delay", "every", "skip", "short", "garbage", "result", "types", "decoy", "flood",
              "bootloader"}
HISTORY = 200
# Copies of one broadcast reach the tiles of a strand within this time (seconds).
SAME_PACKET_WINDOW = 0.1


def _register_value(value):
    if isinstance(value, list):
        return bytes(value[:8]).ljust(8, b"\0")
    if isinstance(value, str):
        value = int(value, 0)
    return struct.pack("<Q", value & 0xFFFFFFFFFFFFFFFF)


def _format_mask(formats):
    if isinstance(formats, int):
        return formats
    mask = 0
    for f in formats:
        mask |= 1 << f
    return mask


class Strand:
    """An ordered chain of tiles; the first hangs on the adapter's network."""

    def __init__(self, index):
        self.index = index
        self.tiles = []
        self.blocked = False     # set by MacFiltering during enumeration
        self.last_claim = None   # (SetTileId bytes, time) of the last id a tile of the strand took


class SimTile:
    def __init__(self, config, strand, wall):
        self.config = config
        self.strand = strand
        self.wall = wall         # the server: address changes, clock
        self.name = config["name"]
        self.ifname = config["ifname"]
        self.grid = tuple(config.get("grid", (config["position"], config["strand"])))
        self.reset()

    # ----- state -----
    def reset(self):
        s = self.config
        self.id = s["id"]
        self.ip = s["ip"]
        self.mac = s["mac"]
        self.local_uid = list(s["local_uid"])
        self.led_uid = list(s["led_uid"])
        self.led_uids = [list(u) for u in s["led_uids"]]
        self.firmware = s["firmware"]
        self.version_high_bits = s["version_high_bits"]
        self.serial = s["serial"]
        self.inventory = s["inventory"]
        self.stale_byte = s["stale_byte"]
        self.status = {key: s[key] for key in (
            "width", "height", "preferred_format", "horizontal_neighbour", "vertical_neighbour",
            "horizontal_ip", "vertical_ip", "local_board_temp", "local_board_vref",
            "led_board_firmware", "led_board_temp", "led_board_vdda", "hts221_temp",
            "hts221_humidity", "pop_threshold", "reserved", "factory", "pll_lock", "gclk_lock")}
        self.status["model"] = s["model"]
        self.status["supported_formats"] = _format_mask(s["supported_formats"])
        self.registers = {int(k, 0) if isinstance(k, str) else k: _register_value(v)
                          for k, v in s["registers"].items()}
        self.stats = dict(s["stats"])
        self.erase_ok = s.get("erase_ok", True)
        bootloader.reset_state(self)
        technician.reset_state(self)
        telemetry.reset_state(self)
        proof_runs.reset_state(self)
        diagnostics.reset_state(self)
        self.faults = {}
        self.set_faults(s["faults"])
        self.enumerating = False
        self.in_bootloader = False
        self.requests = collections.Counter()   # packet type name -> requests acted on or dropped
        self.history = collections.deque(maxlen=HISTORY)
        self.vsync_count = 0
        self.video_packets = 0
        self.last_vsync = None
        self.gamma = None
        self.frame = []          # (stamp, Video packet) since the last VSync
        self.stamp = 0.0         # arrival of the packet being handled
        self.last_frame = []     # Video packets of the last complete frame
        self.picture = None      # what the tile shows: assembled from last_frame at the VSync
        self.frames_shown = 0    # VSyncs that brought a new picture
        self.pictures_changed = 0  # VSyncs whose picture differs from the one shown before
        self.started = time.monotonic()

    def set_faults(self, faults):
        unknown = set(faults) - FAULT_KEYS
        if unknown:
            raise ValueError("unknown fault %s (known: %s)" % (", ".join(sorted(unknown)),
                                                             ", ".join(sorted(FAULT_KEYS))))
        decoy = faults.get("decoy")
        known = getattr(self.wall, "by_name", None)
        if decoy is not None and known is not None and (decoy not in known or decoy == self.name):
            raise ValueError("decoy %r is not another tile of the wall" % decoy)
        flood.check(self, faults, known)
        bootloader.check_faults(self, faults)
        self.faults = dict(faults)
        if "types" in self.faults:
            self.faults["types"] = {P.type_value(t) for t in self.faults["types"]}
        self.fault_count = 0

    def set_values(self, values):
        """Changes identity or status values at run time (duplicate MACs, uids, firmware ...)."""
        for key, value in values.items():
            if key in ("mac", "serial", "inventory", "firmware", "version_high_bits", "stale_byte", "erase_ok"):
                setattr(self, key, value)
            elif key in ("local_uid", "led_uid"):
                setattr(self, key, list(value))
            elif key == "led_uids":
                self.led_uids = [list(u) for u in value]
            elif key == "id":
                self.id = value
            elif key == "ip":
                self.wall.change_address(self, value, None)
            elif key == "registers":
                for k, v in value.items():
                    self.registers[int(k, 0) if isinstance(k, str) else k] = _register_value(v)
            elif key == "stats":
                self.stats.update(value)
            elif key == "supported_formats":
                self.status[key] = _format_mask(value)
            elif key in telemetry.VALUES:
                telemetry.set_value(self, key, value)
            elif key in proof_runs.VALUES:
                proof_runs.set_value(self, key, value)
            elif diagnostics.set_value(self, key, value):
                pass
            elif key == "model" or key in self.status:
                self.status[key] = value
            else:
                raise ValueError("tile %s has no value %r" % (self.name, key))

    def downstream(self):
        pos = self.config["position"]
        return self.strand.tiles[pos + 1] if pos + 1 < len(self.strand.tiles) else None

    def upstream(self):
        return self.strand.tiles[:self.config["position"]]

    def link(self):
        """Link word of status replies: 2 when another tile follows on the strand, else 1."""
        return 2 if self.downstream() is not None else 1

    def version(self):
        return (self.firmware & P.FIRMWARE_MASK) | ((self.version_high_bits & 3) << 14)

    def reply(self, type_, body=b"", size=None):
        return P.packet(type_, self.version(), self.id, body, size)

    def describe(self):
        return {
            "name": self.name, "ifname": self.ifname, "id": self.id, "ip": self.ip, "mac": self.mac,
            "firmware": self.firmware, "serial": self.serial, "inventory": self.inventory,
            "local_uid": self.local_uid, "led_uid": self.led_uid,
            "enumerating": self.enumerating, "blocked": self.strand.blocked,
            "in_bootloader": self.in_bootloader, "faults": self._faults_json(),
            "requests": dict(self.requests), "vsync_count": self.vsync_count,
            "video_packets": self.video_packets, "last_vsync": self.last_vsync, "gamma": self.gamma,
            "last_frame_packets": len(self.last_frame), "frames_shown": self.frames_shown,
            "pictures_changed": self.pictures_changed,
            "grid": list(self.grid), "technician": technician.describe(self),
            "diagnostics": diagnostics.describe(self),
        }

    def describe_picture(self):
        p = self.picture
        if p is None:
            return {"frames": self.frames_shown, "format": -1, "width": 0, "height": 0, "pixels": "",
                    "missing_rows": [], "packets": len(self.last_frame)}
        return {"frames": self.frames_shown, "format": p.format, "width": p.width, "height": p.height,
                "pixels": bytes(p.pixels).hex(), "missing_rows": p.missing_rows(), "packets": len(self.last_frame)}

    def _faults_json(self):
        f = dict(self.faults)
        if "types" in f:
            f["types"] = sorted(P.type_name(t) for t in f["types"])
        return f

    # ----- packets -----
    def receive(self, header, data, stamp=None):
        """Replies to one datagram as [(delay seconds, bytes)], faults applied. stamp: when the
        datagram reached the wall (kernel time), which orders VSync and Video packets."""
        if not header.holds(self.id) or not bootloader.hears(self, header):
            return []
        self.stamp = stamp if stamp is not None else time.time()
        self.history.append((time.time(), header.type, bytes(data)))
        f = self.faults
        hit = bool(f) and ("types" not in f or header.type in f["types"])
        if hit and self._drops():
            self.requests["dropped " + P.type_name(header.type)] += 1
            return []
        handler = self.HANDLERS.get(header.type)
        self.requests[P.type_name(header.type)] += 1
        replies = handler(self, header, data) if handler else []
        if not hit:
            return [(0.0, r) for r in replies]
        return [(float(f.get("delay", 0)), self._spoil(r)) for r in replies]

    def _drops(self):
        f = self.faults
        self.fault_count += 1
        if f.get("silent"):
            return True
        if self.fault_count <= int(f.get("skip", 0)):
            return True
        every = int(f.get("every", 0))
        return every > 1 and self.fault_count % every != 0

    def _spoil(self, reply):
        f = self.faults
        reply = bytearray(reply)
        if "result" in f and len(reply) >= 12:
            struct.pack_into("<H", reply, 10, int(f["result"]) & 0xFFFF)
        if "short" in f:
            reply = reply[:int(f["short"])]
        garbage = f.get("garbage")
        if garbage == "magic":
            struct.pack_into("<H", reply, 0, 0xBEEE)
        elif garbage:
            reply = bytearray(os.urandom(len(reply)))
        return bytes(reply)

    def on_anybody_there(self, header, data):
        argument = P.u16(data, 10)
        if argument == 1:
            # Strand discovery: the first tile of each strand answers for it, in enumeration mode.
            if not self.enumerating or self.config["position"] != 0:
                return []
        return [self.hey_you(1)]

    def hey_you(self, result):
        return self.reply(P.HEY_YOU, P.tile_status(self, result))

    def on_request_stat(self, header, data):
        values = dict(self.stats)
        values["vsync_count"] = self.vsync_count
        values["packet_count"] = self.video_packets
        values.setdefault("uptime", int(time.monotonic() - self.started))
        return [self.reply(P.STATS, P.tile_stats(values))]

    def on_write_text(self, header, data):
        text = bytes(data[10:42]).split(b"\0", 1)[0].decode("utf-8", "replace")
        if header.type == P.WRITE_SERIAL:
            self.serial = text
        else:
            self.inventory = text
        return [self.hey_you(1)]

    def on_vsync(self, header, data):
        self.vsync_count += 1
        self.last_vsync = {"rate_code": P.u16(data, 10), "frame_counter": P.u16(data, 12),
                           "period_us": P.u32(data, 20), "actual_period_us": P.u32(data, 24)}
        # A frame is what reached the tile before this VSync, even when the VSync itself was
        # handed over later than Video packets sent after it.
        self.last_frame = [d for t, d in self.frame if t < self.stamp]
        self.frame = [(t, d) for t, d in self.frame if t >= self.stamp]
        if self.last_frame:
            shown = self.picture
            self.picture = pictures.assemble(self.last_frame, shown)
            self.frames_shown += 1
            if self.picture is not None and (shown is None or self.picture.pixels != shown.pixels
                                             or not shown.matches(self.picture.format, self.picture.width,
                                                                  self.picture.height)):
                self.pictures_changed += 1
                changed = getattr(self.wall, "picture_changed", None)
                if changed:
                    changed(self.last_vsync["frame_counter"])
        return []

    def on_gamma(self, header, data):
        def fixed(offset):
            whole, frac = P.u16(data, offset), P.u16(data, offset + 2)
            v = (whole << 16) | frac
            return (v - (1 << 32) if v & 0x80000000 else v) / 65536.0
        self.gamma = {"gamma": fixed(10), "red": fixed(14), "green": fixed(18), "blue": fixed(22),
                      "target": fixed(26), "colour_mode": P.u32(data, 30), "revision": P.u32(data, 66),
                      "brightness": fixed(106), "contrast": fixed(110), "saturation": fixed(114),
                      "luminance_brightness": fixed(118)}
        return []

    def on_video(self, header, data):
        self.video_packets += 1
        if len(self.frame) < 4096:
            self.frame.append((self.stamp, bytes(data)))
        return []

    # Enumeration: the opening Enumeration packets put every tile into enumeration mode without
    # an id; the first un-numbered tile of each strand let through by MacFiltering takes the id
    # offered. The controller sends Enumeration again (with a shorter period than the opening
    # ones) after a tile refused because it was not in enumeration mode: that brings the tiles
    # that missed the opening into the mode and leaves the ids already given in it alone.
    def on_enumeration(self, header, data):
        if P.u16(data, 14) >= P.ENUMERATION_OPENING_PERIOD:
            self.strand.blocked = False
        elif self.enumerating:
            return []
        self.enumerating = True
        self.id = P.NO_ID
        return []

    def on_mac_filtering(self, header, data):
        # The first tile of a strand decides for its strand: it lets the strand through only when
        # the list names its MAC with 0; a strand the list does not name stays blocked.
        if self.config["position"] != 0:
            return []
        count = min(P.u32(data, 10), 48)
        own = P.mac_bytes(self.mac)
        self.strand.blocked = True
        for i in range(count):
            if bytes(data[14 + 8 * i:20 + 8 * i]) == own:
                self.strand.blocked = P.u16(data, 20 + 8 * i) != 0
        return []

    def on_set_tile_id(self, header, data):
        if self.strand.blocked or any(t.id == P.NO_ID for t in self.upstream()):
            return []
        # Every tile of the strand gets its own copy of the broadcast, one after the other here;
        # on a real strand the tile that takes the id does so before the next tile sees the
        # packet, so the tile below it must not take the same packet's id too. A retry of the
        # same offer comes a third of a second later, not within this window.
        now = time.monotonic()
        claim = self.strand.last_claim
        if claim is not None and claim[0] == bytes(data) and now - claim[1] < SAME_PACKET_WINDOW:
            return []
        if not self.enumerating:
            return [self.reply(P.SET_TILE_ID_REPLY, P.set_tile_id_reply_body(self, 2))]
        new_id, address, mask = P.u16(data, 12), P.u32(data, 14), P.u32(data, 18)
        self.id = new_id
        self.strand.last_claim = (bytes(data), now)
        if address:
            self.wall.change_address(self, P.field_to_ip(address), P.field_to_ip(mask) if mask else None)
        return [self.reply(P.SET_TILE_ID_REPLY, P.set_tile_id_reply_body(self, 1))]

    def on_set_tile_ip(self, header, data):
        if bytes(data[10:16]) != P.mac_bytes(self.mac):
            return []
        self.id = P.u16(data, 24)
        self.wall.change_address(self, P.field_to_ip(P.u32(data, 16)), None)
        return []

    def on_reset(self, header, data):
        bootloader.leave_loader(self)
        self.enumerating = False
        return []

    HANDLERS = {
        P.ANYBODY_THERE: on_anybody_there,
        P.REQUEST_STAT: on_request_stat,
        P.WRITE_SERIAL: on_write_text,
        P.WRITE_INVENTORY: on_write_text,
        P.VSYNC: on_vsync,
        P.GAMMA: on_gamma,
        P.VIDEO: on_video,
        P.ENUMERATION: on_enumeration,
        P.MAC_FILTERING: on_mac_filtering,
        P.SET_TILE_ID: on_set_tile_id,
        P.SET_TILE_IP: on_set_tile_ip,
        P.RESET: on_reset,
        **bootloader.HANDLERS,   # loaders, flash memory, block transfer, board uid
        **technician.HANDLERS,   # registers, MAC, switch, calibration mode, tile command
        **telemetry.HANDLERS,    # proof entries, debug texts
        **proof_runs.HANDLERS,   # runs of unchanged pictures, reported by requestProof
        **diagnostics.HANDLERS,  # statistics reset, cable and LED tests, pop threshold, debug output
    }
