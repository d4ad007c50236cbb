#!/usr/bin/env python3
"""TavScript's command line and tile CSV dump, run as the real program against the wall.

    check_script_csv.py PATH/TO/TavScript

The expected lines are built here from the wall description, in the dump's column format."""
import resource
import struct
import subprocess
import sys
import time

from wallcheck import Check, Wall

OPTION_HELP = ["produce help message", "lua script to send to Tavrel controller",
               "command json to send to Tavrel Daemon", "dump tile info as csv text",
               "[csv] first tile ip address", "[csv] last tile ip address", "[csv] custom field",
               "[csv] max retries per tile", "[csv] tile reply timeout in ms",
               "unlock controller (requires admin)"]


def uid(words):
    return "0x" + "".join("%08X" % w for w in words)


def line(tile, custom=None):
    out = "%s, %s, %s, %s, 0x%04X" % (tile["ip"], uid(tile["local_uid"]), uid(tile["led_uid"]),
                                      tile["serial"], tile["firmware"])
    return out + (", " + custom if custom else "")


class Tool:
    def __init__(self, path):
        self.path = path

    def run(self, *args):
        # Bytes that are no UTF-8 show as escapes instead of ending the check.
        p = subprocess.run([self.path] + list(args), capture_output=True, text=True, errors="backslashreplace",
                           timeout=120)
        return p.returncode, p.stdout, p.stderr


def requests(wall, name):
    """AnybodyThere requests a tile received (acted on or dropped by a fault)."""
    counts = wall.state(name)["requests"]
    return counts.get("AnybodyThere", 0) + counts.get("dropped AnybodyThere", 0)


def main():
    tool = Tool(sys.argv[1])
    wall = Wall()
    check = Check()
    tiles = [wall.tiles[n] for n in ("0.0", "0.1", "0.2", "0.3")]   # .3 .5 .6 .9; 0.4 is .12

    def fresh():
        wall.control(cmd="reset")
        time.sleep(0.1)

    def csv(*args):
        return tool.run("--csv", *args)

    print("The range, in either order, ascending, one line per tile")
    fresh()
    code, out, err = csv("--first", "10.77.0.9", "--last", "10.77.0.1")
    check.equal("exit code", code, 0)
    check.equal("lines", out.splitlines(), [line(t) for t in tiles])
    check.equal("standard error", err, "")
    check.equal("firmware 419 prints four digits", out.splitlines()[0].endswith(", 0x01A3"), True)
    check.equal("tile outside the range not asked", requests(wall, "0.4"), 0)
    sent = wall.control(cmd="received", tile="0.0", type="AnybodyThere")["packets"]
    request = bytes.fromhex(sent[-1]) if sent else b""
    check.equal("request: 12 bytes, version 300, ids 0..0xFFFF, argument 0",
                (len(request),) + (struct.unpack("<6H", request) if len(request) == 12 else ()),
                (12, 0xBEEF, 11, 300, 0, 0xFFFF, 0))
    code, out, _ = csv("--first", "10.77.0.1", "--last", "10.77.0.9")
    check.equal("same lines for the range given low to high", out.splitlines(), [line(t) for t in tiles])

    print("--custom adds a last column")
    code, out, _ = csv("--first", "10.77.0.3", "--last", "10.77.0.6", "--custom", "rack A")
    check.equal("lines", out.splitlines(), [line(t, "rack A") for t in tiles[:3]])

    print("A silent tile prints nothing")
    fresh()
    wall.control(cmd="fault", tile="0.1", fault={"silent": True})
    code, out, _ = csv("--first", "10.77.0.3", "--last", "10.77.0.6", "--retry", "3")
    check.equal("exit code", code, 0)
    check.equal("lines", out.splitlines(), [line(tiles[0]), line(tiles[2])])
    check.equal("the silent tile was asked 3 times", requests(wall, "0.1"), 3)

    print("A tile answering only its second request")
    fresh()
    wall.control(cmd="fault", tile="0.0", fault={"skip": 1})
    code, out, _ = csv("--first", "10.77.0.3", "--last", "10.77.0.3", "--retry", "2")
    check.equal("one line with --retry 2", out.splitlines(), [line(tiles[0])])
    check.equal("asked twice", requests(wall, "0.0"), 2)
    fresh()
    wall.control(cmd="fault", tile="0.0", fault={"skip": 1})
    code, out, _ = csv("--first", "10.77.0.3", "--last", "10.77.0.3")
    check.equal("nothing with the default single request", out, "")
    check.equal("asked once", requests(wall, "0.0"), 1)

    print("--timeout decides how long a reply may take")
    fresh()
    wall.control(cmd="fault", tile="0.0", fault={"delay": 0.3})
    code, out, _ = csv("--first", "10.77.0.3", "--last", "10.77.0.3", "--timeout", "100")
    check.equal("0.3 s late, 100 ms allowed: nothing", out, "")
    code, out, _ = csv("--first", "10.77.0.3", "--last", "10.77.0.3", "--timeout", "1500")
    check.equal("0.3 s late, 1500 ms allowed: the line", out.splitlines(), [line(tiles[0])])

    print("A reply from another address is ignored and the wait goes on")
    fresh()
    # Tile 0.0's reply first arrives from 0.1's address, then (0.2 s later) from its own.
    wall.control(cmd="fault", tile="0.0", fault={"decoy": "0.1", "delay": 0.2})
    code, out, _ = csv("--first", "10.77.0.3", "--last", "10.77.0.3", "--timeout", "1000")
    check.equal("only the queried address's reply", out.splitlines(), [line(tiles[0])])
    wall.control(cmd="fault", tile="0.0", fault={"decoy": "0.1", "delay": 0.8})
    code, out, _ = csv("--first", "10.77.0.3", "--last", "10.77.0.3", "--timeout", "300")
    check.equal("the stray reply alone gives no line", out, "")

    print("A short reply: the fields it does not hold print as zero")
    fresh()
    wall.control(cmd="fault", tile="0.0", fault={"short": 50})
    code, out, _ = csv("--first", "10.77.0.3", "--last", "10.77.0.3")
    check.equal("line", out.splitlines(), ["10.77.0.3, %s, %s, , 0x01A3" % (uid([0, 0, 0]), uid([0, 0, 0]))])

    print("A serial holding a line break still gives one line per tile")
    fresh()
    wall.control(cmd="set", tile="0.0", values={"serial": "X\n6.6.6.6,0xF"})
    code, out, _ = csv("--first", "10.77.0.3", "--last", "10.77.0.3")
    check.equal("one line, the break as ?", out,
                "10.77.0.3, %s, %s, \"X?6.6.6.6,0xF\", 0x01A3\n" % (uid(tiles[0]["local_uid"]), uid(tiles[0]["led_uid"])))

    print("A serial from the tile cannot forge rows or reach the terminal")
    fresh()
    # Comma, quotes and a line break; ESC [2J, BEL and U+0085 (controls); 0xFF (no UTF-8).
    wall.control(cmd="set", tile="0.0", values={"serial": 'A,"B"\nC\x1b[2J\x07\u0085\udcff'})
    code, out, _ = csv("--first", "10.77.0.3", "--last", "10.77.0.3")
    field = '"A,""B""?C?[2J??\ufffd"'
    check.equal("one quoted field, controls and the line break replaced", out,
                "10.77.0.3, %s, %s, %s, 0x01A3\n" % (uid(tiles[0]["local_uid"]), uid(tiles[0]["led_uid"]), field))

    print("Stray datagrams do not stretch the wait, and the wait does not spin")
    fresh()
    # 8 s of stray replies from 0.2's address while 0.0 stays silent: each used to restart the wait.
    wall.control(cmd="fault", tile="0.0", fault={"silent": True, "flood": {"from": "0.2", "count": 160,
                                                                          "interval": 0.05}})
    started = time.monotonic()
    code, out, _ = csv("--first", "10.77.0.3", "--last", "10.77.0.3", "--timeout", "300")
    elapsed = time.monotonic() - started
    check.expect(code == 0 and out == "" and elapsed < 4.0,
                 "flood: exit %d, %r after %.1f s (the flood lasts 8 s)" % (code, out, elapsed))
    fresh()
    wall.control(cmd="fault", tile="0.0", fault={"silent": True})
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    csv("--first", "10.77.0.3", "--last", "10.77.0.3", "--timeout", "2000")
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    # A spinning wait would use all 2 s; the start-up takes part of this (more under sanitizers).
    check.expect(cpu < 1.0, "a 2 s wait used %.2f s of processor time" % cpu)

    print("Range limits and refused bounds")
    fresh()
    code, out, err = csv("--first", "10.77.0.0", "--last", "10.77.3.233")
    check.equal("1002 addresses", (code, out, err), (255, "", "Too many addresses... keep it under 1000...\n"))
    code, out, err = csv("--first", "10.77.3.232", "--last", "10.77.0.0", "--timeout", "1")
    check.expect(code == 1 and "Too many" not in err,
                 "1001 addresses accepted: the scan runs up to the first off-link address (exit %d, %r)"
                 % (code, err.strip()))
    for retry in ("0", "-3"):
        fresh()
        code, out, err = csv("--first", "10.77.0.3", "--last", "10.77.0.3", "--retry", retry)
        check.equal("--retry %s: nothing sent, nothing printed" % retry, (code, out, err, requests(wall, "0.0")),
                    (0, "", "", 0))
    fresh()
    wall.control(cmd="fault", tile="0.0", fault={"silent": True})
    started = time.monotonic()
    code, out, err = csv("--first", "10.77.0.3", "--last", "10.77.0.3", "--retry", "21", "--timeout", "-5")
    check.equal("--timeout -5: 21 requests, each given up at once", (code, out, err, requests(wall, "0.0")),
                (0, "", "", 21))
    check.expect(time.monotonic() - started < 10.0, "--timeout -5 waited %.1f s" % (time.monotonic() - started))
    fresh()
    for bad in (("::1", "10.77.0.3"), ("10.77.0.3", "localhost"), ("10.77.0", "10.77.0.3")):
        code, out, err = csv("--first", bad[0], "--last", bad[1])
        check.equal("bounds %s, %s" % bad, (code, out, err), (255, "", "start & end both need to be ip4 addresses\n"))

    print("A socket error stops the dump with 1, naming the address and, off-link, why")
    code, out, err = csv("--first", "10.99.0.2", "--last", "10.99.0.1")
    check.equal("off-link range", (code, out, err),
                (1, "", "send_to 10.99.0.1: Network is unreachable (no adapter of this machine is on that "
                        "address's network)\n"))

    print("Command line")
    code, out, err = tool.run()
    table = out
    check.expect(code == 1 and out.startswith("Allowed options:") and all(h in out for h in OPTION_HELP)
                 and err == "", "no arguments: the option table, exit %d" % code)
    check.equal("help with other options: only the table", tool.run("--help", "--csv", "--first", "10.77.0.3",
                                                                    "--last", "10.77.0.3"), (1, table, ""))
    check.equal("csv without --last: the table", csv("--first", "10.77.0.3"), (1, table, ""))
    check.equal("retry not an integer", csv("--first", "10.77.0.3", "--last", "10.77.0.3", "--retry", "abc"),
                (1, "", "the argument ('abc') for option '--retry' is invalid\n"))
    check.equal("undeclared option", tool.run("--stats"), (1, "", "unrecognised option '--stats'\n"))
    check.equal("a word that is no option", csv("--first", "10.77.0.3", "--last", "10.77.0.3", "10.77.0.5"),
                (1, "", "unexpected argument '10.77.0.5'\n"))
    code, out, _ = tool.run("--csv", "--fir", "10.77.0.3", "--la=10.77.0.3", "--cust", "x")
    check.equal("unambiguous prefixes", out.splitlines(), [line(tiles[0], "x")])
    return check.done()


if __name__ == "__main__":
    sys.exit(main())
