"""Device sub-service: a camera's local configuration interface on loopback.

    zelsim.py device [--token=TOKEN] [--coap-mode=M] [--coap-padding=P]
                     [--coap-key=HEX] [--coap-iv=HEX]
                     [--digest-user=U] [--digest-password=P]
                     [--digest-scramble=KEYHEX:FILLERHEX:TABLEHEX]

Endpoints:
  device-http      HTTP/1.1: POST "/stok=TOKEN/ds" (the token percent-decoded
                   before it is compared) or POST "/" (a device without a
                   login). Another token answers 401; another path or method
                   404.
  device-coap      CoAP over UDP in clear text.
  device-coap-aes  CoAP over UDP, every datagram enciphered as a whole with
                   AES-128 (coap_device.DatagramCipher; by default mode 1,
                   CBC, padding 0, PKCS#7, key 000102...0f, IV f0e0...00).
  device-digest    HTTP/1.1 behind Digest authentication (any method; the
                   connection is kept open). "/digest/VARIANT..." answers 401
                   with the challenge of VARIANT (see CHALLENGES) until a
                   request carries an "Authorization" the device accepts,
                   then 200 with the body "welcome USER". The device reads
                   the answer the way LAN cameras write it (values unquoted,
                   in a fixed order), scrambles its own copy of the password
                   with the --digest-scramble texts (the test's own values)
                   and recomputes the response. Accounts: --digest-user with
                   --digest-password, and "guest" with an empty password.
                   Each verdict is one line "device-digest " + JSON {"variant",
                   "verdict" ("challenge", "accepted" or why it was refused),
                   "method", "uri"}.
Both CoAP endpoints answer a confirmable request with a piggybacked ACK.

The answer to a request is JSON: {"error_code": 0, "seq": N, "proto": ...,
"path": ..., "request": the request body as JSON (or its text when it is not
JSON, null without a body)}. HTTP answers also carry "X-Sim-Device: 1".

Scripting: a JSON object body may carry "sim": {...} with
  "delayMs": N     answer only after N ms
  "fail": "close"  HTTP: close the connection without an answer
  "fail": "silent" never answer (HTTP: keep the connection open unanswered)
  "status": N      HTTP: answer with this status (the same JSON body)
  "code": "C.DD"   CoAP: answer with this response code (default 2.05)

Request log: for every request the device takes, one line on standard output,
"device-request " + JSON {"seq", "proto" ("http", "coap", "coap-aes"),
"method", "path", "headers": [[name, value]...] as received (HTTP), "body"
(text, or null), "open": requests taken and not yet answered, this one
included}. A datagram that cannot be deciphered or parsed gives a line
"device-unreadable PROTO LENGTH" instead.
"""

import hashlib
import json
import os
import select
import socket
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import coap_device  # noqa: E402  (its datagram cipher and CoAP codec)

LOOPBACK = "127.0.0.1"
DEFAULT_TOKEN = "simtoken"
DEFAULT_KEY = "000102030405060708090a0b0c0d0e0f"
DEFAULT_IV = "f0e0d0c0b0a090807060504030201000"
ACK, CON = 2, 0
CONTENT = coap_device.code_byte("2.05")


class Device:
    def __init__(self, sim, token):
        self.sim = sim
        self.token = token
        self._lock = threading.Lock()
        self._seq = 0
        self._open = 0

    def take(self, proto, method, path, headers, body):
        """Logs one request; returns (seq, script, answer body)."""
        text = None if body is None else body.decode("utf-8", "replace")
        parsed = None
        if body:
            try:
                parsed = json.loads(text)
            except ValueError:
                parsed = text
        script = parsed.get("sim", {}) if isinstance(parsed, dict) else {}
        with self._lock:
            self._seq += 1
            self._open += 1
            seq, open_now = self._seq, self._open
        self.sim.say("device-request " + json.dumps(
            {"seq": seq, "proto": proto, "method": method, "path": path, "headers": headers,
             "body": text, "open": open_now}, sort_keys=True))
        answer = json.dumps({"error_code": 0, "seq": seq, "proto": proto, "path": path, "request": parsed},
                            sort_keys=True, separators=(",", ":")).encode()
        return seq, script, answer

    def done(self):
        with self._lock:
            self._open -= 1


# variant -> the WWW-Authenticate value the device challenges with.
CHALLENGES = {
    "plain": 'Digest realm="cam", qop="auth", nonce="n0nce-1", opaque="op-1"',
    "quoted-commas": 'Digest realm="cam, lobby, door", qop="auth", nonce="a,b,c", opaque="x,y"',
    "unquoted-last": 'Digest realm="cam", qop="auth", nonce="n2", opaque=op-last',
    "md5-sess": 'Digest realm="cam", qop="auth", nonce="n3", algorithm=md5-sess, opaque="o3"',
    "md5-sess-upper": 'Digest realm="cam", qop="auth", nonce="n4", algorithm=MD5-sess, opaque="o4"',
    "auth-int": 'Digest realm="cam", qop="auth-int", nonce="n5", opaque="o5"',
    "no-qop": 'Digest realm="cam", nonce="n6", opaque="o6"',
    "qop-list": 'Digest realm="cam", qop="auth,auth-int", nonce="n7", opaque="o7"',
}
ANSWER_KEYS = ("username", "realm", "nonce", "uri", "response", "opaque", "qop", "nc", "cnonce")


def _md5_hex(data):
    return hashlib.md5(data).hexdigest()


def _challenge_fields(value):
    """The fields the device put in its own challenge (it knows them)."""
    fields = {}
    for key in ("realm", "qop", "nonce", "algorithm", "opaque"):
        marker = key + "="
        at = value.find(marker)
        if at < 0:
            fields[key] = ""
            continue
        rest = value[at + len(marker):]
        if rest.startswith('"'):
            fields[key] = rest[1:rest.index('"', 1)]
        else:
            fields[key] = rest.split(",", 1)[0]
    return fields


def _answer_fields(value):
    """Splits "Digest username=U, realm=R, ..." at the markers of its fixed
    order, so that a value holding ", " (a realm) stays whole."""
    prefix = "Digest "
    if not value.startswith(prefix):
        return None
    text = value[len(prefix):]
    fields = {}
    for index, key in enumerate(ANSWER_KEYS):
        marker = ("" if index == 0 else ", ") + key + "="
        if not text.startswith(marker):
            return None
        text = text[len(marker):]
        if index + 1 < len(ANSWER_KEYS):
            end = text.find(", " + ANSWER_KEYS[index + 1] + "=")
            if end < 0:
                return None
            fields[key], text = text[:end], text[end:]
        else:
            fields[key] = text
    return fields


def scramble(password, key, filler, table):
    """The password as the devices scramble it before hashing."""
    folded = bytes(b % 128 for b in password)
    out = bytearray()
    for i in range(max(15, len(folded))):
        if i >= len(folded):
            combined = key[i] ^ filler
        elif i >= len(key):
            combined = folded[i] ^ filler
        else:
            combined = key[i] ^ folded[i]
        out.append(table[combined % len(table)])
    return bytes(out)


class DigestDevice:
    def __init__(self, sim, user, password, scramble_texts):
        self.sim = sim
        self.accounts = {user.encode(): password.encode(), b"guest": b""}
        self.scramble_texts = scramble_texts

    def verdict(self, variant, method, path, authorization):
        """"accepted", "challenge" (no answer yet) or why it was refused."""
        if not authorization:
            return "challenge"
        if self.scramble_texts is None:
            return "no scramble texts"
        fields = _answer_fields(authorization)
        if fields is None:
            return "unreadable answer"
        own = _challenge_fields(CHALLENGES[variant])
        uri = path.split("?", 1)[0]
        for key in ("realm", "nonce", "opaque", "qop"):
            if fields[key] != own[key]:
                return "wrong " + key
        if fields["uri"] != uri:
            return "wrong uri"
        user = fields["username"].encode()
        if user not in self.accounts:
            return "unknown user"
        if own["qop"] and (fields["nc"] != "00000001" or len(fields["cnonce"]) != 16):
            return "wrong nc or cnonce"
        secret = scramble(self.accounts[user], *self.scramble_texts)
        first = user + b":" + own["realm"].encode() + b":" + secret
        ha1 = _md5_hex(first)
        if own["algorithm"][:8] == "md5-sess":  # case-sensitive, as the devices compare it
            session = hashlib.md5(first).digest() + b":" + own["nonce"].encode() + b":" + fields["cnonce"].encode()
            ha1 = _md5_hex(session)
        a2 = method + ":" + uri
        if own["qop"] == "auth-int":
            a2 += ":"
        ha2 = _md5_hex(a2.encode())
        text = ha1 + ":" + own["nonce"] + ":"
        if own["qop"]:
            text += fields["nc"] + ":" + fields["cnonce"] + ":" + own["qop"] + ":"
        expected = _md5_hex((text + ha2).encode())
        return "accepted" if fields["response"] == expected else "wrong response"


def _digest_handler(device):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def _serve(self):
            length = int(self.headers.get("Content-Length", "0") or "0")
            if length > 0:
                self.rfile.read(length)
            parts = self.path.split("?", 1)[0].split("/")
            variant = parts[2] if len(parts) > 2 and parts[1] == "digest" else ""
            if variant not in CHALLENGES:
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            verdict = device.verdict(variant, self.command, self.path, self.headers.get("Authorization"))
            device.sim.say("device-digest " + json.dumps(
                {"variant": variant, "verdict": verdict, "method": self.command, "uri": self.path},
                sort_keys=True))
            if verdict == "accepted":
                body = b"welcome " + _answer_fields(self.headers["Authorization"])["username"].encode()
                self.send_response(200)
            else:
                body = b""
                self.send_response(401)
                self.send_header("WWW-Authenticate", CHALLENGES[variant])
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        do_GET = _serve
        do_POST = _serve
        do_PUT = _serve

    return Handler


def _scramble_texts(option):
    if not option:
        return None
    key, filler, table = (bytes.fromhex(part) for part in option.split(":"))
    if len(key) != 15 or len(filler) != 1 or len(table) != 255:
        raise ValueError("--digest-scramble wants 15, 1 and 255 bytes")
    return key, filler[0], table


def add_digest_options(parser):
    """The Digest account options, shared with the stream device's LAN service."""
    parser.add_argument("--digest-user", default="admin")
    parser.add_argument("--digest-password", default="")
    parser.add_argument("--digest-scramble", default="")


def _options(argv):
    import argparse
    parser = argparse.ArgumentParser(prog="zelsim.py device")
    parser.add_argument("--token", default=DEFAULT_TOKEN)
    parser.add_argument("--coap-mode", type=int, default=1)
    parser.add_argument("--coap-padding", type=int, default=0)
    parser.add_argument("--coap-key", default=DEFAULT_KEY)
    parser.add_argument("--coap-iv", default=DEFAULT_IV)
    add_digest_options(parser)
    return parser.parse_args(argv)


def start(sim, argv=()):
    options = _options(list(argv))
    device = Device(sim, options.token)

    server = ThreadingHTTPServer((LOOPBACK, 0), _handler(device))
    server.daemon_threads = True
    sim.spawn(server.serve_forever, name="device-http")
    sim.announce("device-http", LOOPBACK, server.server_address[1])

    digest = DigestDevice(sim, options.digest_user, options.digest_password,
                          _scramble_texts(options.digest_scramble))
    digest_server = ThreadingHTTPServer((LOOPBACK, 0), _digest_handler(digest))
    digest_server.daemon_threads = True
    sim.spawn(digest_server.serve_forever, name="device-digest")
    sim.announce("device-digest", LOOPBACK, digest_server.server_address[1])

    cipher = coap_device.DatagramCipher(options.coap_mode, options.coap_padding,
                                        bytes.fromhex(options.coap_key), bytes.fromhex(options.coap_iv))
    for name, proto, datagram_cipher in (("device-coap", "coap", None), ("device-coap-aes", "coap-aes", cipher)):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind((LOOPBACK, 0))
        sim.spawn(_coap_loop, sock, device, proto, datagram_cipher, sim, name=name)
        sim.announce(name, LOOPBACK, sock.getsockname()[1])


def _handler(device):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):  # the request log is ours
            pass

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0") or "0")
            body = self.rfile.read(length) if length > 0 else None
            seq, script, answer = device.take("http", "POST", self.path, [list(h) for h in self.headers.items()],
                                              body)
            try:
                self._answer(script, answer)
            finally:
                device.done()

        def do_GET(self):
            self._refuse(405)

        def _refuse(self, status):
            self.send_response(status)
            self.send_header("Content-Length", "0")
            self.end_headers()

        def _answer(self, script, answer):
            time.sleep(script.get("delayMs", 0) / 1000.0)
            fail = script.get("fail")
            if fail == "close":
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            if fail == "silent":
                while not device.sim.stopping.wait(0.2):
                    # Until the client gives up and closes its side.
                    ready, _, _ = select.select([self.connection], [], [], 0)
                    if ready and not self.connection.recv(1, socket.MSG_PEEK):
                        break
                self.close_connection = True
                return
            status = int(script.get("status", 200))
            if self.path != "/":
                prefix, suffix = "/stok=", "/ds"
                if not (self.path.startswith(prefix) and self.path.endswith(suffix)):
                    status = 404
                elif urllib.parse.unquote(self.path[len(prefix):-len(suffix)]) != device.token:
                    status = 401
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(answer)))
            self.send_header("X-Sim-Device", "1")
            self.end_headers()
            self.wfile.write(answer)

    return Handler


def _coap_loop(sock, device, proto, cipher, sim):
    answered = {}  # (peer, mid) -> answer datagram, for retransmitted requests
    taken = set()  # (peer, mid) whose answer is still being prepared
    guard = threading.Lock()

    def send(data, peer):
        sock.sendto(cipher.encrypt(data) if cipher else data, peer)

    def answer_later(peer, msg, script, body):
        time.sleep(script.get("delayMs", 0) / 1000.0)
        code = coap_device.code_byte(script.get("code", "2.05"))
        datagram = coap_device.build(ACK, code, msg["mid"], msg["token"], body)
        with guard:
            answered[(peer, msg["mid"])] = datagram
            taken.discard((peer, msg["mid"]))
        send(datagram, peer)
        device.done()

    while not sim.stopping.is_set():
        ready, _, _ = select.select([sock], [], [], 0.5)
        if not ready:
            continue
        raw, peer = sock.recvfrom(70000)
        try:
            msg = coap_device.parse(cipher.decrypt(raw) if cipher else raw)
        except Exception:  # noqa: BLE001 - a device reports and goes on
            sim.say("device-unreadable %s %d" % (proto, len(raw)))
            continue
        if msg["type"] != CON:
            continue
        key = (peer, msg["mid"])
        with guard:
            if key in taken:
                continue
            earlier = answered.get(key)
        if earlier is not None:
            send(earlier, peer)
            continue
        body = msg["payload"] if msg["marker"] else None
        _, script, answer = device.take(proto, "POST", "", [], body)
        if script.get("fail") == "silent":
            device.done()
            with guard:
                taken.add(key)
            continue
        with guard:
            taken.add(key)
        sim.spawn(answer_later, peer, msg, script, answer, name="device-coap-answer")
