#!/usr/bin/env python3
"""Opens and closes connections to a server on 127.0.0.1, a few at a time, each doing one thing:

  connection_churn.py MODE PORT COUNT [CONCURRENCY]

h2c, h2 (TLS with ALPN "h2"): one HTTP/2 request with prior knowledge, read until its response
  has ended, then close.
https: one HTTP/1.1 request with "Connection: close" over TLS, read to the end.
silent: connect to an h2c server, wait for its SETTINGS frame, close without sending a byte.
garbage: connect (without TLS), send random bytes where the HTTP/2 preface or the TLS
  handshake belongs, read until the server closes. The first two bytes are 0, which begin
  neither the preface nor a TLS record of any version: random bytes may otherwise begin a
  record header that promises more bytes, which the server rightly waits for.

Prints "COUNT done F failed"; exits 1 when any connection failed.
"""
import asyncio
import os
import ssl
import struct
import sys

PREFACE = b'PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n'
TIMEOUT = 60


def frame(kind, flags, stream, payload=b''):
    return struct.pack('>I', len(payload))[1:] + bytes([kind, flags]) + struct.pack('>I', stream) + payload


def request_block(scheme):
    # HPACK from the static table only: :method GET, :scheme, :path /, then :authority literal.
    return bytes([0x82, 0x86 if scheme == 'http' else 0x87, 0x84, 0x41, 9]) + b'127.0.0.1'


async def read_frame(reader):
    head = await reader.readexactly(9)
    payload = await reader.readexactly(int.from_bytes(head[:3], 'big'))
    return head[3], head[4], int.from_bytes(head[5:9], 'big') & 0x7fffffff, payload


async def h2_request(reader, writer, scheme):
    writer.write(PREFACE + frame(4, 0, 0) + frame(1, 0x5, 1, request_block(scheme)))
    while True:
        kind, flags, stream, _ = await read_frame(reader)
        if kind == 4 and not flags & 1:
            writer.write(frame(4, 1, 0))
        elif kind == 7:
            raise RuntimeError('GOAWAY before the response')
        elif stream == 1 and kind in (0, 1) and flags & 1:
            return


async def https_request(reader, writer, scheme):
    writer.write(b'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n')
    if not (await reader.read()).startswith(b'HTTP/1.1 200'):
        raise RuntimeError('no 200 response')


async def silent(reader, writer, scheme):
    kind, _, _, _ = await read_frame(reader)
    if kind != 4:
        raise RuntimeError('no SETTINGS from the server')


async def garbage(reader, writer, scheme):
    writer.write(b'\0\0' + os.urandom(62))
    await reader.read()


async def one(mode, port, tls):
    reader, writer = await asyncio.open_connection('127.0.0.1', port, ssl=tls)
    try:
        action = {'h2c': h2_request, 'h2': h2_request, 'https': https_request,
                  'silent': silent, 'garbage': garbage}[mode]
        await action(reader, writer, 'http' if tls is None else 'https')
    finally:
        writer.close()


async def main():
    mode, port, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    concurrency = int(sys.argv[4]) if len(sys.argv) > 4 else 20
    tls = None
    if mode in ('h2', 'https'):
        tls = ssl.create_default_context()
        tls.check_hostname = False
        tls.verify_mode = ssl.CERT_NONE
        tls.set_alpn_protocols(['h2' if mode == 'h2' else 'http/1.1'])
    left = count
    failed = 0

    async def worker():
        nonlocal left, failed
        while left > 0:
            left -= 1
            try:
                await asyncio.wait_for(one(mode, port, tls), TIMEOUT)
            except Exception as error:  # every failure counts; the first few say why
                failed += 1
                if failed <= 3:
                    print(f'{mode}: {type(error).__name__}: {error}', file=sys.stderr)

    await asyncio.gather(*(worker() for _ in range(concurrency)))
    print(f'{count} done {failed} failed', flush=True)
    return 1 if failed else 0


sys.exit(asyncio.run(main()))
