#!/usr/bin/python3
"""The client of bench_renderer_open (python3-websockets): reads a property of the controller over
WebSocket without pause, one request at a time (the controller answers it on its GUI thread), and
turns the renderer (the built-in player) on and off in rounds. Prints one JSON object: for each
round the longest answer while it was off and the longest in the seconds after it was turned on.

    renderer_open_client.py PORT [ROUNDS] [SECONDS]
"""
import asyncio
import json
import sys
import time

import websockets

READ = json.dumps({"readProperty": {"object": "inputs", "property": "useRenderer"}})


def switch(on):
    return json.dumps({"writeProperty": {"object": "inputs", "property": "useRenderer", "value": on}})


async def longest_answer(ws, seconds):
    """Reads for `seconds`; the longest wait for an answer, in ms."""
    longest = 0.0
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        sent = time.monotonic()
        await ws.send(READ)
        while True:
            frame = await asyncio.wait_for(ws.recv(), timeout=60)
            if '"property":"useRenderer"' in frame:
                break
        longest = max(longest, (time.monotonic() - sent) * 1000.0)
        await asyncio.sleep(0.01)
    return longest


async def main(port, rounds, seconds):
    rows = []
    async with websockets.connect("ws://127.0.0.1:%d/" % port, max_size=None, open_timeout=30) as ws:
        # The program's own start first.
        await longest_answer(ws, 3)
        for _ in range(rounds):
            await ws.send(switch(False))
            off = await longest_answer(ws, 2)
            await ws.send(switch(True))
            opening = await longest_answer(ws, seconds)
            rows.append({"offMs": round(off, 1), "openingMs": round(opening, 1)})
        await ws.send(switch(False))
    print(json.dumps({"rounds": rows}))


if __name__ == "__main__":
    asyncio.run(main(int(sys.argv[1]), int(sys.argv[2]) if len(sys.argv) > 2 else 3,
                     float(sys.argv[3]) if len(sys.argv) > 3 else 10))
