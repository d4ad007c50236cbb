"""Helpers for the checks that run under tests/support/wall_netns.py.

The decoder here is the checks' own, kept apart from the simulator's encoder, so that a
wrong offset on either side shows up as a failed check.
"""
import json
import os
import socket
import struct
import sys
import time

MAGIC = 0xBEEF


class Check:
    """Counts failed expectations; every expectation prints one readable line."""

    def __init__(self):
        self.failures = 0

    def expect(self, ok, text):
        print("  %s %s" % ("ok  " if ok else "FAIL", text), flush=True)
        if not ok:
            self.failures += 1
        return ok

    def equal(self, what, got, want):
        return self.expect(got == want, "%s: %r" % (what, got) if got == want
                           else "%s: got %r, expected %r" % (what, got, want))

    def fields(self, what, got, want):
        """One line for a record whose fields all match; one line per field that does not."""
        wrong = [k for k in want if got.get(k) != want[k]]
        if not wrong:
            return self.expect(True, "%s: %s" % (what, ", ".join("%s %s" % (k, want[k]) for k in want)))
        for k in wrong:
            self.expect(False, "%s: %s is %r, expected %r" % (what, k, got.get(k), want[k]))
        return False

    def done(self):
        print("%s: %d failed" % ("FAILED" if self.failures else "PASSED", self.failures), flush=True)
        return 1 if self.failures else 0


class WallRefused(RuntimeError):
    def __init__(self, cmd, error):
        super().__init__("wall control %r: %s" % (cmd, error))
        self.error = error


class Wall:
    def __init__(self):
        missing = [v for v in ("TAV_WALL_DESCRIPTION", "TAV_WALL_CONTROL") if v not in os.environ]
        if missing:
            print("SKIPPED: not run under tests/support/wall_netns.py (%s unset)" % ", ".join(missing))
            sys.exit(77)
        with open(os.environ["TAV_WALL_DESCRIPTION"], encoding="utf-8") as f:
            self.desc = json.load(f)
        self.tiles = {t["name"]: t for t in self.desc["tiles"]}
        self.broadcast = os.environ["TAV_WALL_BROADCAST"]
        self.adapter = os.environ["TAV_WALL_ADAPTER"]
        self.control_sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.control_sock.connect(os.environ["TAV_WALL_CONTROL"])
        self.control_file = self.control_sock.makefile("r")

    def control(self, **cmd):
        self.control_sock.sendall((json.dumps(cmd) + "\n").encode())
        answer = json.loads(self.control_file.readline())
        if not answer.get("ok"):
            raise WallRefused(cmd, answer.get("error"))
        return answer

    def state(self, name):
        return next(t for t in self.control(cmd="state")["tiles"] if t["name"] == name)


class Endpoint:
    """A UDP socket on an ephemeral port of the controller side, as the controller uses."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        self.sock.bind(("", 0))

    def send(self, address, data):
        self.sock.sendto(data, (address, 6))

    def replies(self, wait, count=None):
        """Every datagram within wait seconds (or until count arrived) as [(bytes, address)]."""
        out = []
        deadline = time.monotonic() + wait
        while count is None or len(out) < count:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            self.sock.settimeout(left)
            try:
                data, sender = self.sock.recvfrom(4096)
            except socket.timeout:
                break
            out.append((data, sender[0]))
        return out

    def ask(self, address, data, wait=1.0):
        """Sends one request; the first reply or None."""
        self.send(address, data)
        got = self.replies(wait, 1)
        return got[0] if got else None

    def close(self):
        self.sock.close()


def request(type_, first_id=0, last_id=0xFFFF, body=b""):
    return struct.pack("<5H", MAGIC, type_, 262, first_id, last_id) + body


def anybody_there(argument=0, first_id=0, last_id=0xFFFF):
    return request(11, first_id, last_id, struct.pack("<H", argument))


def header(data):
    magic, type_, version, first_id, last_id = struct.unpack_from("<5H", data, 0)
    return {"magic": magic, "type": type_, "firmware": version & 0x3FFF, "id": first_id}


def text(raw):
    return raw.split(b"\0", 1)[0].decode("utf-8", "replace")


def hey_you(data):
    """The fields of a HeyYou the checks look at (record offset + 10)."""
    h = header(data)
    h.update({
        "result": struct.unpack_from("<H", data, 10)[0],
        "link": struct.unpack_from("<H", data, 12)[0],
        "width": struct.unpack_from("<H", data, 14)[0],
        "height": struct.unpack_from("<H", data, 16)[0],
        "model": text(data[22:38]),
        "ip": socket.inet_ntoa(struct.pack(">I", struct.unpack_from("<I", data, 42)[0])),
        "status_firmware": struct.unpack_from("<H", data, 46)[0],
        "mac": ":".join("%02x" % b for b in data[48:54]),
        "local_uid": list(struct.unpack_from("<3I", data, 66)),
        "led_uid": list(struct.unpack_from("<3I", data, 88)),
        "serial": text(data[104:136]),
        "humidity_words": data[136:140].hex(),
        "factory_word": data[178:180].hex(),
    })
    return h
