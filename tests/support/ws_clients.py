#!/usr/bin/env python3
"""WebSocket test clients (python3-websockets) driven by a scenario given as JSON in argv[1]:

{"port": 8002,
 "clients": {"A": {"path": "/", "headers": {"Authorization": "Basic ..."}}, "B": {}},
 "steps": [{"client": "A", "send": "{...}"}, {"sleep": 0.2}, {"await": {"B": "text"}},
           {"client": "A", "sendBinary": "{...}"},
           {"client": "A", "send": "...", "times": 100},   # one message sent 100 times
           {"client": "A", "send": "[", "repeat": 1000}], # one message: the text 1000 times over
 "until": {"B": ["propertyChanged"]},   # substrings each client must have received ("closed":
                                          # the server closed it with an error code)
 "settle": 0.5,                           # seconds to go on reading once they have
 "timeout": 30}

Prints one JSON object: for each client the list of frames received in order, or
{"status": code} when its handshake was refused, or {"error": text}.
"""
import asyncio
import json
import sys

import websockets


async def main(scenario):
    port = scenario["port"]
    received = {}
    sockets = {}
    for name, options in scenario.get("clients", {}).items():
        uri = "ws://127.0.0.1:%d%s" % (port, options.get("path", "/"))
        try:
            sockets[name] = await websockets.connect(
                uri, extra_headers=options.get("headers", {}), open_timeout=30, max_size=None)
            received[name] = []
        except websockets.exceptions.InvalidStatusCode as e:
            received[name] = {"status": e.status_code}
        except Exception as e:  # noqa: BLE001 - reported to the test
            received[name] = {"error": str(e)}

    async def reader(name, ws):
        try:
            async for frame in ws:
                received[name].append(frame if isinstance(frame, str) else frame.decode())
        except websockets.exceptions.ConnectionClosed as e:
            received[name].append({"closed": e.code})

    async def send(name, data):
        # A server that closes while a large message is still being written is the reader's
        # to record: the close code arrives there.
        try:
            await sockets[name].send(data)
            return True
        except websockets.exceptions.ConnectionClosed:
            return False

    readers = [asyncio.ensure_future(reader(n, ws)) for n, ws in sockets.items()]
    loop = asyncio.get_event_loop()
    deadline = loop.time() + scenario.get("timeout", 30)

    def has(name, text):
        frames = received.get(name)
        return isinstance(frames, list) and any(text in f for f in frames)

    for step in scenario.get("steps", []):
        if "sleep" in step:
            await asyncio.sleep(step["sleep"])
        elif "await" in step:
            # Until a client has received a frame holding the text.
            for name, text in step["await"].items():
                while not has(name, text) and loop.time() < deadline:
                    await asyncio.sleep(0.02)
        elif "sendBinary" in step:
            await send(step["client"], step["sendBinary"].encode())
        else:
            text = step["send"] * step.get("repeat", 1)
            for _ in range(step.get("times", 1)):
                if not await send(step["client"], text):
                    break

    def satisfied():
        return all(has(name, text) for name, texts in scenario.get("until", {}).items() for text in texts
                   if isinstance(received.get(name), list))

    while not satisfied() and loop.time() < deadline:
        await asyncio.sleep(0.02)
    await asyncio.sleep(scenario.get("settle", 0.3))
    for ws in sockets.values():
        await ws.close()
    for r in readers:
        r.cancel()
    print(json.dumps(received))


if __name__ == "__main__":
    asyncio.run(main(json.loads(sys.argv[1])))
