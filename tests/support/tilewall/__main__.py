"""python3 -m tilewall --wall DESCRIPTION [--control SOCKET] [--log FILE]

Serves a resolved wall description (see tilewall.description) in the current network
namespace, whose tile interfaces must already exist (tests/support/wall_netns.py makes them).
Prints one JSON line {"ready": true, ...} once every tile listens.
"""
import argparse
import json
import signal
import sys

from . import description, server


def main():
    ap = argparse.ArgumentParser(prog="tilewall")
    ap.add_argument("--wall", required=True, help="wall description: JSON file or text, or SxT")
    ap.add_argument("--control", help="path of the control socket")
    ap.add_argument("--log", help="append the packet log to this file (default: stderr)")
    args = ap.parse_args()
    try:
        desc = description.load(args.wall)
        wall = desc if "tiles" in desc and "prefix" in desc else description.resolve(desc)
    except (description.DescriptionError, ValueError, KeyError) as e:
        print("tilewall: bad wall description: %s" % e, file=sys.stderr)
        return 2
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    server.serve(wall, args.control, args.log)
    return 0


if __name__ == "__main__":
    sys.exit(main())
