# The peer of test-zlib-websocket.js: Debian's websockets client, compression on, sends 1,000
# messages (text and binary, small, middling and one of 4 MiB) to the echo server on
# 127.0.0.1:<port> while it reads the echoes, and checks each echo against what it sent.
# Prints "ok <messages> <bytes of their payloads>" and exits 0 when all came back whole and in order.
#
#   python3 websocket_client.py <port>
import asyncio
import random
import sys

import websockets

COUNT = 1000
BIG = 4 * 1024 * 1024
WORDS = ["deflate", "window", "frame", "mask", "echo", "socket", "stream", "flush", "zelk"]


def messages(rng):
    out = []
    for i in range(COUNT):
        if i == COUNT // 2:
            size = BIG
        elif i % 97 == 0:
            size = rng.randrange(16384, 200000)
        else:
            size = rng.randrange(0, 3000)
        if i % 2 == 0:
            text = " ".join(rng.choice(WORDS) for _ in range(size // 6 + 1))[:size]
            out.append(text + "\u00e9\u4e2d" * (i % 3))
        else:
            out.append(rng.randbytes(size) if i % 4 == 1 else bytes(size))
    return out


async def run(port):
    sent = messages(random.Random(47))
    async with websockets.connect(
        f"ws://127.0.0.1:{port}/echo",
        compression="deflate",
        max_size=None,
        ping_interval=None,
        open_timeout=30,
    ) as ws:
        names = [e.name for e in ws.extensions]
        if names != ["permessage-deflate"]:
            raise SystemExit(f"extensions negotiated: {names}")

        async def send_all():
            for m in sent:
                await ws.send(m)

        sender = asyncio.create_task(send_all())
        for i, m in enumerate(sent):
            echo = await ws.recv()
            if type(echo) is not type(m) or echo != m:
                raise SystemExit(f"echo {i} differs: {type(echo).__name__} of {len(echo)}")
        await sender
    print("ok", len(sent), sum(len(m.encode() if isinstance(m, str) else m) for m in sent))


asyncio.run(asyncio.wait_for(run(int(sys.argv[1])), 60))
