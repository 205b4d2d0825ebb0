"""Private-server sub-service: the media server of a customer's own
video-management installation, which the client reaches after the
installation's API (the cloud's private paths, scripted through
/__sim/relay) named it.

    zelsim.py private-server [--token TOKEN]
        announces "private-server-v1 127.0.0.1 PORT" and
                  "private-server-v2 127.0.0.1 PORT"

v1, HTTP: the stream request must be exactly

    POST /mediaservice?type=bidirection&connectionid=ID HTTP/1.1

with "User-Agent: VMS_APP", "X-Token: TOKEN" (default "private-token"),
"Content-Type: multipart/mixed;boundary=B" and "Content-Length:
9223372036854775807". Every request head is reported as
"private-server v1 request " + JSON {"line", "headers", "connectionid",
"verdict"}; a refused one is answered 403 and the connection closed. An
accepted one gets 200 and then both directions carry multipart parts: the
server sends PARTS audio parts of its own boundary "private-boundary"
(reported "private-server v1 sent N sha256 HEX" over the part bodies) while
it reads the client's parts of boundary B, each reported "private-server v1
received LEN sha256 HEX" (of the body).

v2, plain TCP: the MULTITRANS stream as the simulated device speaks it. The
client's handshake is reported ("private-server v2 handshake HEX") and
answered 200, then FRAMES interleaved frames of channel 0 follow (reported
"private-server v2 sent frames N sha256 HEX" over the frame payloads); the
connection then stays until the client closes it.

With --session-media PATH the server stands in front of a device session
instead (device_session.py, so the media client's commands are checked and
answered): after v1's 200 the multipart session of version 3 with PATH as
its media; on v2 the MULTITRANS session of version 4, whose handshake is
answered with a Digest challenge for user "admin", password "pw", with the
URL "rtsp://127.0.0.1:PORT/multitrans" of the v2 endpoint as the Digest uri
(the URL a "device" answer names is the one the client's handshake uses).
"""

import argparse
import hashlib
import json
import random
import socket
import urllib.parse

import device_session
import stream_device

STREAM_PATH = "/mediaservice"
STREAM_LENGTH = "9223372036854775807"
SERVER_BOUNDARY = "private-boundary"
PARTS = 40
FRAMES = 60


def check_request(line, headers, token):
    """The verdict on a v1 stream request head and its connection id."""
    words = line.split(" ")
    if len(words) != 3 or words[0] != "POST" or words[2] != "HTTP/1.1":
        return "bad request line", None
    url = urllib.parse.urlsplit(words[1])
    query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
    if url.path != STREAM_PATH or query.get("type") != ["bidirection"] or len(query.get("connectionid", [])) != 1:
        return "bad path", None
    connection_id = query["connectionid"][0]
    if headers.get("user-agent") != "VMS_APP":
        return "bad user agent", connection_id
    if headers.get("x-token") != token:
        return "bad token", connection_id
    if headers.get("content-length") != STREAM_LENGTH:
        return "bad content length", connection_id
    content_type = headers.get("content-type", "")
    if not content_type.startswith("multipart/mixed;boundary=") or len(content_type) <= len("multipart/mixed;boundary="):
        return "bad content type", connection_id
    return "accepted", connection_id


def read_client_parts(reader, sim, boundary):
    """Reports each multipart part the client sends until it closes or
    writes the end line."""
    while True:
        head = stream_device.read_head(reader)
        if head is None:
            return
        first, headers, _ = head
        if first.strip() == "--%s--" % boundary:
            return
        length = int(headers.get("content-length", "0") or 0)
        body = reader.read(length) if length > 0 else b""
        if len(body) < length:
            return
        sim.say("private-server v1 received %d sha256 %s" % (len(body), hashlib.sha256(body).hexdigest()))


def session_scenario(media, version, uri=None):
    scenario = {"mode": "device-session", "version": version, "part_size": 1024, "media": media}
    if version == 4:
        scenario.update({"auth": "digest", "realm": "zel", "nonce": "9f2c41", "qop": "auth", "user": "admin",
                         "password": "pw", "uri": uri})
    return scenario


def serve_v1(sock, sim, token, media=None):
    reader = sock.makefile("rb")
    head = stream_device.read_head(reader)
    if head is None:
        return
    line, headers, _ = head
    verdict, connection_id = check_request(line, headers, token)
    # The token is the installation's secret: the report says only whether it matched.
    shown = {name: ("***" if name == "x-token" else value) for name, value in headers.items()}
    sim.say("private-server v1 request " + json.dumps(
        {"line": line, "headers": shown, "connectionid": connection_id, "verdict": verdict}, sort_keys=True))
    if verdict != "accepted":
        sock.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        return
    if media:
        sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; boundary=device-session-boundary\r\n"
                     b"Connection: keep-alive\r\n\r\n")
        device_session.serve_session(sock, session_scenario(media, 3), sim)
        return
    sock.sendall(("HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed;boundary=%s\r\nConnection: keep-alive\r\n\r\n"
                  % SERVER_BOUNDARY).encode())
    sim.spawn(send_server_parts, sock, sim, name="private-server-v1-sender")
    read_client_parts(reader, sim, headers["content-type"].split("boundary=", 1)[1])


def send_server_parts(sock, sim):
    rng = random.Random(53)
    digest = hashlib.sha256()
    data = bytearray()
    for _ in range(PARTS):
        body = bytes(rng.getrandbits(8) for _ in range(320))
        digest.update(body)
        data += stream_device.part(SERVER_BOUNDARY, body, "audio/basic")
    sim.say("private-server v1 sent %d sha256 %s" % (PARTS, digest.hexdigest()))
    try:
        stream_device.send_chunked(sock, bytes(data), rng, largest=1500)
    except OSError as error:
        sim.say("private-server v1 send error %s" % error)


def serve_v2(sock, sim, media=None):
    if media:
        uri = "rtsp://%s:%d/multitrans" % sock.getsockname()
        device_session.serve_session(sock, session_scenario(media, 4, uri), sim)
        return
    reader = sock.makefile("rb")
    first = stream_device.read_message(reader)
    if first is None:
        return
    _, headers, _, raw = first
    sim.say("private-server v2 handshake " + raw.hex())
    sock.sendall(stream_device.response(200, "OK", headers.get("cseq", "0")))
    rng = random.Random(54)
    digest = hashlib.sha256()
    data = bytearray()
    for _ in range(FRAMES):
        payload = bytes(rng.getrandbits(8) for _ in range(rng.randint(12, 1400)))
        digest.update(payload)
        data += stream_device.frame(0, payload)
    sim.say("private-server v2 sent frames %d sha256 %s" % (FRAMES, digest.hexdigest()))
    stream_device.send_chunked(sock, bytes(data), rng, largest=1500)


def _options(argv):
    parser = argparse.ArgumentParser(prog="zelsim.py private-server")
    parser.add_argument("--token", default="private-token")
    parser.add_argument("--session-media", default=None)
    return parser.parse_args(argv)


def start(sim, argv=()):
    options = _options(list(argv))
    media = options.session_media
    for name, serve in (("private-server-v1", lambda s, sim: serve_v1(s, sim, options.token, media)),
                        ("private-server-v2", lambda s, sim: serve_v2(s, sim, media))):
        listener = stream_device._listen()
        sim.announce(name, stream_device.LOOPBACK, listener.getsockname()[1])
        sim.spawn(stream_device._accept_loop, listener, sim, serve, name=name)
