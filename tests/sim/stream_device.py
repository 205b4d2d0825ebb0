"""Stream-device sub-service: a device's media stream framings on loopback TCP.

    zelsim.py stream-device      announces "stream-device 127.0.0.1 PORT"

Every connection starts with one control line from the test, which the
device's own client would never send:

    SCENARIO {json}\\n

and the device then speaks the framing the scenario names, written from the
wire rules on its own (hashlib for MD5 and Digest, python3-cryptography for
AES), so the library is checked against an independent reading:

- "multipart": parts of the device's sessions, in seeded random writes so
  that the client's reads split them anywhere; media parts (plain or AES
  with the stream key), JSON parts, text/http-header parts, injected garbage
  between parts, then the end line. Reports, per session,
  "stream-device session ID bytes N sha256 HEX" of the plain bytes it sent.
- "multitrans": reads the client's handshake (reported as
  "stream-device handshake HEX"), answers 401 with the scenario's challenge,
  checks the Authorization it gets (reported "stream-device auth ok|bad ..."),
  answers 200 (or 403 on bad credentials), then sends interleaved RTP made
  by ffmpeg from a generated 720p H.264 clip (reported "stream-device rtp
  channel C frames N sha256 HEX") and answers TEARDOWN with 200.

The device's own LAN stream service, which the client reaches without any
control line (options: --digest-user, --digest-password and
--digest-scramble, as for the device sub-service):

    stream-device-lan       HTTP stream requests behind Digest (the device
                            sub-service's check, variant "plain"): a request
                            without an accepted answer gets 401 with the
                            challenge on the kept connection; an accepted one
                            gets 200 and the multipart stream of scenario
                            {"seed": 1} (reported "stream-device lan sent N
                            sha256 HEX"). Each request is reported as
                            "stream-device lan " + JSON {"method", "path",
                            "headers", "verdict"}.
    stream-device-lan-bare  answers every request 401 without a challenge.
    stream-device-lan-tcp   the plain TCP stream: MULTITRANS without
                            authentication (a 200 to the handshake).

The building blocks (part and frame writers, the stream key, Digest checks,
the handshake reader) are module functions, so other device modules can
speak the same framings.
"""

import base64
import hashlib
import json
import os
import random
import socket
import subprocess
import tempfile
import threading
import time

from cryptography.hazmat.primitives import padding as sym_padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

import sim_device  # the device's Digest check, shared with its configuration interface

LOOPBACK = "127.0.0.1"
DEFAULT_SECRET = "QZR384019275560"

# ---- multipart ----


def part(boundary, body, content_type="video/h264", session_id=None, encrypt=None,
         window=None, received=None, sequence=None, extra_headers=(), length=None, trailer=b"\r\n"):
    """One part: delimiter, headers in the order devices write them, body.

    encrypt is None (no header) or the X-If-Encrypt value to write; length
    overrides the Content-Length written (None: the body's; "omit": none).
    """
    lines = ["--" + boundary]
    if session_id is not None:
        lines.append("X-Session-Id: %d" % session_id)
    lines.append("Content-Type: " + content_type)
    if encrypt is not None:
        lines.append("X-If-Encrypt: %s" % encrypt)
    if window is not None:
        lines.append("X-Data-Window-Size: %d" % window)
    if received is not None:
        lines.append("X-Data-Received: %d" % received)
    if sequence is not None:
        lines.append("X-Data-Sequence: %d" % sequence)
    for name, value in extra_headers:
        lines.append("%s: %s" % (name, value))
    if length != "omit":
        lines.append("Content-Length: %s" % (len(body) if length is None else length))
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + body + trailer


def end_line(boundary):
    return ("--%s--\r\n" % boundary).encode()


def key_exchange_text(nonce, username="admin"):
    return 'cipher=AES_128_CBC username=%s padding=PKCS7_16 algorithm=MD5 nonce="%s"' % (username, nonce)


def stream_key(nonce, username, password, secret=DEFAULT_SECRET):
    """Key and IV of the stream: MD5(nonce:password), MD5(username:nonce)."""
    word = password if username == "admin" else secret
    key = hashlib.md5(("%s:%s" % (nonce, word)).encode()).digest()
    iv = hashlib.md5(("%s:%s" % (username, nonce)).encode()).digest()
    return key, iv


def aes_encrypt(key, iv, data, pad=True):
    if pad:
        padder = sym_padding.PKCS7(128).padder()
        data = padder.update(data) + padder.finalize()
    encryptor = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return encryptor.update(data) + encryptor.finalize()


def bad_padding_cipher(key, iv, data):
    """A ciphertext whose last block decrypts to an invalid PKCS#7 pad."""
    block = data + bytes([0]) * (16 - len(data) % 16)
    return aes_encrypt(key, iv, block, pad=False)


def send_chunked(sock, data, rng, largest=3000, pause_every=40):
    """Writes data in random pieces, pausing now and then, so the reader's
    ring sees partial parts and wraps."""
    at = 0
    writes = 0
    while at < len(data):
        n = rng.randint(1, largest)
        sock.sendall(data[at:at + n])
        at += n
        writes += 1
        if writes % pause_every == 0:
            time.sleep(0.002)


def multipart_stream(scenario, rng):
    """The bytes of a multipart scenario and the plain bytes per session."""
    boundary = scenario.get("boundary", "device-boundary")
    sessions = scenario.get("sessions", [7, 9])
    parts_per_session = scenario.get("parts", 30)
    crypt = scenario.get("encrypt")  # None or {"username", "password", "nonce"}
    key = iv = None
    if crypt:
        key, iv = stream_key(crypt["nonce"], crypt["username"], crypt.get("password", ""),
                             crypt.get("secret", DEFAULT_SECRET))
    sent = {sid: hashlib.sha256() for sid in sessions}
    counts = {sid: 0 for sid in sessions}
    out = bytearray(b"preamble garbage before the first delimiter\r\n")
    sequence = 0
    for index in range(parts_per_session):
        for sid in sessions:
            size = rng.choice([1, 15, 16, 17, 1000, 1024, 4096, rng.randint(1, 70000)])
            body = bytes(rng.getrandbits(8) for _ in range(size)) if size < 5000 else os.urandom(size)
            sent[sid].update(body)
            counts[sid] += len(body)
            sequence += 1
            if crypt:
                out += part(boundary, aes_encrypt(key, iv, body), "video/h264", sid, encrypt=1,
                            sequence=sequence)
            else:
                out += part(boundary, body, "video/h264", sid, encrypt=rng.choice([None, 0, 2]),
                            sequence=sequence)
        if index % 7 == 3:
            out += part(boundary, json.dumps({"cmd": "notify", "index": index}).encode(), "application/json",
                        sessions[0])
            out += part(boundary, b"HTTP/1.1 200 OK\r\nX-Unseen: yes\r\n\r\n", "text/http-header", sessions[0])
            out += b"\r\nsome garbage between parts\r\n"
    out += end_line(boundary)
    return bytes(out), {sid: (counts[sid], sent[sid].hexdigest()) for sid in sessions}


def serve_multipart(sock, scenario, sim):
    rng = random.Random(scenario.get("seed", 1))
    if scenario.get("bad_padding"):
        boundary = scenario.get("boundary", "device-boundary")
        crypt = scenario["encrypt"]
        key, iv = stream_key(crypt["nonce"], crypt["username"], crypt.get("password", ""))
        data = b"".join(part(boundary, bad_padding_cipher(key, iv, b"x" * (31 + i)), "video/h264", 7, encrypt=1)
                        for i in range(scenario["bad_padding"]))
        sock.sendall(data)
        return
    data, digests = multipart_stream(scenario, rng)
    for sid, (count, digest) in sorted(digests.items()):
        sim.say("stream-device session %d bytes %d sha256 %s" % (sid, count, digest))
    send_chunked(sock, data, rng)
    sim.say("stream-device multipart sent %d" % len(data))

# ---- MULTITRANS ----


def read_head(reader):
    """One message head from a socket file: (first line, headers by
    lower-case name, raw bytes), or None at the end of the connection."""
    raw = bytearray()
    while not raw.endswith(b"\r\n\r\n"):
        byte = reader.read(1)
        if not byte:
            return None
        raw += byte
    text = raw.decode("latin-1").split("\r\n")
    headers = {}
    for line in text[1:]:
        if ": " in line:
            name, value = line.split(": ", 1)
            headers[name.lower()] = value
    return text[0], headers, raw


def read_message(reader):
    """One RTSP-like message from a socket file: (first line, headers, body, raw)."""
    head = read_head(reader)
    if head is None:
        return None
    first, headers, raw = head
    body = b""
    length = int(headers.get("content-length", "0") or 0)
    if length:
        body = reader.read(length)
        raw += body
    return first, headers, body, bytes(raw)


def digest_items(value):
    """The name=value items of a Digest credentials text."""
    items = {}
    for piece in _split_items(value):
        if "=" in piece:
            name, item = piece.split("=", 1)
            items[name.strip()] = item.strip().strip('"')
    return items


def _split_items(value):
    pieces, current, quoted = [], "", False
    for c in value:
        if c == '"':
            quoted = not quoted
        if c == "," and not quoted:
            pieces.append(current)
            current = ""
        else:
            current += c
    pieces.append(current)
    return pieces


def _md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def expected_digest(items, user, password, realm, nonce, qop, algorithm, uri):
    ha1 = _md5("%s:%s:%s" % (user, realm, password))
    if algorithm and algorithm.lower().startswith("md5-sess"):
        ha1 = _md5("%s:%s:%s" % (ha1, nonce, items.get("cnonce", "")))
    ha2 = _md5("MULTITRANS:" + uri)
    if qop:
        return ha1, _md5("%s:%s:%s:%s:%s:%s" % (ha1, nonce, items.get("nc", ""), items.get("cnonce", ""),
                                                items.get("qop", ""), ha2))
    return ha1, _md5("%s:%s:%s" % (ha1, nonce, ha2))


def check_authorization(value, scenario):
    """(ok, reason, ha1) for the client's Authorization header value."""
    user, password = scenario.get("user", "u"), scenario.get("password", "p")
    if scenario["auth"] == "basic":
        expected = "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
        return value == expected, "basic", None
    if not value.startswith("Digest "):
        return False, "scheme", None
    items = digest_items(value[len("Digest "):])
    realm, nonce = scenario.get("realm", "r"), scenario.get("nonce", "n")
    qop, algorithm, opaque = scenario.get("qop"), scenario.get("algorithm"), scenario.get("opaque")
    uri = scenario.get("uri", "rtsp://127.0.0.1/multitrans")
    for name, want in (("username", user), ("realm", realm), ("nonce", nonce), ("uri", uri)):
        if items.get(name) != want:
            return False, name, None
    if opaque and items.get("opaque") != opaque:
        return False, "opaque", None
    if algorithm and items.get("algorithm") != algorithm:
        return False, "algorithm", None
    if qop:
        cnonce = items.get("cnonce", "")
        shaped = len(cnonce) == 16 and all(
            (c.islower() and c.isalpha()) if i % 2 == 0 else c.isdigit() for i, c in enumerate(cnonce))
        if items.get("qop") != "auth" or items.get("nc") != "00000001" or not shaped:
            return False, "qop", None
    ha1, response = expected_digest(items, user, password, realm, nonce, qop, algorithm, uri)
    return items.get("response") == response, "digest", ha1


def challenge_line(scenario):
    name = "www-authenticate" if scenario.get("lowercase") else "WWW-Authenticate"
    if scenario["auth"] == "basic":
        return '%s: %s realm="%s"' % (name, "basic" if scenario.get("lowercase") else "Basic",
                                      scenario.get("realm", "r"))
    items = ['realm="%s"' % scenario.get("realm", "r"), 'nonce="%s"' % scenario.get("nonce", "n")]
    if scenario.get("qop"):
        items.append('qop="%s"' % scenario["qop"])
    if scenario.get("algorithm"):
        items.append("algorithm=%s" % scenario["algorithm"])
    if scenario.get("opaque"):
        items.append('opaque="%s"' % scenario["opaque"])
    scheme = "digest" if scenario.get("lowercase") else "Digest"
    return "%s: %s %s" % (name, scheme, ", ".join(items))


def response(status, reason, cseq, extra=()):
    lines = ["RTSP/1.0 %d %s" % (status, reason), "CSeq: %s" % cseq] + list(extra)
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def frame(channel, payload):
    return bytes([0x24, channel]) + len(payload).to_bytes(2, "big") + payload


def make_clip(folder):
    """A 1 s 720p H.264 elementary stream made by ffmpeg."""
    path = os.path.join(folder, "v720.h264")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=1280x720:rate=25",
                    "-t", "1", "-c:v", "libx264", "-preset", "ultrafast", "-f", "h264", path], check=True)
    return path


def ffmpeg_rtp_packets(clip):
    """The RTP packets ffmpeg sends for the clip, received on loopback UDP."""
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind((LOOPBACK, 0))
    udp.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
    port = udp.getsockname()[1]
    udp.settimeout(5)
    sender = subprocess.Popen(["ffmpeg", "-nostdin", "-v", "error", "-re", "-i", clip, "-c", "copy", "-f", "rtp",
                               "rtp://%s:%d" % (LOOPBACK, port)])
    packets = []
    try:
        while True:
            try:
                data, _ = udp.recvfrom(65536)
            except socket.timeout:
                break
            packets.append(data)
            if sender.poll() is not None:
                udp.settimeout(0.3)
    finally:
        sender.wait()
        udp.close()
    return packets


def serve_multitrans(sock, scenario, sim):
    reader = sock.makefile("rb")
    first = read_message(reader)
    if first is None:
        return
    _, headers, _, raw = first
    sim.say("stream-device handshake " + raw.hex())
    cseq = headers.get("cseq", "0")
    if scenario.get("auth", "none") != "none":
        sock.sendall(response(401, "Unauthorized", cseq, [challenge_line(scenario)]))
        answer = read_message(reader)
        if answer is None:
            return
        _, headers, _, raw = answer
        sim.say("stream-device authorization " + raw.hex())
        cseq = headers.get("cseq", "0")
        ok, reason, ha1 = check_authorization(headers.get("authorization", ""), scenario)
        sim.say("stream-device auth %s %s" % ("ok" if ok else "bad", reason))
        if scenario.get("second_401"):
            sock.sendall(response(401, "Unauthorized", cseq, [challenge_line(scenario)]))
            return
        if not ok:
            sock.sendall(response(403, "Forbidden", cseq))
            return
        extra = []
        if scenario.get("rspauth") and ha1:
            items = digest_items(headers["authorization"][len("Digest "):])
            ha2 = _md5(":" + scenario.get("uri", "rtsp://127.0.0.1/multitrans"))
            proof = _md5("%s:%s:%s:%s:%s:%s" % (ha1, scenario.get("nonce", "n"), items.get("nc"),
                                                items.get("cnonce"), items.get("qop"), ha2))
            if scenario["rspauth"] == "bad":
                proof = "0" * 32
            extra.append('Authentication-Info: rspauth="%s", cnonce="%s", nc=%s, qop=auth'
                         % (proof, items.get("cnonce"), items.get("nc")))
        sock.sendall(response(200, "OK", cseq, extra))
    else:
        status = scenario.get("status", 200)
        sock.sendall(response(status, "OK" if status == 200 else "Refused", cseq))
        if status != 200:
            return
    if scenario.get("rtp"):
        with tempfile.TemporaryDirectory() as folder:
            packets = ffmpeg_rtp_packets(make_clip(folder))
        channel = scenario.get("channel", 0)
        digest = hashlib.sha256()
        for packet in packets:
            digest.update(packet)
        sim.say("stream-device rtp channel %d frames %d sha256 %s" % (channel, len(packets), digest.hexdigest()))
        body = json.dumps({"cmd": "status", "frames": len(packets)}).encode()
        data = bytearray()
        for index, packet in enumerate(packets):
            data += frame(channel, packet)
            if index == len(packets) // 2:
                data += ("RTSP/1.0 200 OK\r\nCSeq: 0\r\nX-Session-Id: 5\r\nContent-Type: application/json\r\n"
                         "Content-Length: %d\r\n\r\n" % len(body)).encode() + body
        send_chunked(sock, bytes(data), random.Random(scenario.get("seed", 1)))
    while True:
        message = read_message(reader)
        if message is None:
            return
        line, headers, _, _ = message
        if line.startswith("TEARDOWN "):
            sim.say("stream-device teardown")
            sock.sendall(response(200, "OK", headers.get("cseq", "0")))
            return

# ---- the service ----


def read_scenario(sock):
    line = bytearray()
    while not line.endswith(b"\n"):
        byte = sock.recv(1)
        if not byte:
            return None
        line += byte
    text = line.decode().strip()
    if not text.startswith("SCENARIO "):
        return None
    return json.loads(text[len("SCENARIO "):])


SCENARIOS = {"multipart": serve_multipart, "multitrans": serve_multitrans}


def _serve_scenario(sock, sim):
    scenario = read_scenario(sock)
    if scenario is None or scenario.get("mode") not in SCENARIOS:
        sim.say("stream-device refused scenario")
        return
    SCENARIOS[scenario["mode"]](sock, scenario, sim)


def serve_connection(sock, sim):
    _serve_lan(sock, sim, _serve_scenario, "stream-device connection error %s")


def _accept_loop(server, sim, serve=None):
    """Serves each connection on a thread of its own: the scenario service,
    or serve(sock, sim) of a LAN endpoint."""
    server.settimeout(0.5)
    while not sim.stopping.is_set():
        try:
            sock, _ = server.accept()
        except socket.timeout:
            continue
        except OSError:
            return
        if serve is None:
            threading.Thread(target=serve_connection, args=(sock, sim), daemon=True).start()
        else:
            threading.Thread(target=_serve_lan, args=(sock, sim, serve), daemon=True).start()


# ---- the LAN stream service ----


def read_request_head(reader):
    """One HTTP request head: (method, path, headers by lower-case name), or
    None at the end of the connection. A stream request's body, if any, is
    the stream: it is never read here ("Content-Length: -1")."""
    head = read_head(reader)
    if head is None:
        return None
    first, headers, _ = head
    words = first.split(" ")
    if len(words) != 3:
        return None
    return words[0], words[1], headers


def serve_lan_digest(sock, sim, digest):
    reader = sock.makefile("rb")
    while True:
        request = read_request_head(reader)
        if request is None:
            return
        method, path, headers = request
        verdict = digest.verdict("plain", method, path, headers.get("authorization"))
        sim.say("stream-device lan " + json.dumps(
            {"method": method, "path": path, "headers": headers, "verdict": verdict}, sort_keys=True))
        if verdict != "accepted":
            sock.sendall(("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: %s\r\nContent-Length: 0\r\n\r\n"
                          % sim_device.CHALLENGES["plain"]).encode())
            continue
        sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=device-boundary\r\n"
                     b"Connection: keep-alive\r\n\r\n")
        rng = random.Random(1)
        data, _ = multipart_stream({"seed": 1, "parts": 4}, rng)
        sim.say("stream-device lan sent %d sha256 %s" % (len(data), hashlib.sha256(data).hexdigest()))
        send_chunked(sock, data, rng)
        return


def serve_lan_bare(sock, sim):
    reader = sock.makefile("rb")
    while read_request_head(reader) is not None:
        sim.say("stream-device lan-bare request")
        sock.sendall(b"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n")


def serve_lan_tcp(sock, sim):
    serve_multitrans(sock, {"auth": "none"}, sim)


def _serve_lan(sock, sim, serve, error_text="stream-device lan connection error %s"):
    """One connection: serve(sock, sim), then the stream is the client's to
    close."""
    try:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        serve(sock, sim)
        sock.settimeout(10)
        while sock.recv(4096):
            pass
    except (OSError, ValueError) as error:
        sim.say(error_text % error)
    finally:
        sock.close()


def _listen():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((LOOPBACK, 0))
    server.listen(16)
    return server


def _options(argv):
    import argparse
    parser = argparse.ArgumentParser(prog="zelsim.py stream-device")
    sim_device.add_digest_options(parser)
    return parser.parse_args(argv)


def start(sim, argv=()):
    options = _options(list(argv))
    server = _listen()
    sim.announce("stream-device", LOOPBACK, server.getsockname()[1])
    sim.spawn(_accept_loop, server, sim, name="stream-device")

    digest = sim_device.DigestDevice(sim, options.digest_user, options.digest_password,
                                     sim_device._scramble_texts(options.digest_scramble))
    lan = (("stream-device-lan", lambda sock, sim: serve_lan_digest(sock, sim, digest)),
           ("stream-device-lan-bare", serve_lan_bare),
           ("stream-device-lan-tcp", serve_lan_tcp))
    for name, serve in lan:
        listener = _listen()
        sim.announce(name, LOOPBACK, listener.getsockname()[1])
        sim.spawn(_accept_loop, listener, sim, serve, name=name)
