"""Device sub-service: a camera's local configuration interface on loopback.

    zelsim.py device [--token=TOKEN] [--coap-mode=M] [--coap-padding=P]
                     [--coap-key=HEX] [--coap-iv=HEX]

Endpoints:
  device-http      HTTP/1.1: POST "/stok=TOKEN/ds" (the token percent-decoded
                   before it is compared) or POST "/" (a device without a
                   login). Another token answers 401; another path or method
                   404.
  device-coap      CoAP over UDP in clear text.
  device-coap-aes  CoAP over UDP, every datagram enciphered as a whole with
                   AES-128 (coap_device.DatagramCipher; by default mode 1,
                   CBC, padding 0, PKCS#7, key 000102...0f, IV f0e0...00).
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


def _options(argv):
    import argparse
    parser = argparse.ArgumentParser(prog="zelsim.py device")
    parser.add_argument("--token", default=DEFAULT_TOKEN)
    parser.add_argument("--coap-mode", type=int, default=1)
    parser.add_argument("--coap-padding", type=int, default=0)
    parser.add_argument("--coap-key", default=DEFAULT_KEY)
    parser.add_argument("--coap-iv", default=DEFAULT_IV)
    return parser.parse_args(argv)


def start(sim, argv=()):
    options = _options(list(argv))
    device = Device(sim, options.token)

    server = ThreadingHTTPServer((LOOPBACK, 0), _handler(device))
    server.daemon_threads = True
    sim.spawn(server.serve_forever, name="device-http")
    sim.announce("device-http", LOOPBACK, server.server_address[1])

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
