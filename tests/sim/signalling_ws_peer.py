#!/usr/bin/python3
"""WebSocket peers of the relay signalling, over TLS with the certificate it
is given, each on a free loopback port:

    signalling_ws_peer.py --cert leaf.pem --key leaf.key

Prints "websocket PORT" (a python3-websockets server offering the
subprotocol "rtsp-rtp"; after the handshake it sends the text "hello" and
then echoes what it receives) and "raw PORT" (a plain TLS server that reads
one request head and answers by its path), then "ready"; ends when its
standard input closes.

Paths of the raw server:
  /good          101 with the right Sec-WebSocket-Accept, then the bytes
                 "RAW-STREAM" as the relay's stream would follow
  /name-case     101 with the accept header name in lower case
  /value-case    101 with the right accept value in lower case
  /wrong-accept  101 with the accept of another key
  /no-accept     101 without an accept header
  /status-200    200 with an empty body
Every raw answer carries "X-Seen-Version" and "X-Seen-Protocol": the
version and subprotocol headers of the request ("-" when absent).
"""
import argparse
import asyncio
import base64
import hashlib
import socket
import ssl
import sys
import threading

import websockets

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def accept_of(key):
    return base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        data += chunk
    lines = data.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
    path = lines[0].split(" ")[1] if len(lines[0].split(" ")) > 1 else "/"
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return path, headers


def raw_answer(path, headers):
    key = headers.get("sec-websocket-key", "")
    seen = "X-Seen-Version: %s\r\nX-Seen-Protocol: %s\r\n" % (
        headers.get("sec-websocket-version", "-"), headers.get("sec-websocket-protocol", "-"))
    upgrade = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + seen
    if path == "/good":
        return (upgrade + "Sec-WebSocket-Accept: %s\r\n\r\n" % accept_of(key)).encode() + b"RAW-STREAM"
    if path == "/name-case":
        return (upgrade + "sec-websocket-accept: %s\r\n\r\n" % accept_of(key)).encode()
    if path == "/value-case":
        return (upgrade + "Sec-WebSocket-Accept: %s\r\n\r\n" % accept_of(key).lower()).encode()
    if path == "/wrong-accept":
        return (upgrade + "Sec-WebSocket-Accept: %s\r\n\r\n" % accept_of("another key")).encode()
    if path == "/no-accept":
        return (upgrade + "\r\n").encode()
    return ("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n" + seen + "\r\n").encode()


def serve_raw(conn):
    with conn:
        try:
            head = read_head(conn)
            if head is None:
                return
            conn.sendall(raw_answer(*head))
            while conn.recv(4096):
                pass
        except (OSError, ssl.SSLError):
            return


def start_raw(context):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)

    def accept():
        while True:
            try:
                raw, _ = listener.accept()
            except OSError:
                return
            try:
                conn = context.wrap_socket(raw, server_side=True)
            except (OSError, ssl.SSLError):
                raw.close()
                continue
            threading.Thread(target=serve_raw, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return listener.getsockname()[1]


async def echo(websocket, path=None):
    await websocket.send("hello")
    try:
        async for message in websocket:
            await websocket.send(message)
    except websockets.ConnectionClosed:
        pass


async def run_websocket(context, port_ready, stop):
    async with websockets.serve(echo, "127.0.0.1", 0, ssl=context, subprotocols=["rtsp-rtp"]) as server:
        port_ready.set_result(server.sockets[0].getsockname()[1])
        await stop


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(args.cert, args.key)

    loop = asyncio.new_event_loop()
    port_ready = loop.create_future()
    stop = loop.create_future()
    thread = threading.Thread(target=loop.run_until_complete,
                              args=(run_websocket(context, port_ready, stop),), daemon=True)
    thread.start()
    ws_port = asyncio.run_coroutine_threadsafe(asyncio.wait_for(asyncio.shield(port_ready), 10), loop).result()
    raw_port = start_raw(context)
    print("websocket %d" % ws_port, flush=True)
    print("raw %d" % raw_port, flush=True)
    print("ready", flush=True)
    sys.stdin.read()  # the test closes our standard input to stop us
    loop.call_soon_threadsafe(lambda: stop.done() or stop.set_result(None))
    thread.join(timeout=5)


if __name__ == "__main__":
    main()
