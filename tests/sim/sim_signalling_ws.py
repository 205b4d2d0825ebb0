"""Signalling WebSocket sub-service: the relay's WebSocket peers over TLS.

    zelsim.py signalling-ws --cert=LEAF.pem --key=LEAF.key

Endpoints:
  signalling-ws      a python3-websockets server offering the subprotocol
                     "rtsp-rtp"; after the handshake it sends the text
                     "hello" and then echoes what it receives.
  signalling-ws-raw  a plain TLS server that reads one request head and
                     answers by its path (below).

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

import websockets

LOOPBACK = "127.0.0.1"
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


def start_raw(sim, context):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind((LOOPBACK, 0))
    listener.listen(16)
    listener.settimeout(0.5)

    def accept():
        while not sim.stopping.is_set():
            try:
                raw, _ = listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            raw.settimeout(None)
            try:
                conn = context.wrap_socket(raw, server_side=True)
            except (OSError, ssl.SSLError):
                raw.close()
                continue
            sim.spawn(serve_raw, conn, name="signalling-ws-raw-conn")

    sim.spawn(accept, name="signalling-ws-raw")
    sim.announce("signalling-ws-raw", LOOPBACK, listener.getsockname()[1])


async def echo(websocket, path=None):
    await websocket.send("hello")
    try:
        async for message in websocket:
            await websocket.send(message)
    except websockets.ConnectionClosed:
        pass


async def run_websocket(context, port_ready, sim):
    async with websockets.serve(echo, LOOPBACK, 0, ssl=context, subprotocols=["rtsp-rtp"]) as server:
        port_ready.set_result(server.sockets[0].getsockname()[1])
        while not sim.stopping.is_set():
            await asyncio.sleep(0.2)


def start(sim, argv=()):
    parser = argparse.ArgumentParser(prog="zelsim.py signalling-ws")
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    options = parser.parse_args(list(argv))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(options.cert, options.key)

    loop = asyncio.new_event_loop()
    port_ready = loop.create_future()
    sim.spawn(loop.run_until_complete, run_websocket(context, port_ready, sim), name="signalling-ws")
    port = asyncio.run_coroutine_threadsafe(asyncio.wait_for(asyncio.shield(port_ready), 10), loop).result()
    sim.announce("signalling-ws", LOOPBACK, port)
    start_raw(sim, context)
