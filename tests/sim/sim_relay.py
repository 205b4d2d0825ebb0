"""Relay sub-service: the relay server of the relay pipes, over TLS.

    zelsim.py relay --cert=LEAF.pem --key=LEAF.key
    zelsim.py relay --ca-dir=DIR      (a "localhost" leaf of DIR's CA; a
                                       --cert and --key given win)

Endpoints:
  relay          TLS on 127.0.0.1: the stream routes and /relaycontrol
  relay-alt      TLS on 127.0.0.2: the same server, a redirect's target
  relay-control  plain HTTP on 127.0.0.1: POST /script sets the answers

Every request the relay reads is printed as one line
  relay-request {"listener": ..., "method": ..., "path": ..., "headers": {...}, "body": ...}
(JSON; header names as sent) for the tests to read.

Stream requests (any path but /relaycontrol...): a request with
"Upgrade: websocket" is answered 101 with the accept of its key and the
subprotocol "rtsp-rtp"; any other is answered 200. Both carry
"X-Client-Id: relay-client-1" and are followed by media: MEDIA_FIRST once,
then MEDIA_CHUNK repeated, until the client goes. A scripted stream answer replaces this
(its status, headers and body, then the connection closes).

/relaycontrol POSTs: the body's "service" names the command; the answer is
200 with "X-Request-Type: relaycontrol;<service>" and a JSON body
({"X-PrePostConnect-Lifetime": 30} for getPrePostConnectLifetime), the
connection staying open for the next request. A scripted control answer
replaces this.

POST /script with {"stream": [ANSWER...], "control": [ANSWER...]} appends
answers, used in order by the next requests of each kind; an ANSWER is
{"status": N, "headers": {...}, "body": "...", "keep": BOOL} ("body"
defaults to "", "headers" to none, "keep" (stream answers: leave the
connection open) to false; "X-Request-Type" of control answers is added unless
given; "delay_ms" (control answers) holds the answer that long, as a slow
relay would). POST /reset drops the answers left.

Forward mode: a stream ANSWER with "forward": {"port": P, "scenario": {...}}
is answered with its status and headers and no length, then joined both
ways to a stream-device session on 127.0.0.1:P (its SCENARIO line first):
what the client sends after its request reaches the device, and the
device's bytes reach the client, until either side closes. It prints
"relay-forward PORT" when joined.

The world's road: an unscripted stream request to /relayservice... is
forwarded the same way to the stream device running in the same process
(zelsim.py cloud relay device-session), which films SMPTE bars live: its
clock stamped in, at the stream's own rate. Its films are made before
"ready", or found made in --media-dir=DIR (the build makes them there when
it is configured; without the option, a folder of the user's in the
temporary folder), so that the first live view waits for no encoder, as
none waits on a camera in the field. A playback on that road gets
the device's stored recording, PAL 75% bars, stamped with the recording's
times. A WebSocket request on that road (relay 2.0) is answered 101 as
above and then joined the same way; "streaming=V" in its query (the
cloud adds it for a MULTITRANS device) makes the device speak MULTITRANS
live, its bars as RTP at their own pace.
"""
import argparse
import base64
import hashlib
import json
import os
import select
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import urllib.parse

LOOPBACK = "127.0.0.1"
ALTERNATE = "127.0.0.2"
GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
CLIENT_ID = "relay-client-1"
MEDIA_FIRST = b"RELAY-FIRST-"
MEDIA_CHUNK = b"RELAY-MEDIA-" * 1024
REASONS = {101: "Switching Protocols", 200: "OK", 204: "No Content", 301: "Moved Permanently",
           404: "Not Found", 410: "Gone", 500: "Internal Server Error", 504: "Gateway Timeout"}


class Script:
    def __init__(self):
        self.lock = threading.Lock()
        self.answers = {"stream": [], "control": []}

    def add(self, document):
        with self.lock:
            for kind in ("stream", "control"):
                self.answers[kind].extend(document.get(kind, []))

    def reset(self):
        with self.lock:
            self.answers = {"stream": [], "control": []}

    def next(self, kind):
        with self.lock:
            return self.answers[kind].pop(0) if self.answers[kind] else None


def quick_writes(sock):
    """Writes leave at once. With Nagle's rule a write that follows a
    small unacknowledged one (the second TLS 1.3 session ticket, a media
    part after the device's answer) waits for the peer's delayed
    acknowledgement, about 40 ms on loopback: a stall that a relay in the
    field does not add and that would count in every latency figure."""
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)


def read_request(conn, pending):
    """One request (head and Content-Length body) or None at the end."""
    data = pending[0]
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    parts = lines[0].split(" ")
    method = parts[0]
    path = parts[1] if len(parts) > 1 else "/"
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip()] = value.strip()
    lower = {k.lower(): v for k, v in headers.items()}
    length = 0
    # A stream POST announces a body without end: nothing to read here.
    if method == "POST" and "relaycontrol" in path:
        try:
            length = int(lower.get("content-length", "0"))
        except ValueError:
            length = 0
    while len(rest) < length:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        rest += chunk
    pending[0] = rest[length:]
    return method, path, headers, lower, rest[:length].decode("utf-8", "replace")


def answer_bytes(status, headers, body, framed=True):
    text = "HTTP/1.1 %d %s\r\n" % (status, REASONS.get(status, "Status"))
    for name, value in headers.items():
        text += "%s: %s\r\n" % (name, value)
    if framed and status != 101 and not any(n.lower() == "content-length" for n in headers):
        text += "Content-Length: %d\r\n" % len(body.encode())
    return (text + "\r\n").encode() + body.encode()


def serve_control(conn, script, method, path, lower, body):
    service = ""
    try:
        service = json.loads(body).get("service", "")
    except (ValueError, AttributeError):
        pass
    scripted = script.next("control")
    if scripted is not None:
        if scripted.get("delay_ms"):
            time.sleep(scripted["delay_ms"] / 1000.0)
        headers = dict(scripted.get("headers", {}))
        if not any(n.lower() == "x-request-type" for n in headers):
            headers["X-Request-Type"] = "relaycontrol;" + service
        conn.sendall(answer_bytes(scripted.get("status", 200), headers, scripted.get("body", "")))
        return True
    reply = {"error_code": 0}
    if service == "getPrePostConnectLifetime":
        reply = {"X-PrePostConnect-Lifetime": 30}
    conn.sendall(answer_bytes(200, {"X-Request-Type": "relaycontrol;" + service,
                                    "Content-Type": "application/json"}, json.dumps(reply)))
    return True


def forward_stream(conn, sim, scripted, leftover):
    """Joins the client's stream to a stream-device session."""
    target = scripted["forward"]
    conn.sendall(answer_bytes(scripted.get("status", 200), scripted.get("headers", {}), "", framed=False))
    try:
        device = socket.create_connection((LOOPBACK, int(target["port"])), timeout=5)
    except OSError:
        return
    quick_writes(device)
    sim.say("relay-forward %d" % int(target["port"]))
    with device:
        device.sendall(("SCENARIO " + json.dumps(target.get("scenario", {})) + "\n").encode())
        if leftover:
            device.sendall(leftover)
        conn.settimeout(5)
        device.settimeout(5)
        while not sim.stopping.is_set():
            # TLS may hold a decrypted record the socket no longer shows.
            ready = [conn] if conn.pending() else select.select([conn, device], [], [], 0.5)[0]
            for source in ready:
                sink = device if source is conn else conn
                try:
                    data = source.recv(65536)
                except ssl.SSLWantReadError:
                    continue
                except (OSError, ssl.SSLError):
                    return
                if not data:
                    return
                try:
                    sink.sendall(data)
                except (OSError, ssl.SSLError):
                    return


LIVE_SECONDS = 60
_made_media = {}
# One lock per pattern: the two films are made side by side.
_media_locks = {"smptebars": threading.Lock(), "pal75bars": threading.Lock()}


# Where made films outlive the process (the relay's --media-dir; the build
# makes them in its own folder at configure time), else a folder of this
# user's in the system's temporary folder. Each film costs ffmpeg seconds of
# encoding; every platform started with the same folder shares them.
_media_dir = [None]


def _media_cache_dir():
    folder = _media_dir[0] or os.path.join(tempfile.gettempdir(), "zelsim-media-%d" % os.getuid())
    os.makedirs(folder, mode=0o700, exist_ok=True)
    return folder


def _ffmpeg_identity():
    """The ffmpeg that encodes, as its path, size and time stamp: an
    upgraded ffmpeg makes its films again."""
    path = shutil.which("ffmpeg") or "ffmpeg"
    try:
        stat = os.stat(path)
        return "%s %d %d" % (path, stat.st_size, stat.st_mtime_ns)
    except OSError:
        return path


def bars_media(pattern):
    """(path, bytes per second) of 60 s of ffmpeg's bars source pattern,
    H.264 640x360 at 25 fps, with 16 kHz AAC, as MPEG-TS; made by ffmpeg
    once and kept in the media folder."""
    with _media_locks.setdefault(pattern, threading.Lock()):
        if pattern not in _made_media:
            command = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                       pattern + "=size=640x360:rate=25", "-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=16000", "-t", str(LIVE_SECONDS),
                       "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25",
                       "-bf", "0", "-x264-params", "log-level=none", "-c:a", "aac", "-ar", "16000",
                       "-ac", "1",
                       # Each sound frame in a PES of its own, beside the
                       # picture of its time, as a camera sends its sound:
                       # ffmpeg's muxer would hold six frames (384 ms) back
                       # and send them a quarter second late in one PES.
                       "-muxdelay", "0", "-muxpreload", "0", "-pes_payload_size", "0", "-f", "mpegts"]
            key = hashlib.sha256((_ffmpeg_identity() + "\0" + "\0".join(command)).encode()).hexdigest()[:24]
            folder = _media_cache_dir()
            path = os.path.join(folder, "%s-%s.ts" % (pattern, key))
            if not os.path.exists(path):
                # Written aside and renamed: a platform starting beside this
                # one sees the whole film or none.
                fd, partial = tempfile.mkstemp(prefix=pattern + "-", suffix=".part", dir=folder)
                os.close(fd)
                try:
                    subprocess.run(command + [partial], check=True)
                    os.replace(partial, path)
                finally:
                    if os.path.exists(partial):
                        os.unlink(partial)
                # Films of an older recipe or ffmpeg are of no more use.
                for name in os.listdir(folder):
                    if name.startswith(pattern + "-") and name.endswith(".ts") and name != os.path.basename(path):
                        try:
                            os.unlink(os.path.join(folder, name))
                        except OSError:
                            pass
            _made_media[pattern] = (path, max(1, os.path.getsize(path) // LIVE_SECONDS))
        return _made_media[pattern]


def live_media():
    """The live stream the world's device films: SMPTE bars."""
    return bars_media("smptebars")


def playback_media():
    """The recordings the world's device stores: PAL 75% bars, so that a
    picture tells a playback from a live view."""
    return bars_media("pal75bars")


def upgrade_headers(lower):
    """The 101 answer's headers to a WebSocket stream request (relay 2.0):
    the accept of its key, the "rtsp-rtp" subprotocol and the client id."""
    accept = base64.b64encode(hashlib.sha1((lower.get("sec-websocket-key", "") + GUID).encode()).digest()).decode()
    return {"Upgrade": "websocket", "Connection": "Upgrade", "Sec-WebSocket-Accept": accept,
            "Sec-WebSocket-Protocol": "rtsp-rtp", "X-Client-Id": CLIENT_ID}


def world_forward(sim, path, lower):
    """The forward answer of an unscripted stream request when the world's
    stream device runs beside the relay: the relay joins the stream to it,
    and it films live. A WebSocket request (relay 2.0) is upgraded, any
    other answered 200; after the answer the relay carries the raw stream
    bytes either way. The cloud's "streaming" parameter names a MULTITRANS
    device, which films the same bars as RTP. None when no device runs."""
    device = sim.endpoints.get("stream-device")
    if device is None or not path.startswith("/relayservice"):
        return None
    media, rate = live_media()
    recording, recording_rate = playback_media()
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(path).query)
    if query.get("streaming"):
        scenario = {"mode": "device-session", "version": 4, "live": True, "media": media}
        headers = {"X-Client-Id": CLIENT_ID}
    else:
        scenario = {"mode": "device-session", "version": 3, "clock": True, "rate": rate, "media": media,
                    "playback_media": recording, "playback_rate": recording_rate}
        headers = {"Content-Type": "multipart/mixed; boundary=device-session-boundary"}
    if lower.get("upgrade", "").lower() == "websocket":
        return {"status": 101, "headers": upgrade_headers(lower), "forward": {"port": device[1], "scenario": scenario}}
    return {"status": 200, "headers": headers, "forward": {"port": device[1], "scenario": scenario}}


def serve_stream(conn, sim, script, lower, leftover=b"", path=""):
    scripted = script.next("stream")
    if scripted is None:
        scripted = world_forward(sim, path, lower)
    if scripted is not None and "forward" in scripted:
        forward_stream(conn, sim, scripted, leftover)
        return
    if scripted is not None:
        conn.sendall(answer_bytes(scripted.get("status", 200), scripted.get("headers", {}),
                                  scripted.get("body", "")))
        # "keep": the connection stays open (as a relay that answered a
        # control command on it would leave it) until the client goes.
        while scripted.get("keep") and not sim.stopping.is_set():
            try:
                if not conn.recv(65536):
                    return
            except (OSError, ssl.SSLError):
                return
        return
    if lower.get("upgrade", "").lower() == "websocket":
        conn.sendall(answer_bytes(101, upgrade_headers(lower), ""))
    else:
        # No length: the media run until one side closes.
        conn.sendall(answer_bytes(200, {"X-Client-Id": CLIENT_ID, "Content-Type": "application/octet-stream"},
                                  "", framed=False))
    conn.settimeout(1.0)
    try:
        conn.sendall(MEDIA_FIRST)
    except (OSError, ssl.SSLError):
        return
    while not sim.stopping.is_set():
        try:
            conn.sendall(MEDIA_CHUNK)
        except socket.timeout:
            continue
        except (OSError, ssl.SSLError):
            return
        sim.stopping.wait(0.01)


def serve_connection(conn, listener, sim, script):
    pending = [b""]
    with conn:
        try:
            while True:
                request = read_request(conn, pending)
                if request is None:
                    return
                method, path, headers, lower, body = request
                sim.say("relay-request " + json.dumps({"listener": listener, "method": method, "path": path,
                                                       "headers": headers, "body": body}, sort_keys=True))
                if path.startswith("/relaycontrol"):
                    serve_control(conn, script, method, path, lower, body)
                    continue
                serve_stream(conn, sim, script, lower, pending[0], path)
                return
        except (OSError, ssl.SSLError):
            return


def accept_loop(sim, server, context, listener, script):
    server.settimeout(0.5)
    while not sim.stopping.is_set():
        try:
            raw, _ = server.accept()
        except socket.timeout:
            continue
        except OSError:
            return
        raw.settimeout(None)
        quick_writes(raw)

        def handshake(raw=raw):
            try:
                conn = context.wrap_socket(raw, server_side=True)
            except (OSError, ssl.SSLError):
                raw.close()
                return
            serve_connection(conn, listener, sim, script)

        sim.spawn(handshake, name="relay-conn")


def control_loop(sim, server, script):
    server.settimeout(0.5)
    while not sim.stopping.is_set():
        try:
            conn, _ = server.accept()
        except socket.timeout:
            continue
        except OSError:
            return
        with conn:
            conn.settimeout(5)
            pending = [b""]
            try:
                data = b""
                while b"\r\n\r\n" not in data:
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    data += chunk
                head, _, rest = data.partition(b"\r\n\r\n")
                lines = head.decode("latin-1").split("\r\n")
                path = lines[0].split(" ")[1] if len(lines[0].split(" ")) > 1 else "/"
                length = 0
                for line in lines[1:]:
                    name, _, value = line.partition(":")
                    if name.strip().lower() == "content-length":
                        length = int(value.strip() or "0")
                while len(rest) < length:
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    rest += chunk
                del pending
                if path == "/reset":
                    script.reset()
                else:
                    script.add(json.loads(rest[:length].decode() or "{}"))
                conn.sendall(answer_bytes(200, {"Connection": "close"}, "{}"))
            except (OSError, ValueError):
                pass


def listen(host):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((host, 0))
    server.listen(64)
    return server


def start(sim, argv=()):
    parser = argparse.ArgumentParser(prog="relay")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    # Without a leaf of its own: one issued from the build's CA, which the
    # library trusts for "localhost" without a test's trust override.
    parser.add_argument("--ca-dir")
    parser.add_argument("--media-dir")
    options = parser.parse_args(list(argv))
    if options.media_dir:
        _media_dir[0] = options.media_dir
    if options.cert and options.key:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.cert, options.key)
    elif options.ca_dir:
        import cloud_tls
        context = cloud_tls.server_context(options.ca_dir)
    else:
        parser.error("--ca-dir or both --cert and --key are needed")
    script = Script()
    for name, host in (("relay", LOOPBACK), ("relay-alt", ALTERNATE)):
        server = listen(host)
        sim.announce(name, host, server.getsockname()[1])
        sim.spawn(accept_loop, sim, server, context, name, script, name=name)
    control = listen(LOOPBACK)
    sim.announce("relay-control", LOOPBACK, control.getsockname()[1])
    sim.spawn(control_loop, sim, control, script, name="relay-control")


def prepare(sim):
    """Before the platform says "ready": when the world's stream device runs
    beside the relay, its films are made now. A camera's encoder runs from
    power-on, so a camera told to send through the relay dials it and sends
    its current picture at once; a film made on the first stream request
    would hold that first live view for the seconds ffmpeg takes."""
    if "stream-device" in sim.endpoints:
        import device_session
        for path, _ in make_films():
            device_session.prepare_film(path)


def make_films():
    """Both films, made side by side when they are not made yet."""
    films = [threading.Thread(target=make, daemon=True) for make in (live_media, playback_media)]
    for film in films:
        film.start()
    for film in films:
        film.join()
    return live_media(), playback_media()


if __name__ == "__main__":
    # sim_relay.py --make-films DIR: the build's step that makes the films
    # in its folder once, so that no platform it starts waits for ffmpeg.
    import sys
    if len(sys.argv) != 3 or sys.argv[1] != "--make-films":
        sys.stderr.write("usage: sim_relay.py --make-films DIR\n")
        sys.exit(2)
    _media_dir[0] = sys.argv[2]
    make_films()

