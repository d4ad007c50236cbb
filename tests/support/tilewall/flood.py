"""The flood fault: stray datagrams from another tile's address.

{"flood": {"from": "0.1", "count": 100, "interval": 0.05}} on a tile: every request the tile
receives (answered or not) sets off `count` copies of tile 0.1's HeyYou, sent from 0.1's address to
the asker, one every `interval` seconds. It is the traffic a wall answering a broadcast puts in
front of a program that waits for one tile's reply.
"""
import heapq
import time


def check(tile, faults, known):
    """Raises ValueError for a flood that names no other tile of the wall."""
    flood = faults.get("flood")
    if flood is None:
        return
    source = flood.get("from") if isinstance(flood, dict) else None
    if known is not None and (source not in known or source == tile.name):
        raise ValueError("flood source %r is not another tile of the wall" % source)


def schedule(server, tile, sender):
    """Queues the flood a request to `tile` from `sender` sets off."""
    flood = tile.faults.get("flood")
    if not flood:
        return
    source = server.by_name[flood["from"]]
    stray = source.hey_you(1)
    sock = server.sockets[source.name]
    interval = float(flood.get("interval", 0.05))
    start = time.monotonic()
    for k in range(int(flood.get("count", 100))):
        server.sequence += 1
        heapq.heappush(server.timers, (start + k * interval, server.sequence, sock, stray, sender))
