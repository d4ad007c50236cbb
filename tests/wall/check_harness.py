#!/usr/bin/env python3
"""Proves the wall harness: plain UDP requests from the controller namespace reach the
simulated tiles, and each tile answers from its own address and MAC with its own records."""
import struct
import subprocess
import sys

from wallcheck import Check, Endpoint, Wall, anybody_there, header, hey_you, request


def main():
    wall = Wall()
    check = Check()
    ep = Endpoint()

    print("Each tile answers a unicast AnybodyThere with its HeyYou:")
    for name, t in wall.tiles.items():
        got = ep.ask(t["ip"], anybody_there(0))
        if not check.expect(got is not None, "tile %s at %s answers" % (name, t["ip"])):
            continue
        data, sender = got
        h = hey_you(data)
        h.update(size=len(data), sender=sender, magic=hex(h["magic"]))
        follows = any(o["strand"] == t["strand"] and o["position"] == t["position"] + 1 for o in wall.tiles.values())
        check.fields("  HeyYou", h, {
            "size": 230, "magic": "0xbeef", "type": 12, "result": 1, "sender": t["ip"], "id": t["id"],
            "firmware": t["firmware"] & 0x3FFF, "model": t["model"], "width": t["width"],
            "height": t["height"], "mac": t["mac"], "ip": t["ip"], "serial": t["serial"],
            "led_uid": t["led_uid"], "link": 2 if follows else 1})

    print("Firmware 100 leaves the words it does not fill stale (the controller zeroes them):")
    old = wall.tiles["1.0"]
    data, _ = ep.ask(old["ip"], anybody_there(0))
    check.equal("version field bits 14-15", struct.unpack_from("<H", data, 4)[0] >> 14, 2)
    check.equal("humidity words", hey_you(data)["humidity_words"], "a5a5a5a5")

    print("The adapter's ARP table holds each tile's own interface MAC:")
    neigh = subprocess.run(["ip", "neigh", "show", "dev", wall.adapter], capture_output=True, text=True).stdout
    arp = {line.split()[0]: line.split()[2] for line in neigh.splitlines() if "lladdr" in line}
    for name, t in wall.tiles.items():
        check.equal("ARP %s" % t["ip"], arp.get(t["ip"]), t["link_mac"])
    check.expect(len(set(arp.values())) == len(wall.tiles), "%d distinct MACs for %d tiles"
                 % (len(set(arp.values())), len(wall.tiles)))

    print("A presence probe to the directed broadcast address reaches every tile:")
    ep.send(wall.broadcast, anybody_there(0x00FF))
    senders = sorted(s for d, s in ep.replies(1.5, len(wall.tiles)) if header(d)["type"] == 12)
    check.equal("HeyYou senders", senders, sorted(t["ip"] for t in wall.tiles.values()))

    print("Only the tiles whose id lies in the request's range answer:")
    ep.send(wall.broadcast, anybody_there(0, 2, 3))
    ids = sorted(header(d)["id"] for d, _ in ep.replies(1.0, 3))
    check.equal("ids answering a request for ids 2..3", ids, [2, 3])
    got = ep.ask(wall.tiles["0.0"]["ip"], anybody_there(0, 5, 5), wait=0.3)
    check.expect(got is None, "tile 0.0 (id 1) ignores a unicast request for id 5")

    print("Request Stat and readRegister:")
    t = wall.tiles["0.1"]
    got = ep.ask(t["ip"], request(6, 2, 2, b"\0\0"))
    if check.expect(got is not None, "tile 0.1 answers Request Stat"):
        data = got[0]
        check.equal("Stats type and size", (header(data)["type"], len(data)), (7, 124))
        check.equal("dropped, oc_led", (struct.unpack_from("<I", data, 18)[0], struct.unpack_from("<I", data, 58)[0]),
                    (5, 3))
    got = ep.ask(wall.tiles["0.0"]["ip"], request(36, 1, 1, struct.pack("<I", 0x40)))
    if check.expect(got is not None, "tile 0.0 answers readRegister 0x40"):
        # The register's address, then the low 32 bits of its value.
        check.equal("readRegisterReply", (header(got[0])["type"], got[0][10:18].hex()), (37, "4000000088776655"))

    print("WriteSerial, the bootloader pair, VSync and Gamma:")
    t = wall.tiles["0.2"]
    got = ep.ask(t["ip"], request(13, 3, 3, b"NEW-SERIAL".ljust(32, b"\0")))
    check.expect(got is not None and hey_you(got[0])["serial"] == "NEW-SERIAL" and hey_you(got[0])["result"] == 1,
                 "WriteSerial is answered by a HeyYou carrying the new serial")
    got = ep.ask(t["ip"], request(0x8800, 3, 3, b"\0\0"))
    check.expect(got is not None and header(got[0])["type"] == 0x8801, "EnterBootloader -> ConfirmBootloader")
    got = ep.ask(t["ip"], request(0x8802, 3, 3, struct.pack("<III", 0x08004000, 0x1000, 2)))
    check.expect(got is not None and header(got[0])["type"] == 0x8803 and struct.unpack_from("<H", got[0], 18)[0] == 1,
                 "EraseFlash -> ConfirmErased with 1 at offset 18")
    vsync = request(1, 1, 0xFFFF, struct.pack("<HHBBB", 8, 0x0F00, 12, 30, 5) + bytes(3) + struct.pack("<II", 16666, 16666))
    gamma = request(9, 1, 0xFFFF, struct.pack("<HH", 2, 0x3333) + bytes(108))
    ep.send(wall.broadcast, vsync)
    ep.send(wall.broadcast, gamma)
    ep.replies(0.3)
    state = wall.state("0.2")
    check.equal("tile 0.2 counted VSyncs and read the frame counter", (state["vsync_count"],
                state["last_vsync"]["frame_counter"]), (1, 0x0F00))
    check.equal("tile 0.2 read gamma", round(state["gamma"]["gamma"], 4), 2.2)

    print("The wall counts each frame that changed a tile's picture once:")
    def frame(counter, rows):
        # rows: {tile id: colour of its first row}; Rgb8, 40 pixels a row.
        for tile_id, colour in rows.items():
            ep.send(wall.broadcast, request(2, tile_id, tile_id, struct.pack("<HBBHH", 1, 40, 40, 0, 40) + colour * 40))
        ep.replies(0.2)
        ep.send(wall.broadcast, request(1, 1, 0xFFFF, struct.pack("<HHBBB", 8, counter, 12, 30, 5) + bytes(3)
                                        + struct.pack("<II", 16666, 16666)))
        ep.replies(0.2)
    frame(0x10, {1: b"\x10\x20\x30"})
    frame(0x11, {1: b"\x10\x20\x30", 3: b"\x01\x02\x03"})
    frame(0x12, {1: b"\x11\x22\x33", 3: b"\x04\x05\x06"})
    changes = wall.control(cmd="changes")
    check.equal("frames that changed a tile; changes of tiles 0.0 and 0.2",
                (changes["frames"], changes["tiles"]["0.0"], changes["tiles"]["0.2"]), (3, 2, 2))
    ep.close()
    return check.done()


if __name__ == "__main__":
    sys.exit(main())
