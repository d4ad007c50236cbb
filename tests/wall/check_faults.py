#!/usr/bin/env python3
"""The simulator's faults on demand, one row per fault: set through the control channel,
observed with plain UDP requests from the controller namespace, then cleared."""
import struct
import sys
import time

from wallcheck import Check, Endpoint, Wall, WallRefused, anybody_there, header, hey_you, request

STATUS = anybody_there(0, 1, 1)                      # tile 0.0 has id 1
READ_REGISTER = request(36, 1, 1, struct.pack("<I", 0x40))


def answers(ep, ip, packet, tries, wait=0.5):
    """For each of tries requests: was it answered within wait seconds."""
    out = []
    for _ in range(tries):
        out.append(ep.ask(ip, packet, wait) is not None)
    return out


def late(ep, ip, packet):
    ep.send(ip, packet)
    early = ep.replies(0.25, 1)
    start = time.monotonic()
    later = ep.replies(3.0, 1)
    return {"early": bool(early), "later": bool(later), "after_at_least_0.3s": time.monotonic() - start + 0.25 >= 0.3}


def first_reply(ep, ip, packet):
    got = ep.ask(ip, packet)
    return got[0] if got else b""


def reply_shape(ep, ip):
    data = first_reply(ep, ip, STATUS)
    h = header(data) if len(data) >= 10 else {}
    return {"size": len(data), "magic": hex(h.get("magic", 0)), "type": h.get("type")}


# name, fault (tile 0.0), what is observed, expected
CASES = [
    ("silent tile", {"silent": True},
     lambda ep, ip: answers(ep, ip, STATUS, 3), [False, False, False]),
    ("answers every 3rd request", {"every": 3},
     lambda ep, ip: answers(ep, ip, STATUS, 6), [False, False, True, False, False, True]),
    ("ignores the first 2 requests", {"skip": 2},
     lambda ep, ip: answers(ep, ip, STATUS, 4), [False, False, True, True]),
    ("answers 0.6 s late", {"delay": 0.6},
     lambda ep, ip: late(ep, ip, STATUS), {"early": False, "later": True, "after_at_least_0.3s": True}),
    ("short reply (50 bytes)", {"short": 50},
     reply_shape, {"size": 50, "magic": "0xbeef", "type": 12}),
    ("garbage reply: wrong magic", {"garbage": "magic"},
     reply_shape, {"size": 230, "magic": "0xbeee", "type": 12}),
    ("garbage reply: random bytes", {"garbage": "random"},
     lambda ep, ip: (lambda r: (r["size"], r["magic"] != "0xbeef" or r["type"] != 12))(reply_shape(ep, ip)),
     (230, True)),
    ("refuses with result 2", {"result": 2},
     lambda ep, ip: hey_you(first_reply(ep, ip, STATUS))["result"], 2),
    ("silent only to readRegister", {"silent": True, "types": ["readRegister"]},
     lambda ep, ip: (answers(ep, ip, STATUS, 1), answers(ep, ip, READ_REGISTER, 1)), ([True], [False])),
]


def main():
    wall = Wall()
    check = Check()
    ep = Endpoint()
    ip = wall.tiles["0.0"]["ip"]
    other = wall.tiles["0.1"]["ip"]

    for name, fault, observe, want in CASES:
        print("Fault: %s %s" % (name, fault))
        wall.control(cmd="fault", tile="0.0", fault=fault)
        ep.replies(0.05)                               # nothing left over from the row before
        check.equal("tile 0.0", observe(ep, ip), want)
        check.equal("tile 0.1 unaffected", answers(ep, other, anybody_there(0, 2, 2), 1), [True])
        wall.control(cmd="clear")
        ep.replies(0.8)                                # late replies of this row
        check.equal("tile 0.0 after clear", answers(ep, ip, STATUS, 1), [True])

    print("Identity faults: duplicate MAC and uid set at run time")
    first = wall.tiles["0.0"]
    wall.control(cmd="set", tile="0.1", values={"mac": first["mac"], "led_uid": first["led_uid"]})
    h = hey_you(first_reply(ep, other, anybody_there(0, 2, 2)))
    check.equal("tile 0.1 reports 0.0's MAC and LED-board uid", (h["mac"], h["led_uid"]),
                (first["mac"], first["led_uid"]))
    wall.control(cmd="reset")
    h = hey_you(first_reply(ep, other, anybody_there(0, 2, 2)))
    check.equal("after reset tile 0.1 reports its own MAC", h["mac"], wall.tiles["0.1"]["mac"])

    print("Bad control commands are refused without stopping the wall")
    for bad in ({"cmd": "fault", "tile": "9.9", "fault": {"silent": True}},
                {"cmd": "fault", "tile": "0.0", "fault": {"explode": True}},
                {"cmd": "nonsense"}):
        try:
            wall.control(**bad)
            check.expect(False, "%s accepted" % bad)
        except WallRefused as e:
            check.expect(True, "%s refused: %s" % (bad["cmd"], e.error))
    check.equal("tile 0.0 still answers", answers(ep, ip, STATUS, 1), [True])
    ep.close()
    return check.done()


if __name__ == "__main__":
    sys.exit(main())
