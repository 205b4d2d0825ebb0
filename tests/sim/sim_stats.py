"""Statistics sub-service: the statistics log server over HTTPS.

    zelsim.py stats [--ca-dir=DIR] [--log=FILE] [--port=N]
                    [--fail-stat=N] [--fail-query=N] [--switches=NAME=0|1,...]

Endpoint (one "NAME HOST PORT" line, on 127.0.0.1):
  stats   HTTPS (TLS 1.2 or later, a certificate issued at start from the
          build's CA, as the cloud's), HTTP/1.1 with keep-alive

Paths (POST only; the body must be UTF-8 JSON):
  /querySwitch  answers {"error_code": 0, "result": {KIND: true|false, ...}}
                for the seven kinds firstPlayTime, finish, punch, p2p, relay,
                r2p and p2r (all true unless --switches says otherwise)
  /stat         answers {"error_code": 0}
Anything else is refused: 405 for another method, 404 for another path, 400
with {"error_code": -10100} for a body that is not UTF-8 JSON.

Scripted failures, for the client's retry: the first N requests to /stat
(--fail-stat) or to /querySwitch (--fail-query) are answered with status 200
and {"error_code": -20000, "msg": "scripted failure"}.

Settings, each an option or an environment variable:
  --ca-dir DIR     ZELSIM_CA_DIR       the CA folder (ca.pem, ca.key); required
  --log FILE       ZELSIM_STATS_LOG    the request log (see below); none by default
  --port N         ZELSIM_STATS_PORT   a fixed port (default 0: any free port)
  --fail-stat N, --fail-query N, --switches LIST   as above

The request log: one JSON object per line, appended and flushed before the
answer is written, so that a client that has its answer finds the line:
  {"seq": N, "method", "target", "headers": [[name, value]...] as received,
   "body": text (or null with "bodyBase64" when not UTF-8),
   "status": N, "answer": {...}}
"""

import argparse
import base64
import json
import os
import socket
import socketserver
import ssl
import threading
from http.server import BaseHTTPRequestHandler

import cloud_tls

LOOPBACK = "127.0.0.1"
IDLE_SECONDS = 120
HANDSHAKE_SECONDS = 10
MAX_BODY = 8 * 1024 * 1024
KINDS = ("firstPlayTime", "finish", "punch", "p2p", "relay", "r2p", "p2r")
SCRIPTED_FAILURE = {"error_code": -20000, "msg": "scripted failure"}


def _options(argv):
    env = os.environ.get
    parser = argparse.ArgumentParser(prog="zelsim.py stats")
    parser.add_argument("--ca-dir", default=env("ZELSIM_CA_DIR"))
    parser.add_argument("--log", default=env("ZELSIM_STATS_LOG"))
    parser.add_argument("--port", type=int, default=int(env("ZELSIM_STATS_PORT", "0")))
    parser.add_argument("--fail-stat", type=int, default=0)
    parser.add_argument("--fail-query", type=int, default=0)
    parser.add_argument("--switches", default="")
    options = parser.parse_args(list(argv))
    if not options.ca_dir:
        raise ValueError("no CA folder: give --ca-dir or set ZELSIM_CA_DIR")
    switches = {kind: True for kind in KINDS}
    for item in [i for i in options.switches.split(",") if i]:
        name, sep, value = item.partition("=")
        if not sep or name not in switches or value not in ("0", "1"):
            raise ValueError("bad switch %r: want NAME=0|1, NAME one of %s" % (item, ", ".join(KINDS)))
        switches[name] = value == "1"
    options.switch_flags = switches
    return options


class Stats:
    """What every connection shares: the script, the log and its counters."""

    def __init__(self, options):
        self.switches = options.switch_flags
        self._failures = {"/stat": options.fail_stat, "/querySwitch": options.fail_query}
        self._lock = threading.Lock()
        self._seq = 0
        self._log = open(options.log, "a", encoding="utf-8") if options.log else None

    def take_failure(self, path):
        with self._lock:
            if self._failures.get(path, 0) > 0:
                self._failures[path] -= 1
                return True
            return False

    def record(self, entry):
        with self._lock:
            self._seq += 1
            entry["seq"] = self._seq
            if self._log is not None:
                self._log.write(json.dumps(entry, ensure_ascii=False, separators=(",", ":")) + "\n")
                self._log.flush()


class StatsHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "zelsim-stats"
    sys_version = ""
    timeout = IDLE_SECONDS
    disable_nagle_algorithm = True

    def log_message(self, format, *args):  # the request log replaces it
        pass

    def do_POST(self):
        stats = self.server.stats
        entry = {"method": self.command, "target": self.path,
                 "headers": [[k, v] for k, v in self.headers.items()], "body": None}
        body = self._read_body()
        if body is None:
            status, answer = 400, {"error_code": -10101, "msg": "bad body framing"}
        else:
            try:
                entry["body"] = body.decode("utf-8")
            except UnicodeDecodeError:
                entry["bodyBase64"] = base64.b64encode(body).decode()
            status, answer = self._decide(stats, body)
        entry["status"] = status
        entry["answer"] = answer
        stats.record(entry)
        self._answer(status, answer)

    do_GET = do_PUT = do_DELETE = do_POST

    def _decide(self, stats, body):
        if self.command != "POST":
            return 405, {"error_code": -20103, "msg": "method is not POST"}
        if self.path not in ("/stat", "/querySwitch"):
            return 404, {"error_code": -20103, "msg": "no such path"}
        try:
            json.loads(body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError, RecursionError):
            return 400, {"error_code": -10100, "msg": "body is not UTF-8 JSON"}
        if stats.take_failure(self.path):
            return 200, dict(SCRIPTED_FAILURE)
        if self.path == "/querySwitch":
            return 200, {"error_code": 0, "result": dict(stats.switches)}
        return 200, {"error_code": 0}

    def _read_body(self):
        lengths = self.headers.get_all("Content-Length") or []
        if self.headers.get("Transfer-Encoding") is not None:
            self.close_connection = True
            return None
        if not lengths:
            return b""
        if len(set(lengths)) != 1 or not lengths[0].strip().isdigit() or int(lengths[0]) > MAX_BODY:
            self.close_connection = True
            return None
        size = int(lengths[0])
        body = self.rfile.read(size)
        if len(body) != size:
            self.close_connection = True
            return None
        return body

    def _answer(self, status, value):
        body = json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
        lines = ["HTTP/1.1 %d %s" % (status, self.responses.get(status, ("",))[0]),
                 "Content-Type: application/json; charset=utf-8",
                 "Content-Length: %d" % len(body),
                 "Connection: " + ("close" if self.close_connection else "keep-alive")]
        try:
            self.wfile.write(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body)
        except OSError:
            self.close_connection = True


class StatsServer(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, stats, context):
        self.stats = stats
        self.context = context
        super().__init__((LOOPBACK, port), StatsHandler)

    def finish_request(self, request, client_address):
        request.settimeout(HANDSHAKE_SECONDS)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            StatsHandler(tls, client_address, self)
        except OSError:
            pass
        finally:
            try:
                tls.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            tls.close()


def start(sim, argv=()):
    options = _options(argv)
    stats = Stats(options)
    server = StatsServer(options.port, stats, cloud_tls.server_context(options.ca_dir))
    sim.spawn(server.serve_forever, name="stats")
    sim.announce("stats", LOOPBACK, server.server_address[1])
    return stats
