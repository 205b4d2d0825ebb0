"""Cloud sub-service: the platform's cloud REST back-ends over HTTPS.

    zelsim.py cloud

Endpoints (one "NAME HOST PORT" line each; every port is on 127.0.0.1):
  cloud-api      HTTPS, the cloud API: every request signed with scheme 2
  cloud-product  HTTPS, the product cloud: the device passthrough paths
                 ("/wexa/deviceManager/", "/vms/deviceManager/",
                 "/wexa/devConfig/") are accepted unsigned; a request that
                 carries "X-Authorization" must verify under scheme 2
  cloud-basic    HTTPS, the basic cloud ("/biz/v1" paths): scheme 1
  cloud-device   the device cloud, also scheme 1; shares cloud-basic's port
                 (its requests are logged as cloud-basic unless a route names it)
  cloud-control  plain HTTP, for tests only: the request log and counters

Settings, each a command-line option of start(sim, argv) or, as zelsim.py
passes no options to its services, an environment variable:
  --ca-dir DIR               ZELSIM_CA_DIR            the CA folder (ca.pem, ca.key); required
  --world FILE               ZELSIM_WORLD             seed world (default: world.json here)
  --access-key / --secret-key
                             ZELSIM_ACCESS_KEY / ZELSIM_SECRET_KEY
                             scheme-2 pair (default: the world's "credentials"."api")
  --basic-access-key / --basic-secret-key
                             ZELSIM_BASIC_ACCESS_KEY / ZELSIM_BASIC_SECRET_KEY
                             scheme-1 pair (default: the world's "credentials"."basic")
  --max-skew-seconds N       ZELSIM_MAX_SKEW_SECONDS  refuse timestamps further than N s from
                             the host clock; 0 (the default) checks the form only, since
                             tests drive the library with a manual clock
  --api-port / --product-port / --basic-port / --control-port N
                             ZELSIM_CLOUD_API_PORT, ..._PRODUCT_PORT, ..._BASIC_PORT,
                             ..._CONTROL_PORT: fixed ports (default 0: any free port)
  --shared-port N            ZELSIM_CLOUD_SHARED_PORT: also serve every HTTPS endpoint on
                             one more port, each request going to the endpoint its path
                             belongs to ("/biz/" paths to cloud-basic, the passthrough
                             paths to cloud-product, the rest to cloud-api); 0 (the
                             default) opens no such port
  --route HOST=ENDPOINT      ZELSIM_CLOUD_ROUTES (HOST=ENDPOINT,...): a request whose "Host"
                             header names HOST is served as ENDPOINT whatever port it
                             reached, so several endpoint names can share one port

Every HTTPS endpoint speaks HTTP/1.1 over TLS 1.2 or later with a certificate
issued at start from the CA (cloud_tls.py), keeps connections alive (its
answers say "Connection: keep-alive" unless the client asked to close) and
counts its TLS handshakes.

Checks, in this order, each refusing with the platform's error body
{"error_code": CODE, "msg": WHY} (codes of category 1 of the platform's
tables):
  405 / -20103  a method other than POST
  400 / -20107  a header the service always sets is missing or wrong:
                "Content-Type: application/json; charset=UTF-8",
                "Connection: keep-alive", a "User-Agent", and on scheme-2
                endpoints a "Referer" of the form https://HOST:PORT; or a
                signing header given twice
  401 / -20001  the signature does not verify (missing or malformed
                "X-Authorization", unknown access key, wrong signature, a
                nonce outside its alphabet and length or used before, a
                timestamp that is not whole seconds); -20001 is the
                platform's "login required / no permission" failure
  400 / -10101  an empty body; -10100 a body that is not UTF-8 JSON;
                -20107 a body that is JSON but not canonical (compact, members
                in ascending order of their names)
  404 / -20103  a path the endpoint does not serve
  400 / -20107  a member of the body missing or of the wrong type
Business results travel with status 200, as {"error_code": 0, "result": ...}
or a failure code (cloud_world.py).

The test interface is the control endpoint (plain JSON, never signed):
  GET  /__sim/requests[?since=SEQ]  {"requests": [ENTRY...]}: every request the
       HTTPS endpoints received, oldest first (those after SEQ only), each
       {"seq", "endpoint", "connection", "method", "target", "headers":
       [[name, value]...] as received, "body": text (or null with
       "bodyBase64" when not UTF-8), "status", "answer", "refused": WHY or null}
  GET  /__sim/stats     {"handshakes": {"total": N, "cloud-api": N, ...},
       "handshakeFailures": N, "resumedHandshakes": N, "connections": N,
       "requests": N}
  GET  /__sim/world     the world as it is now
  POST /__sim/answer?qrCode=Q&path=P&result=JSON   from now on, a successful
       answer of path P for the device with QR code Q carries JSON merged
       into its "result" (objects member by member, anything else
       replaced): how tests serve values the world never holds (hostile
       numbers, wrong types); no result parameter removes it
  POST /__sim/fault?path=P&mode=M   from now on, a request of path P (on any
       endpoint) that passes every check is served (what it changes, it
       changes) but its answer goes wrong, so that tests meet the failures
       of a real network: mode "silent" never answers and holds the
       connection open until the client closes it; mode "cut" writes the
       answer's head (with the whole answer's Content-Length) and half its
       body, then closes the connection. The log entry carries
       "fault": M. No mode parameter removes it
  POST /__sim/delay?path=P&ms=N   from now on, answers of path P wait N ms
       before they are sent (ms=0 or none removes the delay)
  POST /__sim/relay?path=P&answers=JSON   queues scripted answers of a relay
       path or a private installation's path (cloud_relay_ops.py)
  POST /__sim/relay?command=C&answers=JSON   queues the device's scripted
       answers to the relay command C of a device passthrough request
       (cloud_relay_ops.py)
  POST /__sim/reset     clears the log, the counters, the delays and the
       relay answers, the device's too (not the world); ?world=1 also puts
       the world back to its seed
"""

import base64
import copy
import json
import os
import socket
import socketserver
import ssl
import threading
import time
import traceback
import urllib.parse
from http.server import BaseHTTPRequestHandler

import cloud_relay_ops
import cloud_signing
import cloud_tls
import cloud_world

LOOPBACK = "127.0.0.1"
HERE = os.path.dirname(os.path.abspath(__file__))
IDLE_SECONDS = 120
HANDSHAKE_SECONDS = 10
MAX_BODY = 8 * 1024 * 1024
MAX_LOG = 200000

INTERNAL_ERROR = -20000
AUTH_FAILED = -20001
NO_SUCH_METHOD = -20103
ILLEGAL_PARAMETER = -20107
BODY_NOT_JSON = -10100
BODY_EMPTY = -10101

CONTENT_TYPE = "application/json; charset=UTF-8"
SIGNING_HEADERS = ("X-Authorization", "X-ExtraInfo", "Content-Type", "Connection",
                   "User-Agent", "Referer", "Content-Length", "Transfer-Encoding", "Host")

API = "cloud-api"
PRODUCT = "cloud-product"
BASIC = "cloud-basic"
DEVICE = "cloud-device"
CONTROL = "cloud-control"
HTTPS_ENDPOINTS = (API, PRODUCT, BASIC, DEVICE)
# The HTTPS listeners; cloud-device is served by cloud-basic's.
# With --shared-port one listener serves every endpoint, telling them apart
# by path, the way the library's built-in endpoints (one host, one port)
# reach it under `./dev.sh sim`.
SHARED = "cloud"
LISTENERS = (API, PRODUCT, BASIC, SHARED)


class Refusal(Exception):
    def __init__(self, status, code, why):
        super().__init__(why)
        self.status = status
        self.code = code
        self.why = why


def _options(argv):
    import argparse
    parser = argparse.ArgumentParser(prog="zelsim.py cloud")
    env = os.environ.get
    parser.add_argument("--ca-dir", default=env("ZELSIM_CA_DIR"))
    parser.add_argument("--world", default=env("ZELSIM_WORLD", os.path.join(HERE, "world.json")))
    parser.add_argument("--access-key", default=env("ZELSIM_ACCESS_KEY"))
    parser.add_argument("--secret-key", default=env("ZELSIM_SECRET_KEY"))
    parser.add_argument("--basic-access-key", default=env("ZELSIM_BASIC_ACCESS_KEY"))
    parser.add_argument("--basic-secret-key", default=env("ZELSIM_BASIC_SECRET_KEY"))
    parser.add_argument("--max-skew-seconds", type=int, default=int(env("ZELSIM_MAX_SKEW_SECONDS", "0")))
    for name in ("api", "product", "basic", "control"):
        variable = "ZELSIM_CLOUD_%s_PORT" % name.upper()
        parser.add_argument("--%s-port" % name, type=int, default=int(env(variable, "0")))
    parser.add_argument("--shared-port", type=int, default=int(env("ZELSIM_CLOUD_SHARED_PORT", "0")))
    routes = [r for r in env("ZELSIM_CLOUD_ROUTES", "").split(",") if r]
    parser.add_argument("--route", action="append", default=routes)
    options = parser.parse_args(list(argv))
    if not options.ca_dir:
        raise ValueError("no CA folder: give --ca-dir or set ZELSIM_CA_DIR")
    return options


class Cloud:
    """What every connection shares: settings, world, log and counters."""

    def __init__(self, options):
        with open(options.world, encoding="utf-8") as handle:
            seed = json.load(handle)
        self._seed = copy.deepcopy(seed)
        credentials = seed.get("credentials", {})
        api_keys = credentials.get("api", {})
        basic_keys = credentials.get("basic", {})
        nonces = cloud_signing.NonceBook()
        self.scheme2 = cloud_signing.Verifier(
            options.access_key or api_keys.get("accessKey", ""),
            options.secret_key or api_keys.get("secretKey", ""),
            options.max_skew_seconds, nonces)
        self.scheme1 = cloud_signing.Verifier(
            options.basic_access_key or basic_keys.get("accessKey", ""),
            options.basic_secret_key or basic_keys.get("secretKey", ""),
            options.max_skew_seconds, nonces)
        self.relay_script = cloud_relay_ops.RelayScript()
        self.device_relay_script = cloud_relay_ops.RelayScript(cloud_relay_ops.DEVICE_RELAY_COMMANDS)
        self.world = cloud_world.World(seed, self.device_relay_script.device_answer)
        self.api_operations = self._api_operations(self.world)
        self.basic_operations = cloud_world.basic_operations(self.world)
        self.routes = {}
        for route in options.route:
            host, sep, endpoint = route.partition("=")
            if not sep or endpoint not in HTTPS_ENDPOINTS:
                raise ValueError("bad route %r: want HOST=ENDPOINT, ENDPOINT one of %s"
                                 % (route, ", ".join(HTTPS_ENDPOINTS)))
            self.routes[host.strip().lower()] = endpoint
        self._lock = threading.Lock()
        self._answers = {}
        self._faults = {}
        self._reset_locked()
        self._connection_ids = 0

    def _reset_locked(self):
        self._delays = {}
        self._log = []
        self._seq = 0
        self._handshakes = {name: 0 for name in LISTENERS}
        self._handshake_failures = 0
        self._resumed = 0
        self._connections = 0

    def _api_operations(self, world):
        operations = cloud_world.api_operations(world)
        operations.update(cloud_relay_ops.relay_operations(self.relay_script, self.relay_endpoint,
                                                           world.stream_versions))
        return operations

    def relay_endpoint(self):
        """(host, port) of the relay served beside this cloud, or None."""
        sim = getattr(self, "sim", None)
        return sim.endpoints.get("relay") if sim is not None else None

    def reset(self):
        with self._lock:
            self._reset_locked()
        self.relay_script.reset()
        self.device_relay_script.reset()

    def reseed(self):
        # A request already running finishes on the world it started with.
        world = cloud_world.World(copy.deepcopy(self._seed), self.device_relay_script.device_answer)
        api, basic = self._api_operations(world), cloud_world.basic_operations(world)
        world.stream_base = self.world.stream_base
        with self._lock:
            self.world, self.api_operations, self.basic_operations = world, api, basic

    def set_fault(self, path, mode):
        with self._lock:
            if mode is None:
                self._faults.pop(path, None)
            else:
                self._faults[path] = mode

    def fault_for(self, path):
        with self._lock:
            return self._faults.get(path)

    def connection_opened(self, listener, handshake_ok, resumed=False):
        with self._lock:
            if not handshake_ok:
                self._handshake_failures += 1
                return 0
            self._handshakes[listener] += 1
            self._resumed += int(resumed)
            self._connections += 1
            self._connection_ids += 1
            return self._connection_ids

    def record(self, entry):
        with self._lock:
            self._seq += 1
            entry["seq"] = self._seq
            self._log.append(entry)
            if len(self._log) > MAX_LOG:
                del self._log[0]

    def set_answer(self, qr_code, path, result):
        with self._lock:
            if result is None:
                self._answers.pop((qr_code, path), None)
            else:
                self._answers[(qr_code, path)] = result

    def set_delay(self, path, ms):
        with self._lock:
            if ms > 0:
                self._delays[path] = ms
            else:
                self._delays.pop(path, None)

    def delay_for(self, path):
        with self._lock:
            return self._delays.get(path, 0)

    def answer_for(self, qr_code, path):
        with self._lock:
            return copy.deepcopy(self._answers.get((qr_code, path)))

    def requests(self, since):
        with self._lock:
            return [entry for entry in self._log if entry["seq"] > since]

    def stats(self):
        with self._lock:
            handshakes = dict(self._handshakes)
            handshakes["total"] = sum(self._handshakes.values())
            return {"handshakes": handshakes, "handshakeFailures": self._handshake_failures,
                    "resumedHandshakes": self._resumed, "connections": self._connections,
                    "requests": self._seq}


def _json_bytes(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


def _canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def _merged(base, extra):
    if isinstance(base, dict) and isinstance(extra, dict):
        merged = dict(base)
        for name, value in extra.items():
            merged[name] = _merged(base.get(name), value)
        return merged
    return extra


def _refuse_constant(name):
    raise ValueError("%s is not JSON" % name)


class _Handler(BaseHTTPRequestHandler):
    """Shared HTTP/1.1 plumbing: body reading and whole-message answers."""

    protocol_version = "HTTP/1.1"
    server_version = "zelsim-cloud"
    sys_version = ""
    timeout = IDLE_SECONDS
    disable_nagle_algorithm = True

    def log_message(self, format, *args):  # the request log replaces it
        pass

    def answer(self, status, value, cut=False):
        """Writes the whole answer; with cut, its head and only half its
        body (the caller then closes the connection)."""
        body = _json_bytes(value)
        lines = ["HTTP/1.1 %d %s" % (status, self.responses.get(status, ("",))[0]),
                 "Content-Type: " + CONTENT_TYPE,
                 "Content-Length: %d" % len(body),
                 "Connection: " + ("close" if self.close_connection else "keep-alive")]
        head = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
        if cut:
            body = body[:len(body) // 2]
        try:
            self.wfile.write(head + body)
        except OSError:
            self.close_connection = True

    def send_error(self, code, message=None, explain=None):
        # The standard handler's answer to an unreadable request line or
        # header block, in the platform's shape; the connection then closes.
        self.close_connection = True
        self.answer(code, {"error_code": ILLEGAL_PARAMETER, "msg": message or "bad request"})

    def read_body(self):
        """The request body as bytes; raises Refusal (and closes the
        connection, whose framing is then lost) when it cannot be read."""
        length = self.headers.get_all("Content-Length") or []
        chunked = self.headers.get("Transfer-Encoding")
        if chunked is not None:
            if length or chunked.strip().lower() != "chunked":
                self.close_connection = True
                raise Refusal(400, ILLEGAL_PARAMETER, "unsupported or ambiguous body framing")
            return self._read_chunked()
        if not length:
            return b""
        if len(set(length)) != 1 or not length[0].strip().isdigit():
            self.close_connection = True
            raise Refusal(400, ILLEGAL_PARAMETER, "bad Content-Length")
        size = int(length[0])
        if size > MAX_BODY:
            self.close_connection = True
            raise Refusal(413, ILLEGAL_PARAMETER, "body too large")
        body = self.rfile.read(size)
        if len(body) != size:
            self.close_connection = True
            raise Refusal(400, ILLEGAL_PARAMETER, "body shorter than its Content-Length")
        return body

    def _read_chunked(self):
        body = bytearray()
        while True:
            line = self.rfile.readline(1024)
            size_text = line.split(b";", 1)[0].strip()
            try:
                size = int(size_text, 16)
            except ValueError:
                size = -1
            if size < 0 or not line.endswith(b"\n") or len(body) + size > MAX_BODY:
                self.close_connection = True
                raise Refusal(400, ILLEGAL_PARAMETER, "bad chunked body")
            if size == 0:
                while True:  # trailer lines up to the blank one
                    trailer = self.rfile.readline(1024)
                    if trailer in (b"\r\n", b"\n", b""):
                        return bytes(body)
            chunk = self.rfile.read(size)
            if len(chunk) != size or self.rfile.readline(4) not in (b"\r\n", b"\n"):
                self.close_connection = True
                raise Refusal(400, ILLEGAL_PARAMETER, "bad chunked body")
            body += chunk


class CloudHandler(_Handler):
    """One HTTPS connection of a cloud endpoint."""

    def __init__(self, request, client_address, server, connection_id=0):
        # Set before the base constructor, which serves the whole connection.
        self.connection_id = connection_id
        super().__init__(request, client_address, server)

    def do_POST(self):
        self.serve()

    do_GET = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = do_POST

    def serve(self):
        cloud = self.server.cloud
        endpoint = self._endpoint(cloud)
        entry = {"endpoint": endpoint, "connection": self.connection_id, "method": self.command,
                 "target": self.path, "headers": [[k, v] for k, v in self.headers.items()],
                 "body": None, "refused": None}
        fault = None
        try:
            body = self.read_body()
            try:
                entry["body"] = body.decode("utf-8")
            except UnicodeDecodeError:
                entry["bodyBase64"] = base64.b64encode(body).decode()
            status, answer = self._decide(cloud, endpoint, body)
            fault = cloud.fault_for(urllib.parse.unquote(self.path.split("?", 1)[0]))
        except Refusal as refusal:
            entry["refused"] = refusal.why
            status, answer = refusal.status, {"error_code": refusal.code, "msg": refusal.why}
        except Exception:  # a fault of the simulator: answer it, keep serving
            traceback.print_exc()
            entry["refused"] = "internal error of the simulator"
            status, answer = 500, {"error_code": INTERNAL_ERROR, "msg": entry["refused"]}
        entry["status"] = status
        entry["answer"] = answer
        if fault is not None:
            entry["fault"] = fault
        cloud.record(entry)
        delay_ms = cloud.delay_for(urllib.parse.unquote(self.path.split("?", 1)[0]))
        if delay_ms:
            time.sleep(delay_ms / 1000.0)
        if fault == "silent":
            self.hold_unanswered()
        elif fault == "cut":
            self.close_connection = True
            self.answer(status, answer, cut=True)
        else:
            self.answer(status, answer)

    def hold_unanswered(self):
        # Reads on until the client gives up, so that only its own time-out
        # can end the exchange; whatever it sends meanwhile stays unanswered.
        self.close_connection = True
        self.connection.settimeout(1.0)
        while not self.server.stopping.is_set():
            try:
                if not self.connection.recv(4096):
                    return
            except socket.timeout:
                continue
            except (OSError, ssl.SSLError):
                return

    def _endpoint(self, cloud):
        host = (self.headers.get("Host") or "").strip().lower()
        if host.startswith("["):
            host = host.split("]", 1)[0] + "]"
        else:
            host = host.split(":", 1)[0]
        endpoint = cloud.routes.get(host, self.server.endpoint)
        if endpoint != SHARED:
            return endpoint
        path = urllib.parse.unquote(self.path.split("?", 1)[0])
        if path.startswith("/biz/"):
            return BASIC
        if path.startswith(cloud_world.PASSTHROUGH_PREFIXES):
            return PRODUCT
        return API

    def _decide(self, cloud, endpoint, body):
        if self.command != "POST":
            raise Refusal(405, NO_SUCH_METHOD, "method is not POST")
        target = self.path
        if not target.startswith("/"):
            raise Refusal(400, ILLEGAL_PARAMETER, "request target is not a path")
        path_only = urllib.parse.unquote(target.split("?", 1)[0])
        scheme1 = endpoint in (BASIC, DEVICE)
        self._check_headers(scheme1)
        if scheme1:
            operations = cloud.basic_operations
            why = cloud.scheme1.check_scheme1(target, self.headers, body)
        else:
            operations = cloud.api_operations
            unsigned_passthrough = (endpoint == PRODUCT and self.headers.get("X-Authorization") is None
                                    and path_only.startswith(cloud_world.PASSTHROUGH_PREFIXES))
            why = None if unsigned_passthrough else cloud.scheme2.check_scheme2(target, self.headers, body)
        if why:
            raise Refusal(401, AUTH_FAILED, why)
        if not body and path_only in cloud_relay_ops.EMPTY_BODY_PATHS:
            value = None
        else:
            value = self._parse_body(body)
        operation = operations.get(path_only)
        if operation is None or (endpoint == PRODUCT and not path_only.startswith(cloud_world.PASSTHROUGH_PREFIXES)):
            raise Refusal(404, NO_SUCH_METHOD, "no such path on " + endpoint)
        try:
            if path_only in cloud_relay_ops.QUERY_PATHS:
                status, answer = operation(value, urllib.parse.parse_qs(urllib.parse.urlsplit(target).query))
            else:
                status, answer = operation(value)
        except cloud_world.BadParameter as error:
            raise Refusal(400, ILLEGAL_PARAMETER, str(error)) from None
        extra = cloud.answer_for(value.get("qrCode"), path_only) if isinstance(value, dict) else None
        if extra is not None and status == 200 and answer.get("error_code") == 0:
            answer = dict(answer, result=_merged(answer.get("result"), extra))
        return status, answer

    def _check_headers(self, scheme1):
        for name in SIGNING_HEADERS:
            if len(self.headers.get_all(name) or []) > 1:
                raise Refusal(400, ILLEGAL_PARAMETER, "header %s given twice" % name)
        if self.headers.get("Content-Type") != CONTENT_TYPE:
            raise Refusal(400, ILLEGAL_PARAMETER, "Content-Type is not " + CONTENT_TYPE)
        if self.headers.get("Connection") != "keep-alive":
            raise Refusal(400, ILLEGAL_PARAMETER, "Connection is not keep-alive")
        if not self.headers.get("User-Agent"):
            raise Refusal(400, ILLEGAL_PARAMETER, "missing User-Agent")
        if not scheme1:
            referer = self.headers.get("Referer") or ""
            host, sep, port = referer[len("https://"):].rpartition(":")
            if not referer.startswith("https://") or not sep or not host or not port.isdigit():
                raise Refusal(400, ILLEGAL_PARAMETER, "Referer is not https://HOST:PORT")

    @staticmethod
    def _parse_body(body):
        if not body:
            raise Refusal(400, BODY_EMPTY, "empty body")
        try:
            text = body.decode("utf-8")
            value = json.loads(text, parse_constant=_refuse_constant)
        except (UnicodeDecodeError, ValueError, RecursionError):
            raise Refusal(400, BODY_NOT_JSON, "body is not UTF-8 JSON") from None
        if _canonical(value) != body:
            raise Refusal(400, ILLEGAL_PARAMETER, "body is not compact JSON with sorted members")
        return value


class TlsServer(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 256

    def __init__(self, port, cloud, context, endpoint, stopping):
        self.cloud = cloud
        self.context = context
        self.endpoint = endpoint
        self.stopping = stopping
        super().__init__((LOOPBACK, port), CloudHandler)

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, so a client
        # that stalls it holds up nobody else.
        request.settimeout(HANDSHAKE_SECONDS)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            self.cloud.connection_opened(self.endpoint, False)
            return
        try:
            connection_id = self.cloud.connection_opened(self.endpoint, True, tls.session_reused)
            CloudHandler(tls, client_address, self, connection_id)
        except OSError:
            pass
        finally:
            try:
                tls.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            tls.close()


class ControlHandler(_Handler):
    """The tests' window on the cloud; plain HTTP on loopback."""

    def do_GET(self):
        cloud = self.server.cloud
        try:
            self.read_body()
        except Refusal as refusal:
            self.answer(refusal.status, {"error_code": refusal.code, "msg": refusal.why})
            return
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        if self.command == "GET" and url.path == "/__sim/requests":
            try:
                since = int(query.get("since", ["0"])[0])
            except ValueError:
                self.answer(400, {"error_code": ILLEGAL_PARAMETER, "msg": "since is not a number"})
                return
            self.answer(200, {"requests": cloud.requests(since)})
        elif self.command == "GET" and url.path == "/__sim/stats":
            self.answer(200, cloud.stats())
        elif self.command == "GET" and url.path == "/__sim/world":
            self.answer(200, cloud.world.snapshot())
        elif self.command == "POST" and url.path == "/__sim/answer":
            qr_code = query.get("qrCode", [""])[0]
            path = query.get("path", [""])[0]
            text = query.get("result", [None])[0]
            try:
                result = None if text is None else json.loads(text)
            except ValueError:
                self.answer(400, {"error_code": ILLEGAL_PARAMETER, "msg": "result is not JSON"})
                return
            cloud.set_answer(qr_code, path, result)
            self.answer(200, {"error_code": 0})
        elif self.command == "POST" and url.path == "/__sim/fault":
            path = query.get("path", [""])[0]
            mode = query.get("mode", [None])[0]
            if not path.startswith("/") or mode not in (None, "silent", "cut"):
                self.answer(400, {"error_code": ILLEGAL_PARAMETER, "msg": "want path=/... and mode silent or cut"})
                return
            cloud.set_fault(path, mode)
            self.answer(200, {"error_code": 0})
        elif self.command == "POST" and url.path == "/__sim/delay":
            try:
                ms = int(query.get("ms", ["0"])[0])
            except ValueError:
                self.answer(400, {"error_code": ILLEGAL_PARAMETER, "msg": "ms is not a number"})
                return
            cloud.set_delay(query.get("path", [""])[0], ms)
            self.answer(200, {"error_code": 0})
        elif self.command == "POST" and url.path == "/__sim/relay":
            try:
                answers = cloud_relay_ops.parse_answers(query.get("answers", [None])[0])
            except ValueError:
                answers = False
            if "command" in query:
                script, key = cloud.device_relay_script, query["command"][0]
            else:
                script, key = cloud.relay_script, query.get("path", [""])[0]
            if answers is False or not script.append(key, answers):
                self.answer(400, {"error_code": ILLEGAL_PARAMETER,
                                  "msg": "want a relay path or device relay command, and answers as a JSON array "
                                         "of objects"})
                return
            self.answer(200, {"error_code": 0})
        elif self.command == "POST" and url.path == "/__sim/reset":
            cloud.reset()
            if query.get("world", ["0"])[0] == "1":
                cloud.reseed()
            self.answer(200, {"error_code": 0})
        else:
            self.answer(404, {"error_code": NO_SUCH_METHOD, "msg": "no such control path"})

    do_POST = do_GET


class ControlServer(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, cloud):
        self.cloud = cloud
        super().__init__((LOOPBACK, port), ControlHandler)


def start(sim, argv=()):
    options = _options(argv)
    cloud = Cloud(options)
    cloud.sim = sim
    context = cloud_tls.server_context(options.ca_dir)
    servers = [
        (API, TlsServer(options.api_port, cloud, context, API, sim.stopping)),
        (PRODUCT, TlsServer(options.product_port, cloud, context, PRODUCT, sim.stopping)),
        (BASIC, TlsServer(options.basic_port, cloud, context, BASIC, sim.stopping)),
        (CONTROL, ControlServer(options.control_port, cloud)),
    ]
    if options.shared_port:
        servers.append((SHARED, TlsServer(options.shared_port, cloud, context, SHARED, sim.stopping)))
    for name, server in servers:
        sim.spawn(server.serve_forever, name=name)
        port = server.server_address[1]
        sim.announce(name, LOOPBACK, port)
        if name == BASIC:
            sim.announce(DEVICE, LOOPBACK, port)
        if name == API:
            # The name the cloud's certificate carries.
            cloud.world.stream_base = "https://localhost:%d" % port
    return cloud
