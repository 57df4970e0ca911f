#!/usr/bin/env python3
"""A tile server on loopback for the map tests and benchmarks.

Serves a generated tile for every GET: JPEG when the path ends in ".jpg", PNG otherwise, each one
different (the path is written into the image's comment), so a test can tell which request a
stored tile came from. It prints "PORT n" once listening, then takes commands on stdin, one a
line, and answers each with one JSON line on stdout:

    rule TEXT ACTION   paths containing TEXT answer ACTION; the first matching rule wins
    delay MS           every answer waits MS milliseconds (keeps requests in flight)
    stats              {"requests", "inFlight", "maxInFlight", "distinct", "repeated", "bytesSent"}
    paths              {"paths": {path: count}}
    reset              forgets the counters and the rules
    quit

Actions, the misbehaving servers a downloader must survive:

    ok                 the generated tile
    404, 500, ...      that status with a short text body
    reset              the connection is reset, no answer
    slow:MS            the tile after MS milliseconds
    html               status 200 with an HTML error page
    empty              status 200 with no body
    huge               status 200, no length given, image bytes streamed until the client gives
                       up (at most 256 MB)
    huge-announced     status 200 announcing 1 GB, then streamed like huge
    trickle            status 200 announcing a tile, then 2 bytes a second (at most 120 s)

Without a command line to talk to (the command-line cases share one server), a path can carry
its action: "/as/ACTION/REST" answers ACTION for every tile below it, "/as/ACTION@Z/REST" only for
those whose first part of REST (the zoom of a {z}/{x}/{y} template) is Z; the others are tiles.

Only the test tree and bench/ use it; it binds 127.0.0.1 only.
"""
import argparse
import asyncio
import json
import os
import socket
import struct
import sys
import zlib


def png_tile(text):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    colour = zlib.crc32(text)
    raw = b"\x00" + struct.pack(">I", colour)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 6, 0, 0, 0))
            + chunk(b"tEXt", b"Comment\x00" + text) + chunk(b"IDAT", zlib.compress(raw))
            + chunk(b"IEND", b""))


# A 1 x 1 grey baseline JPEG; the tile's path goes into a comment segment after the start marker.
JPEG = bytes.fromhex(
    "ffd8ffe000104a46494600010100000100010000ffdb004300080606070605080707070909080a0c140d0c0b0b0c"
    "1912130f141d1a1f1e1d1a1c1c20242e2720222c231c1c2837292c30313434341f27393d38323c2e333432ffc000"
    "0b080001000101011100ffc4001f0000010501010101010100000000000000000102030405060708090a0bffc400"
    "b5100002010303020403050504040000017d01020300041105122131410613516107227114328191a1082342b1c1"
    "1552d1f02433627282090a161718191a25262728292a3435363738393a434445464748494a535455565758595a63"
    "6465666768696a737475767778797a838485868788898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6"
    "b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae1e2e3e4e5e6e7e8e9eaf1f2f3f4f5f6f7f8f9faffda0008"
    "010100003f00fbd3ffd9")


def jpeg_tile(text):
    return JPEG[:2] + b"\xff\xfe" + struct.pack(">H", len(text) + 2) + text + JPEG[2:]


class Server:
    def __init__(self):
        self.rules = []
        self.delay = 0.0
        self.reset_counters()

    def reset_counters(self):
        self.requests = 0
        self.in_flight = 0
        self.max_in_flight = 0
        self.paths = {}
        self.bytes_sent = 0

    def action_for(self, path):
        for text, action in self.rules:
            if text in path:
                return action
        parts = path.split("?")[0].split("/")
        if len(parts) > 3 and parts[1] == "as":
            action, _, zoom = parts[2].partition("@")
            if not zoom or parts[3] == zoom:
                return action
        return "ok"

    async def stream(self, writer, head, piece, pieces, pause):
        """Sends `head`, then `piece` up to `pieces` times, `pause` seconds apart, until the
        client goes away."""
        writer.write(head)
        for _ in range(pieces):
            if writer.is_closing():
                return
            writer.write(piece)
            self.bytes_sent += len(piece)
            await writer.drain()
            if pause:
                await asyncio.sleep(pause)

    async def handle(self, reader, writer):
        try:
            while True:
                head = await reader.readuntil(b"\r\n\r\n")
                lines = head.decode("latin-1").split("\r\n")
                method, path = lines[0].split(" ")[:2]
                close = any(l.lower() == "connection: close" for l in lines[1:])
                self.requests += 1
                self.paths[path] = self.paths.get(path, 0) + 1
                self.in_flight += 1
                self.max_in_flight = max(self.max_in_flight, self.in_flight)
                try:
                    action = self.action_for(path)
                    wait = self.delay
                    if action.startswith("slow:"):
                        wait += int(action[5:]) / 1000.0
                        action = "ok"
                    if wait:
                        await asyncio.sleep(wait)
                    if action == "reset":
                        sock = writer.get_extra_info("socket")
                        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                        writer.transport.abort()
                        return
                    if action in ("huge", "huge-announced"):
                        piece = png_tile(path.encode()) * 64
                        length = "Content-Length: %d\r\n" % (1 << 30) if action == "huge-announced" else ""
                        head = ("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n%sConnection: close\r\n\r\n"
                                % length).encode()
                        await self.stream(writer, head, piece, (256 << 20) // len(piece), 0)
                        return
                    if action == "trickle":
                        body = png_tile(path.encode())
                        head = ("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: %d\r\n\r\n"
                                % len(body)).encode()
                        await self.stream(writer, head, body[:2], min(120, len(body) // 2), 1.0)
                        return
                    if action == "ok":
                        name = path.encode()
                        body = jpeg_tile(name) if path.split("?")[0].endswith(".jpg") else png_tile(name)
                        kind = "image/jpeg" if body[:2] == b"\xff\xd8" else "image/png"
                        status = "200 OK"
                    elif action == "html":
                        body, kind, status = (b"<!DOCTYPE html><html><body><h1>Service unavailable</h1>"
                                              b"</body></html>\n", "text/html", "200 OK")
                    elif action == "empty":
                        body, kind, status = b"", "image/png", "200 OK"
                    else:
                        body, kind, status = b"no tile\n", "text/plain", action + " Error"
                    writer.write(("HTTP/1.1 %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n"
                                  % (status, kind, len(body))).encode() + (body if method != "HEAD" else b""))
                    await writer.drain()
                finally:
                    self.in_flight -= 1
                if close:
                    break
        except (asyncio.IncompleteReadError, ConnectionError, ValueError):
            pass
        finally:
            writer.close()

    def command(self, line):
        words = line.split()
        if not words:
            return {}
        if words[0] == "rule" and len(words) == 3:
            self.rules.append((words[1], words[2]))
        elif words[0] == "delay" and len(words) == 2:
            self.delay = int(words[1]) / 1000.0
        elif words[0] == "stats":
            return {"requests": self.requests, "inFlight": self.in_flight, "maxInFlight": self.max_in_flight,
                    "distinct": len(self.paths), "repeated": sum(1 for c in self.paths.values() if c > 1),
                    "bytesSent": self.bytes_sent}
        elif words[0] == "paths":
            return {"paths": self.paths}
        elif words[0] == "reset":
            self.rules, self.delay = [], 0.0
            self.reset_counters()
        elif words[0] == "quit":
            raise SystemExit(0)
        else:
            return {"error": "unknown command"}
        return {"ok": True}


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    server = Server()
    listener = await asyncio.start_server(server.handle, "127.0.0.1", args.port, backlog=4096)
    port = listener.sockets[0].getsockname()[1]
    print("PORT %d" % port, flush=True)
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while True:
        line = await reader.readline()
        if not line:
            break
        try:
            answer = server.command(line.decode())
        except SystemExit:
            break
        print(json.dumps(answer), flush=True)
    # Answers still waiting on a delay are dropped with the process, not cancelled one by one.
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    asyncio.run(main())
