#!/usr/bin/env python3
"""Enumeration against the simulated wall, spoken with plain UDP as the controller speaks it:
Enumeration, strand discovery, MacFiltering per strand, SetTileId with addresses, SetTileIP."""
import socket
import struct
import sys
import time

from wallcheck import Check, Endpoint, Wall, anybody_there, header, hey_you, request

POOL_START = 100


def ip_field(dotted):
    return struct.unpack(">I", socket.inet_aton(dotted))[0]


def set_tile_id_reply(data):
    h = header(data)
    h.update({
        "size": len(data),
        "result": struct.unpack_from("<H", data, 10)[0],
        "link": struct.unpack_from("<H", data, 12)[0],
        "model": data[22:38].split(b"\0", 1)[0].decode(),
        "ip": socket.inet_ntoa(struct.pack(">I", struct.unpack_from("<I", data, 42)[0])),
        "firmware": struct.unpack_from("<H", data, 46)[0] & 0xFFF,
        "mac": ":".join("%02x" % b for b in data[48:54]),
        "led_uid": list(struct.unpack_from("<3I", data, 62)),
        "switch_word": struct.unpack_from("<H", data, 74)[0] if len(data) >= 76 else None,
    })
    return h


def main():
    wall = Wall()
    check = Check()
    ep = Endpoint()
    net = wall.broadcast.rsplit(".", 1)[0]

    print("Outside enumeration mode a tile refuses an id (result 2):")
    ep.send(wall.broadcast, request(4, 0xFFFF, 0xFFFF, struct.pack("<HHII", 0, 1, 0, 0)))
    got = ep.replies(1.0)
    check.equal("SetTileIdReply results", sorted(set_tile_id_reply(d)["result"] for d, _ in got), [2, 2])

    print("Enumeration and strand discovery: the first tile of each strand answers:")
    for _ in range(3):
        ep.send(wall.broadcast, request(3, 0, 0xFFFF, struct.pack("<HHH", 0, 100, 15000)))
    ep.send(wall.broadcast, anybody_there(1))
    macs = sorted({hey_you(d)["mac"] for d, _ in ep.replies(1.0) if header(d)["type"] == 12})
    heads = sorted(t["mac"] for t in wall.tiles.values() if t["position"] == 0)
    check.equal("strand MACs", macs, heads)

    print("Numbering strand by strand, addresses from %s.%d on:" % (net, POOL_START))
    next_id, next_ip = 1, POOL_START
    for s, head in enumerate(macs):
        flt = bytearray(398 - 10)
        struct.pack_into("<I", flt, 0, len(macs))
        for i, mac in enumerate(macs):
            flt[4 + 8 * i:10 + 8 * i] = bytes(int(x, 16) for x in mac.split(":"))
            struct.pack_into("<H", flt, 10 + 8 * i, 0 if i == s else 1)
        ep.send(wall.broadcast, request(25, 0, 0xFFFF, bytes(flt)))
        strand = sorted((t for t in wall.tiles.values() if t["mac"] == head or
                         (t["strand"] == next(o["strand"] for o in wall.tiles.values() if o["mac"] == head))),
                        key=lambda t: t["position"])
        for t in strand:
            address = "%s.%d" % (net, next_ip)
            ep.send(wall.broadcast, request(4, 0xFFFF, 0xFFFF, struct.pack(
                "<HHII", 0, next_id, ip_field(address), ip_field("255.255.255.0"))))
            got = ep.replies(1.0, 1)
            if not check.expect(len(got) == 1, "tile %s answers SetTileId %d" % (t["name"], next_id)):
                break
            data, sender = got[0]
            r = set_tile_id_reply(data)
            r["sender"] = sender
            check.fields("  tile %s" % t["name"], r, {
                "type": 5, "size": 76, "result": 1, "id": next_id, "sender": address, "ip": address,
                "link": 2 if t is not strand[-1] else 1, "model": t["model"],
                "firmware": t["firmware"] & 0xFFF, "mac": t["mac"], "led_uid": t["led_uid"],
                "switch_word": t["switch_word"]})
            next_id += 1
            next_ip += 1
        got = ep.replies(0.3)
        check.expect(not got, "no further tile of the wall takes an id meant for strand %d" % s)

    print("Numbered tiles answer at their new addresses:")
    for k in range(1, next_id):
        got = ep.ask("%s.%d" % (net, POOL_START + k - 1), anybody_there(0, k, k))
        check.expect(got is not None and header(got[0])["id"] == k, "id %d at %s.%d" % (k, net, POOL_START + k - 1))

    print("SetTileIP moves one tile, found by its MAC, to another address and id:")
    t = wall.tiles["0.0"]
    mac = bytes(int(x, 16) for x in t["mac"].split(":"))
    ep.send(wall.broadcast, request(14, 0, 0xFFFF, mac + struct.pack("<IIH", ip_field(net + ".200"), 0, 40)))
    time.sleep(0.2)   # the tile takes its new address after the packet; ARP for it must find it there
    got = ep.ask(net + ".200", anybody_there(0, 40, 40))
    check.expect(got is not None and hey_you(got[0])["mac"] == t["mac"], "tile 0.0 answers as id 40 at %s.200" % net)
    wall.control(cmd="reset")
    got = ep.ask(t["ip"], anybody_there(0))
    check.expect(got is not None and header(got[0])["id"] == 0xFFFF, "after reset tile 0.0 is back at %s without id" % t["ip"])
    ep.close()
    return check.done()


if __name__ == "__main__":
    sys.exit(main())
