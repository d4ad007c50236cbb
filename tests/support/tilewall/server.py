"""The wall process: one UDP socket per tile, a timer queue for late replies, a control channel.

Each tile's socket is bound to port 6 on the tile's own interface (SO_BINDTODEVICE), so it
receives the unicasts to its address and its own copy of every broadcast, and its replies
leave from the tile's address and MAC.

Control channel: a Unix stream socket; each request is one JSON object on one line and gets
one JSON line back ({"ok": true, ...} or {"ok": false, "error": text}). Commands:
  {"cmd": "ping"}
  {"cmd": "state"}                                     every tile's state and request counts
  {"cmd": "fault", "tile": "0.1", "fault": {...}}      replace a tile's faults ("*" = all tiles)
  {"cmd": "clear"}                                     remove every fault
  {"cmd": "set", "tile": "0.1", "values": {...}}       change identity/status values (mac, led_uid ...)
  {"cmd": "received", "tile": "0.1", "type": "VSync"}  hex of the last packets of that type the tile acted on
  {"cmd": "picture", "tile": "0.1"}                    what the tile shows (tilewall/picture.py)
  {"cmd": "png", "path": "/tmp/wall.png"}              the wall's picture, tiles in their grid cells
  {"cmd": "hashes"}                                    each tile's hash of what it shows (tilewall/hashes.py)
  {"cmd": "changes"}                                   frames that changed what some tile shows, and
                                                       per tile its VSyncs that changed its picture
  {"cmd": "reset"}                                     every tile back to its description
  {"cmd": "flash", "tile": "0.1", "address": A, "length": N}  a tile's memory and loader state
                                                       (tilewall/bootloader.py, also its faults)
Faults: silent, delay (s), every (answer every Nth request), skip (ignore the first K),
short (truncate replies to N bytes), garbage ("random" or "magic"), result (override the
result word), types (limit the fault to these request types), decoy (a tile name: a copy of
every reply first leaves at once from that tile's address, as a stray reply from another tile),
flood (stray replies from another tile's address, tilewall/flood.py),
bootloader (the loader faults of tilewall/bootloader.py).
"""
import collections
import heapq
import ipaddress
import json
import os
import selectors
import socket
import struct
import subprocess
import sys
import time

from . import flood
from . import hashes
from . import bootloader
from . import picture as pictures
from . import protocol as P
from .tile import SimTile, Strand

# Kernel receive time stamps (struct timespec) of each datagram. They are taken when the packet
# enters the wall's namespace, before the macvlan driver queues broadcasts for later delivery,
# so they keep the order in which the controller sent VSync and Video packets.
SO_TIMESTAMPNS = 35
STAMP_SPACE = socket.CMSG_SPACE(16)


class WallServer:
    def __init__(self, wall, control_path=None, log=None, configure_addresses=True):
        self.wall = wall
        self.log_file = log
        self.configure_addresses = configure_addresses
        self.strands = []
        self.tiles = []
        for config in wall["tiles"]:
            while len(self.strands) <= config["strand"]:
                self.strands.append(Strand(len(self.strands)))
            strand = self.strands[config["strand"]]
            tile = SimTile(config, strand, self)
            strand.tiles.append(tile)
            self.tiles.append(tile)
        self.by_name = {t.name: t for t in self.tiles}
        self.selector = selectors.DefaultSelector()
        self.timers = []           # (due, sequence, socket, bytes, address)
        self.sequence = 0
        self.sockets = {}
        self.control_path = control_path
        self.running = True
        self.clear_changes()

    def clear_changes(self):
        self.changed_frames = 0    # frames (by their VSync's counter) that changed some tile's picture
        self.recent_changes = collections.deque()
        self.recent_set = set()

    def picture_changed(self, frame_counter):
        """A tile's VSync of that frame brought a picture unlike the one before; the other tiles
        of the same frame count once with it."""
        if frame_counter in self.recent_set:
            return
        self.changed_frames += 1
        self.recent_changes.append(frame_counter)
        self.recent_set.add(frame_counter)
        if len(self.recent_changes) > 1024:
            self.recent_set.discard(self.recent_changes.popleft())

    def log(self, text):
        if self.log_file:
            self.log_file.write("%.3f %s\n" % (time.monotonic(), text))
            self.log_file.flush()

    # ----- sockets -----
    def bind(self):
        for tile in self.tiles:
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, tile.ifname.encode())
            s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
            try:
                s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
            except OSError:
                pass   # arrival order then stands for sending order
            s.bind(("", P.TILE_PORT))
            s.setblocking(False)
            self.selector.register(s, selectors.EVENT_READ, ("tile", tile))
            self.sockets[tile.name] = s
        if self.control_path:
            if os.path.exists(self.control_path):
                os.unlink(self.control_path)
            c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            c.bind(self.control_path)
            c.listen(8)
            c.setblocking(False)
            self.selector.register(c, selectors.EVENT_READ, ("listen", None))

    def run(self):
        while self.running:
            timeout = None
            if self.timers:
                timeout = max(0.0, self.timers[0][0] - time.monotonic())
            for key, _ in self.selector.select(timeout):
                kind, obj = key.data
                if kind == "tile":
                    self._tile_readable(key.fileobj, obj)
                elif kind == "listen":
                    conn, _ = key.fileobj.accept()
                    conn.setblocking(False)
                    self.selector.register(conn, selectors.EVENT_READ, ("control", bytearray()))
                else:
                    self._control_readable(key.fileobj, obj)
            now = time.monotonic()
            while self.timers and self.timers[0][0] <= now:
                _, _, sock, data, address = heapq.heappop(self.timers)
                self._send(sock, data, address)

    def _tile_readable(self, sock, tile):
        while True:
            try:
                data, ancillary, _, sender = sock.recvmsg(65536, STAMP_SPACE)
            except BlockingIOError:
                return
            stamp = None
            for level, kind, value in ancillary:
                if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(value) >= 16:
                    seconds, nanoseconds = struct.unpack_from("qq", value)
                    stamp = seconds + nanoseconds * 1e-9
            header = P.parse_header(data)
            if header is None:
                self.log("%s: ignored %d bytes from %s:%d (not a tile packet)" % (tile.name, len(data), *sender))
                continue
            replies = tile.receive(header, data, stamp)
            flood.schedule(self, tile, sender)
            if header.type not in (P.VIDEO, P.VSYNC, P.GAMMA):
                self.log("%s: %s [%d..%d] from %s:%d -> %d replies" % (
                    tile.name, P.type_name(header.type), header.first_id, header.last_id,
                    sender[0], sender[1], len(replies)))
            decoy = tile.faults.get("decoy") if replies else None
            if decoy:
                for _, reply in replies:
                    self._send(self.sockets[decoy], reply, sender)
            for delay, reply in replies:
                if delay > 0:
                    self.sequence += 1
                    heapq.heappush(self.timers, (time.monotonic() + delay, self.sequence, sock, reply, sender))
                else:
                    self._send(sock, reply, sender)

    def _drain_tiles(self):
        for key in list(self.selector.get_map().values()):
            kind, obj = key.data
            if kind == "tile":
                self._tile_readable(key.fileobj, obj)

    def _send(self, sock, data, address):
        try:
            sock.sendto(data, address)
        except OSError as e:
            self.log("send to %s:%d failed: %s" % (address[0], address[1], e))

    def change_address(self, tile, ip, mask):
        """Moves a tile to a new address, on its interface too."""
        if ip == tile.ip:
            return
        prefix = self.wall["prefix"]
        if mask:
            prefix = ipaddress.ip_network("0.0.0.0/%s" % mask).prefixlen
        self.log("%s: address %s -> %s/%d" % (tile.name, tile.ip, ip, prefix))
        if self.configure_addresses:
            subprocess.run(["ip", "addr", "flush", "dev", tile.ifname], check=False)
            subprocess.run(["ip", "addr", "add", "%s/%d" % (ip, prefix), "brd", "+", "dev", tile.ifname],
                           check=False)
        tile.ip = ip

    # ----- control channel -----
    def _control_readable(self, conn, buf):
        try:
            chunk = conn.recv(65536)
        except (BlockingIOError, ConnectionError):
            chunk = b""
        if not chunk:
            self.selector.unregister(conn)
            conn.close()
            return
        buf += chunk
        while b"\n" in buf:
            line, _, rest = bytes(buf).partition(b"\n")
            buf[:] = rest
            # Packets already waiting at the tiles are acted on first, so that a test asking
            # what a tile received sees everything the controller sent before it asked.
            self._drain_tiles()
            try:
                answer = self.command(json.loads(line))
            except Exception as e:   # a bad command must never stop the wall
                answer = {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}
            conn.setblocking(True)
            conn.sendall((json.dumps(answer) + "\n").encode())
            conn.setblocking(False)

    def select_tiles(self, which):
        if which in (None, "*"):
            return self.tiles
        names = which if isinstance(which, list) else [which]
        out = []
        for name in names:
            if name not in self.by_name:
                raise KeyError("no tile %r (tiles are named strand.position, e.g. 0.0)" % name)
            out.append(self.by_name[name])
        return out

    def command(self, req):
        cmd = req.get("cmd")
        if cmd in bootloader.COMMANDS:
            return bootloader.COMMANDS[cmd](self, req)
        if cmd == "ping":
            return {"ok": True, "tiles": len(self.tiles)}
        if cmd == "state":
            return {"ok": True, "tiles": [t.describe() for t in self.tiles]}
        if cmd == "fault":
            for t in self.select_tiles(req.get("tile")):
                t.set_faults(req.get("fault", {}))
            return {"ok": True}
        if cmd == "clear":
            for t in self.select_tiles(req.get("tile")):
                t.set_faults({})
            return {"ok": True}
        if cmd == "set":
            for t in self.select_tiles(req.get("tile")):
                t.set_values(req.get("values", {}))
            return {"ok": True}
        if cmd == "received":
            type_ = P.type_value(req["type"]) if "type" in req else None
            (t,) = self.select_tiles(req["tile"])
            return {"ok": True, "packets": [d.hex() for _, ty, d in t.history if type_ is None or ty == type_]}
        if cmd == "picture":
            (t,) = self.select_tiles(req["tile"])
            answer = t.describe_picture()
            answer["ok"] = True
            return answer
        if cmd == "png":
            width, height = pictures.wall_png(req["path"], self.tiles)
            return {"ok": True, "width": width, "height": height}
        if cmd == "hashes":
            return {"ok": True, "hashes": hashes.wall_hashes(self.tiles)}
        if cmd == "changes":
            return {"ok": True, "frames": self.changed_frames,
                    "tiles": {t.name: t.pictures_changed for t in self.tiles}}
        if cmd == "reset":
            for t in self.tiles:
                ip = t.ip
                t.reset()
                if ip != t.ip:
                    t.ip = ip
                    self.change_address(t, t.config["ip"], None)
            for s in self.strands:
                s.blocked = False
            self.clear_changes()
            return {"ok": True}
        if cmd == "stop":
            self.running = False
            return {"ok": True}
        raise ValueError("unknown command %r" % cmd)


def serve(wall, control_path, log_path=None):
    log = open(log_path, "a", encoding="utf-8") if log_path else sys.stderr
    server = WallServer(wall, control_path, log)
    server.bind()
    print(json.dumps({"ready": True, "tiles": len(server.tiles)}), flush=True)
    server.log("wall of %d tiles on %d strands ready" % (len(server.tiles), len(server.strands)))
    server.run()
