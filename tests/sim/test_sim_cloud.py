"""Tests of the simulated cloud itself (zelsim.py cloud).

The requests are signed here by a small signer of this file's own, written
from the wire description of the two schemes and sharing no code with the
service, so that a fault on either side shows up as a refusal.

Run: cd tests/sim && /usr/bin/python3 -m unittest -v test_sim_cloud
The CA comes from ZELSIM_CA_DIR (CTest sets the build's); without it the
test makes a CA of its own.
"""

import base64
import datetime
import hashlib
import hmac
import http.client
import json
import os
import secrets
import select
import socket
import ssl
import string
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
API_AK, API_SK = "test-api-ak", "test-api-sk-7f3a"
BASIC_AK, BASIC_SK = "0f9e8d7c-6b5a-4938-2716-05f4e3d2c1b0", "11112222-3333-4444-5555-666677778888"
REGIONS = "/wexa/open/resource/v1/getPagedRootRegions"
ENCRYPT = "/vms/deviceManager/v1/passthroughGetMediaEncrypt"
ALPHABET = string.ascii_letters + string.digits


# -- the test's own signer ---------------------------------------------------

def hmac256(key, message):
    return hmac.new(key, message.encode(), hashlib.sha256).digest()


def sign_scheme2(path, body, ak=API_AK, sk=API_SK, timestamp=None, nonce=None, terminal="term-1"):
    timestamp = timestamp or str(int(time.time()))
    nonce = nonce or "".join(secrets.choice(ALPHABET) for _ in range(32))
    path_only = path.partition("?")[0]
    to_sign = "HmacSHA256\n%s\nPOST %s veltrix_request\n%s" % (
        timestamp, path_only, hashlib.sha256(body).hexdigest())
    key = hmac256(hmac256(hmac256(sk.encode(), timestamp), path_only), "veltrix")
    signature = hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()
    return "Timestamp=%s,Nonce=%s,AccessKey=%s,Signature=%s,TerminalId=%s" % (
        timestamp, nonce, ak, signature, terminal)


def sign_scheme1(target, extra, body, ak=BASIC_AK, sk=BASIC_SK):
    timestamp = str(int(time.time()))
    nonce = str(secrets.randbelow(10 ** 16))
    digest = base64.b64encode(hashlib.md5(body).digest()).decode()
    path = target[1:] if target.startswith("/") else target
    canonical = "%s\n%s\n%s\n%s\n%s" % (path, extra, digest, timestamp, nonce)
    signature = hmac.new(sk.encode(), canonical.encode(), hashlib.sha1).hexdigest()
    return "Timestamp=%s,Nonce=%s,AccessKey=%s,Signature=%s" % (timestamp, nonce, ak, signature)


def body_of(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":")).encode()


# -- fixture -------------------------------------------------------------------

def make_ca(folder):
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID
    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "cloud test CA")])
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=2))
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .sign(key, hashes.SHA256()))
    with open(os.path.join(folder, "ca.pem"), "wb") as handle:
        handle.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(os.path.join(folder, "ca.key"), "wb") as handle:
        handle.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                       serialization.NoEncryption()))


class Sim:
    """One simulator process with the test's own key pairs."""

    def __init__(self, ca_dir):
        env = dict(os.environ, ZELSIM_CA_DIR=ca_dir, ZELSIM_ACCESS_KEY=API_AK, ZELSIM_SECRET_KEY=API_SK,
                   ZELSIM_BASIC_ACCESS_KEY=BASIC_AK, ZELSIM_BASIC_SECRET_KEY=BASIC_SK)
        for name in ("ZELSIM_WORLD", "ZELSIM_CLOUD_ROUTES", "ZELSIM_MAX_SKEW_SECONDS"):
            env.pop(name, None)
        # Unbuffered, so select() sees every line the child printed.
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "zelsim.py"), "cloud"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, bufsize=0)
        self.ports = {}
        deadline = time.monotonic() + 20
        while True:
            ready, _, _ = select.select([self.proc.stdout], [], [], max(0.0, deadline - time.monotonic()))
            line = self.proc.stdout.readline().decode() if ready else ""
            if not line:
                self.stop()
                raise RuntimeError("the simulator did not say ready")
            fields = line.split()
            if fields == ["ready"]:
                return
            self.ports[fields[0]] = int(fields[2])

    def stop(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()


class CloudTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        ca_dir = os.environ.get("ZELSIM_CA_DIR")
        if not ca_dir:
            ca_dir = cls.tmp.name
            make_ca(ca_dir)
        cls.ca_file = os.path.join(ca_dir, "ca.pem")
        try:
            cls.sim = Sim(ca_dir)
        except Exception:
            cls.tmp.cleanup()
            raise
        cls.ports = cls.sim.ports

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()
        cls.tmp.cleanup()

    def setUp(self):
        self.control("POST", "/__sim/reset")

    # -- helpers ---------------------------------------------------------------

    def tls_context(self):
        context = ssl.create_default_context(cafile=self.ca_file)
        return context

    def connect(self, endpoint="cloud-api", host="localhost"):
        return http.client.HTTPSConnection(host, self.ports[endpoint], context=self.tls_context(), timeout=10)

    def control(self, method, path):
        connection = http.client.HTTPConnection("127.0.0.1", self.ports["cloud-control"], timeout=10)
        try:
            connection.request(method, path)
            response = connection.getresponse()
            return json.loads(response.read())
        finally:
            connection.close()

    @staticmethod
    def api_headers(path, body, **overrides):
        headers = {"User-Agent": "VELTRIX APP", "Content-Type": "application/json; charset=UTF-8",
                   "Connection": "keep-alive", "Referer": "https://api.zelsim.test:443",
                   "X-Authorization": sign_scheme2(path, body)}
        headers.update(overrides)
        return {k: v for k, v in headers.items() if v is not None}

    def post(self, path, body, headers, endpoint="cloud-api", connection=None, method="POST"):
        own = connection is None
        connection = connection or self.connect(endpoint)
        try:
            connection.request(method, path, body=body, headers=headers)
            response = connection.getresponse()
            return response.status, json.loads(response.read()), response
        finally:
            if own:
                connection.close()

    def post_api(self, path, value, **overrides):
        body = body_of(value)
        return self.post(path, body, self.api_headers(path, body, **overrides))



class SimCloudTest(CloudTestCase):
    """Against the seed world, which these tests do not change."""

    def test_signed_region_pages_follow_the_world(self):
        cases = [
            ({"limit": 20, "needDevNum": 1, "start": 0}, ["simregion0001", "simregion0002"], True),
            ({"limit": 1, "needDevNum": 1, "start": 1}, ["simregion0002"], True),
            ({"limit": 5, "needDevNum": 0, "start": 0}, ["simregion0001", "simregion0002"], False),
            ({"limit": 5, "needDevNum": 1, "start": 7}, [], True),
        ]
        for request, ids, counts in cases:
            with self.subTest(request=request):
                status, answer, _ = self.post_api(REGIONS, request)
                self.assertEqual(status, 200, answer)
                self.assertEqual(answer["error_code"], 0)
                self.assertEqual(answer["result"]["total"], 2)
                page = answer["result"]["list"]
                self.assertEqual([r["regionId"] for r in page], ids)
                for region in page:
                    self.assertEqual(region["parentId"], "")
                    self.assertEqual("totalDevNum" in region and "devNumMap" in region, counts)
                if ids[-1:] == ["simregion0002"]:
                    self.assertEqual(page[-1]["hasChildren"], 1)

    def test_badly_signed_or_formed_requests_get_the_error_body(self):
        good = body_of({"limit": 20, "needDevNum": 1, "start": 0})
        spaced = b'{"limit": 20, "needDevNum": 1, "start": 0}'
        ms = str(int(time.time() * 1000))
        cases = [
            ("wrong secret key", good, {"X-Authorization": sign_scheme2(REGIONS, good, sk="other")}, 401, -20001),
            ("wrong access key", good, {"X-Authorization": sign_scheme2(REGIONS, good, ak="other")}, 401, -20001),
            ("short nonce", good, {"X-Authorization": sign_scheme2(REGIONS, good, nonce="a" * 31)}, 401, -20001),
            ("nonce outside alphabet", good,
             {"X-Authorization": sign_scheme2(REGIONS, good, nonce="-" + "a" * 31)}, 401, -20001),
            ("milliseconds timestamp", good, {"X-Authorization": sign_scheme2(REGIONS, good, timestamp=ms)},
             401, -20001),
            ("changed body", body_of({"limit": 21, "needDevNum": 1, "start": 0}),
             {"X-Authorization": sign_scheme2(REGIONS, good)}, 401, -20001),
            ("signed for another path", good,
             {"X-Authorization": sign_scheme2("/wexa/open/resource/v1/addRegion", good)}, 401, -20001),
            ("missing X-Authorization", good, {"X-Authorization": None}, 401, -20001),
            ("empty X-Authorization", good, {"X-Authorization": ""}, 401, -20001),
            ("missing Content-Type", good, {"Content-Type": None}, 400, -20107),
            ("missing Referer", good, {"Referer": None}, 400, -20107),
            ("Connection close", good, {"Connection": "close"}, 400, -20107),
            ("body not canonical", spaced, {"X-Authorization": sign_scheme2(REGIONS, spaced)}, 400, -20107),
            ("body not JSON", b"{nope", {"X-Authorization": sign_scheme2(REGIONS, b"{nope")}, 400, -10100),
            ("missing member", b"{}", {"X-Authorization": sign_scheme2(REGIONS, b"{}")}, 400, -20107),
        ]
        for why, body, overrides, status, code in cases:
            with self.subTest(why):
                got_status, answer, _ = self.post(REGIONS, body, self.api_headers(REGIONS, good, **overrides))
                self.assertEqual((got_status, answer.get("error_code")), (status, code), answer)
                self.assertNotIn("result", answer)
        # Each refusal is in the log with its reason; nothing was answered 200.
        log = self.control("GET", "/__sim/requests")["requests"]
        self.assertEqual(len(log), len(cases))
        self.assertTrue(all(entry["refused"] and entry["status"] != 200 for entry in log))
        path = "/wexa/open/resource/v1/noSuchThing"
        status, answer, _ = self.post(path, good, self.api_headers(path, good))
        self.assertEqual((status, answer["error_code"]), (404, -20103))

    def test_query_is_not_signed_and_nonces_are_spent(self):
        body = body_of({"limit": 20, "needDevNum": 1, "start": 0})
        target = REGIONS + "?accessToken=abc"
        headers = self.api_headers(REGIONS, body)
        status, answer, _ = self.post(target, body, headers)
        self.assertEqual((status, answer["error_code"]), (200, 0), answer)
        status, answer, _ = self.post(target, body, headers)
        self.assertEqual((status, answer["msg"]), (401, "nonce used before"))

    def test_scheme1_verifies_over_query_and_extra_info(self):
        target = "/biz/v1/getDeviceConfig?token=tok1&appType=app"
        extra = "Account-Token=tok1,Term-Id=term-9"
        body = body_of({"deviceId": "simdev0001", "moduleSectionInfo": "{\"image\":{}}"})

        def headers(**overrides):
            values = {"User-Agent": "VELTRIX_APP", "Content-Type": "application/json; charset=UTF-8",
                      "Connection": "keep-alive", "X-ExtraInfo": extra,
                      "X-Authorization": sign_scheme1(target, extra, body)}
            values.update(overrides)
            return {k: v for k, v in values.items() if v is not None}

        status, answer, _ = self.post(target, body, headers(), endpoint="cloud-basic")
        self.assertEqual((status, answer["error_code"]), (200, 0), answer)
        self.assertEqual(answer["result"]["config"], {"image": {"flip": 0}})
        refused = [
            ("wrong secret", target, headers(**{"X-Authorization": sign_scheme1(target, extra, body, sk="x")})),
            ("changed X-ExtraInfo", target, headers(**{"X-ExtraInfo": "Term-Id=term-9"})),
            ("changed query", target + "&ospf=1", headers()),
            ("scheme 2 on the basic cloud", target, headers(**{"X-Authorization": sign_scheme2(target, body)})),
            ("missing X-ExtraInfo", target, headers(**{"X-ExtraInfo": None})),
        ]
        for why, sent_target, sent_headers in refused:
            with self.subTest(why):
                status, answer, _ = self.post(sent_target, body, sent_headers, endpoint="cloud-basic")
                self.assertEqual((status, answer["error_code"]), (401, -20001), answer)

    def test_product_cloud_takes_the_unsigned_passthrough(self):
        path = "/wexa/devConfig/v1/passthrough"
        body = body_of({"devId": "simdev0001", "param": {"method": "get", "x": [1]}, "timeout": "5000"})
        headers = self.api_headers(path, body, **{"X-Authorization": None})
        status, answer, _ = self.post(path, body, headers, endpoint="cloud-product")
        self.assertEqual((status, answer["error_code"]), (200, 0), answer)
        self.assertEqual(answer["result"]["responseData"],
                         {"error_code": 0, "request": {"method": "get", "x": [1]}})
        cases = [
            ("unsigned on the cloud API", path, body, "cloud-api", 401, -20001),
            ("unsigned non-passthrough path", REGIONS, body_of({"limit": 1, "needDevNum": 0, "start": 0}),
             "cloud-product", 401, -20001),
            ("offline device", path, body_of({"devId": "simdev0002", "param": {}}), "cloud-product", 200, -20571),
            ("unknown device", path, body_of({"devId": "nope", "param": {}}), "cloud-product", 200, -20501),
            ("path without a device body", ENCRYPT, body_of({"deviceIndex": "simdev0001", "timeout": "9"}),
             "cloud-product", 200, 0),
            ("device body where the path takes none", ENCRYPT,
             body_of({"deviceIndex": "simdev0001", "param": {}}), "cloud-product", 400, -20107),
            ("devId where the path takes deviceIndex", ENCRYPT, body_of({"devId": "simdev0001"}),
             "cloud-product", 400, -20107),
            ("timeout as a number", path, body_of({"devId": "simdev0001", "param": {}, "timeout": 5}),
             "cloud-product", 400, -20107),
        ]
        for why, sent_path, sent_body, endpoint, want_status, code in cases:
            with self.subTest(why):
                headers = self.api_headers(sent_path, sent_body, **{"X-Authorization": None})
                status, answer, _ = self.post(sent_path, sent_body, headers, endpoint=endpoint)
                self.assertEqual((status, answer["error_code"]), (want_status, code), answer)

    def test_keep_alive_costs_one_handshake(self):
        # Counted from here. A connection an earlier test dropped right after
        # its handshake may still be recorded late, so the handshake count
        # is checked only as a delta, and reuse is proven by the request
        # log: all twenty requests came over one connection.
        before = self.control("GET", "/__sim/stats")
        connection = self.connect()
        try:
            for _ in range(20):
                body = body_of({"limit": 1, "needDevNum": 0, "start": 0})
                status, answer, response = self.post(REGIONS, body, self.api_headers(REGIONS, body),
                                                     connection=connection)
                self.assertEqual((status, answer["error_code"]), (200, 0))
                self.assertEqual(response.getheader("Connection"), "keep-alive")
        finally:
            connection.close()
        stats = self.control("GET", "/__sim/stats")
        self.assertIn(stats["handshakes"]["cloud-api"] - before["handshakes"]["cloud-api"], (1, 2))
        self.assertEqual(stats["requests"] - before["requests"], 20)
        self.assertEqual(len({e["connection"] for e in self.control("GET", "/__sim/requests")["requests"]}), 1)
        self.post_api(REGIONS, {"limit": 1, "needDevNum": 0, "start": 0})
        self.assertIn(self.control("GET", "/__sim/stats")["handshakes"]["total"] - before["handshakes"]["total"], (2, 3))

    def test_request_log_shows_what_was_sent(self):
        body = body_of({"limit": 3, "needDevNum": 1, "start": 0})
        headers = self.api_headers(REGIONS, body, **{"X-Trace": "t-42"})
        self.post(REGIONS, body, headers)
        entries = self.control("GET", "/__sim/requests")["requests"]
        self.assertEqual(len(entries), 1)
        entry = entries[0]
        self.assertEqual((entry["method"], entry["target"], entry["endpoint"]), ("POST", REGIONS, "cloud-api"))
        self.assertEqual(entry["body"], body.decode())
        sent = dict(entry["headers"])
        for name, value in headers.items():
            self.assertEqual(sent[name], value)
        self.assertIsNone(entry["refused"])
        self.assertEqual(entry["answer"]["result"]["total"], 2)
        self.assertEqual(self.control("GET", "/__sim/requests?since=%d" % entry["seq"])["requests"], [])

    def test_certificate_covers_the_endpoint_names(self):
        for name in ("localhost", "api.zelsim.test", "127.0.0.1"):
            with self.subTest(name):
                with socket.create_connection(("127.0.0.1", self.ports["cloud-api"]), timeout=10) as raw:
                    with self.tls_context().wrap_socket(raw, server_hostname=name) as tls:
                        self.assertIn(tls.version(), ("TLSv1.2", "TLSv1.3"))

    def test_broken_wire_input_gets_an_answer_and_the_service_goes_on(self):
        port = self.ports["cloud-api"]
        # Plain bytes on the TLS port: a failed handshake, counted.
        with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
            raw.sendall(b"POST / HTTP/1.1\r\n\r\n")
            try:
                raw.recv(100)
            except ConnectionResetError:
                pass
        cases = [
            b"NOT HTTP AT ALL\r\n\r\n",
            b"POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: abc\r\n\r\n",
            b"POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
            b"POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        ]
        for wire in cases:
            with self.subTest(wire=wire):
                with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
                    with self.tls_context().wrap_socket(raw, server_hostname="localhost") as tls:
                        tls.sendall(wire)
                        answer = b""
                        while True:
                            chunk = tls.recv(4096)
                            if not chunk:
                                break
                            answer += chunk
                self.assertRegex(answer, rb"^HTTP/1\.[01] 4\d\d ")
                self.assertIn(b"Connection: close", answer)
                self.assertIn(b'"error_code":', answer)
        self.assertEqual(self.control("GET", "/__sim/stats")["handshakeFailures"], 1)
        # A chunked, correctly signed request still verifies afterwards.
        body = body_of({"limit": 1, "needDevNum": 0, "start": 0})
        connection = self.connect()
        try:
            connection.request("POST", REGIONS, body=iter([body[:5], body[5:]]),
                               headers=self.api_headers(REGIONS, body), encode_chunked=True)
            response = connection.getresponse()
            answer = json.loads(response.read())
        finally:
            connection.close()
        self.assertEqual((response.status, answer["error_code"]), (200, 0), answer)


    def test_relay_paths_give_a_stand_in_after_the_delay_set(self):
        path = "/wexa/relayPreview/v1/getPreviewUrl"
        status, answer, _ = self.post_api(path, {"deviceId": "d1"})
        self.assertEqual((status, answer), (200, {"error_code": 0, "result": {"standIn": True}}))
        self.control("POST", "/__sim/delay?path=" + path + "&ms=300")
        started = time.monotonic()
        status, _, _ = self.post_api(path, {"deviceId": "d1"})
        self.assertEqual(status, 200)
        self.assertGreaterEqual(time.monotonic() - started, 0.3)
        self.control("POST", "/__sim/reset")
        started = time.monotonic()
        self.post_api("/wexa/relayPlayback/v1/getDownloadUrl", {})
        self.post_api(path, {})
        self.assertLess(time.monotonic() - started, 0.3)


    def test_relay_paths_answer_their_script_in_order_then_the_stand_in(self):
        path = "/wexa/relayPreview/v1/getPreviewUrl"
        preparing = {"error_code": -80703, "result": {"sessionId": "s1"}}
        ready = {"error_code": 0, "result": {"cookie": "c", "url": "https://relay.zelsim.test:1/relayservice"}}
        query = urllib.parse.urlencode({"path": path, "answers": json.dumps([preparing, ready])})
        self.assertEqual(self.control("POST", "/__sim/relay?" + query), {"error_code": 0})
        self.assertEqual(self.post_api(path, {"deviceId": "d1"})[:2], (200, preparing))
        self.assertEqual(self.post_api(path, {"deviceId": "d1"})[:2], (200, ready))
        self.assertEqual(self.post_api(path, {"deviceId": "d1"})[:2],
                         (200, {"error_code": 0, "result": {"standIn": True}}))
        # A reset forgets what was queued.
        self.control("POST", "/__sim/relay?" + query)
        self.control("POST", "/__sim/reset")
        self.assertEqual(self.post_api(path, {})[1]["result"], {"standIn": True})

    def test_relay_scripts_refuse_other_paths_and_bad_answers(self):
        for query in ({"path": "/wexa/open/resource/v1/addRegion", "answers": "[{}]"},
                      {"path": "/wexa/relay/v1/getUrlAgain", "answers": "{}"},
                      {"path": "/wexa/relay/v1/getUrlAgain", "answers": "[1]"},
                      {"path": "/wexa/relay/v1/getUrlAgain", "answers": "[{"},
                      # The device's commands, likewise.
                      {"command": "getRelayServerKey", "answers": "[{}]"},
                      {"command": "", "answers": "[{}]"},
                      {"command": "/wexa/relay/v1/getUrlAgain", "answers": "[{}]"},
                      {"command": "requestRelay", "answers": "[1]"},
                      {"command": "isRelayPrepared", "answers": "[{"}):
            with self.subTest(query=query):
                answer = self.control("POST", "/__sim/relay?" + urllib.parse.urlencode(query))
                self.assertEqual(answer["error_code"], -20107)

    def test_the_vms_relay_request_is_taken_with_an_empty_body(self):
        path = "/vms/open/webServer/v1/requestRelayUrl"
        status, answer, _ = self.post(path, b"", self.api_headers(path, b""))
        self.assertEqual((status, answer["error_code"]), (200, 0), answer)
        # Other paths still refuse one.
        other = "/wexa/relay/v1/getUrlAgain"
        status, answer, _ = self.post(other, b"", self.api_headers(other, b""))
        self.assertEqual((status, answer["error_code"]), (400, -10101))

    def device_passthrough(self, device_id, request):
        path = "/wexa/devConfig/v1/passthrough"
        body = body_of({"devId": device_id, "param": request})
        status, answer, _ = self.post(path, body, self.api_headers(path, body, **{"X-Authorization": None}),
                                      endpoint="cloud-product")
        self.assertEqual(status, 200, answer)
        return answer

    def test_the_device_answers_its_relay_commands_from_their_script(self):
        request = {"method": "do", "relay": {"request_relay": {"token": "t"}}}
        poll = {"method": "do", "relay": {"is_relay_prepared": {"sid": "s1"}}}
        preparing = {"error_code": 0, "result": {"sid": "s1", "is_prepared": 0}}
        ready = {"error_code": 0, "result": {"sid": "s1", "is_prepared": 1, "elb_cookie": "k"}}
        scripts = (("request_relay", [preparing]), ("is_relay_prepared", [{"error_code": -80703}, ready]))
        for command, answers in scripts:
            query = urllib.parse.urlencode({"command": command, "answers": json.dumps(answers)})
            self.assertEqual(self.control("POST", "/__sim/relay?" + query), {"error_code": 0})
        # An offline device answers nothing and takes no scripted answer.
        self.assertEqual(self.device_passthrough("simdev0002", request)["error_code"], -20571)
        # Each command takes its own queue in order; any other request, and
        # a command whose queue ran out, get the acknowledgement.
        echo = {"method": "get", "relay": {"request_relay": {}}}
        steps = [(echo, {"error_code": 0, "request": echo}), (poll, {"error_code": -80703}), (request, preparing),
                 (poll, ready), (poll, {"error_code": 0, "request": poll})]
        for sent, device_answer in steps:
            with self.subTest(sent=sent):
                answer = self.device_passthrough("simdev0001", sent)
                self.assertEqual(answer, {"error_code": 0, "result": {"responseData": device_answer}})
        # A reset forgets what was queued.
        self.control("POST", "/__sim/relay?" + urllib.parse.urlencode({"command": "requestRelay",
                                                                          "answers": json.dumps([ready])}))
        self.control("POST", "/__sim/reset")
        legacy = {"method": "do", "relay": {"requestRelay": {}}}
        self.assertEqual(self.device_passthrough("simdev0001", legacy)["result"]["responseData"]["request"], legacy)


class WorldChangeTest(CloudTestCase):
    """Requests that change the world, on a simulator of their own."""

    def test_region_added_is_listed(self):
        status, answer, _ = self.post_api("/wexa/open/resource/v1/addRegion",
                                          {"parentId": "simregion0002", "regionName": "Dock 2"})
        self.assertEqual((status, answer["error_code"]), (200, 0), answer)
        self.assertEqual(answer["result"]["regionLevel"], 2)
        status, answer, _ = self.post_api("/wexa/open/resource/v1/addRegion", {"parentId": "", "order": 9,
                                                                               "regionName": "Yard"})
        self.assertEqual((status, answer["error_code"]), (200, 0), answer)
        new_id = answer["result"]["regionId"]
        _, answer, _ = self.post_api(REGIONS, {"limit": 20, "needDevNum": 0, "start": 0})
        self.assertEqual(answer["result"]["total"], 3)
        self.assertEqual(answer["result"]["list"][-1]["regionId"], new_id)
        self.assertEqual(answer["result"]["list"][-1]["regionName"], "Yard")

    def test_desired_config_is_read_back(self):
        extra = "Term-Id="

        def send(target, value):
            body = body_of(value)
            headers = {"User-Agent": "VELTRIX_APP", "Content-Type": "application/json; charset=UTF-8",
                       "Connection": "keep-alive", "X-ExtraInfo": extra,
                       "X-Authorization": sign_scheme1(target, extra, body)}
            status, answer, _ = self.post(target, body, headers, endpoint="cloud-device")
            self.assertEqual((status, answer["error_code"]), (200, 0), answer)
            return answer["result"]

        send("/biz/v1/setDeviceDesiredConfig", {"config": "{\"osd\":{\"on\":1}}", "deviceId": "simdev0001"})
        config = send("/biz/v1/getDeviceConfig", {"deviceId": "simdev0001", "moduleSectionInfo": "{}"})["config"]
        self.assertEqual(config, {"image": {"flip": 0}, "osd": {"on": 1}})

    def test_reset_with_world_puts_the_seed_back(self):
        status, answer, _ = self.post_api("/wexa/open/resource/v1/deleteAllRegion", None)
        self.assertEqual((status, answer["error_code"]), (200, 0), answer)
        _, answer, _ = self.post_api(REGIONS, {"limit": 20, "needDevNum": 0, "start": 0})
        self.assertEqual(answer["result"]["total"], 0)
        self.control("POST", "/__sim/reset")  # the log only
        _, answer, _ = self.post_api(REGIONS, {"limit": 20, "needDevNum": 0, "start": 0})
        self.assertEqual(answer["result"]["total"], 0)
        self.control("POST", "/__sim/reset?world=1")
        _, answer, _ = self.post_api(REGIONS, {"limit": 20, "needDevNum": 0, "start": 0})
        self.assertEqual([r["regionId"] for r in answer["result"]["list"]], ["simregion0001", "simregion0002"])


class FaultTest(CloudTestCase):
    """Answers that never come or break off, for one path at a time."""

    ROOTS = {"limit": 20, "needDevNum": 0, "start": 0}

    def tearDown(self):
        self.control("POST", "/__sim/fault?path=" + REGIONS)

    def raw_exchange(self, value, wait):
        """Everything the endpoint writes for one signed request within wait
        seconds, and whether it closed the connection in that time."""
        body = body_of(value)
        head = ["POST %s HTTP/1.1" % REGIONS, "Host: localhost", "Content-Length: %d" % len(body)]
        head += ["%s: %s" % item for item in self.api_headers(REGIONS, body).items()]
        raw = socket.create_connection(("127.0.0.1", self.ports["cloud-api"]), timeout=wait)
        with self.tls_context().wrap_socket(raw, server_hostname="localhost") as tls:
            tls.sendall(("\r\n".join(head) + "\r\n\r\n").encode() + body)
            received = b""
            try:
                while True:
                    chunk = tls.recv(65536)
                    if not chunk:
                        return received, True
                    received += chunk
            except socket.timeout:
                return received, False

    def test_each_mode_breaks_only_its_path_until_removed(self):
        for mode in ("silent", "cut"):
            with self.subTest(mode=mode):
                self.assertEqual(self.control("POST", "/__sim/fault?path=%s&mode=%s" % (REGIONS, mode)),
                                 {"error_code": 0})
                received, closed = self.raw_exchange(self.ROOTS, wait=1.5)
                if mode == "silent":
                    self.assertEqual((received, closed), (b"", False))
                else:
                    self.assertTrue(closed)
                    head, _, body = received.partition(b"\r\n\r\n")
                    self.assertRegex(head, rb"^HTTP/1\.1 200 ")
                    length = int(head.split(b"Content-Length: ")[1].split(b"\r\n")[0])
                    self.assertEqual(len(body), length // 2)
                    self.assertGreater(length, len(body))
                entry = self.control("GET", "/__sim/requests")["requests"][-1]
                self.assertEqual((entry["fault"], entry["refused"], entry["status"]), (mode, None, 200))
                # Another path is served as ever.
                status, answer, _ = self.post_api("/wexa/open/resource/v1/getRegionAncestor",
                                                  {"regionId": "simregion0003"})
                self.assertEqual((status, answer["error_code"]), (200, 0), answer)
                self.control("POST", "/__sim/fault?path=" + REGIONS)
                status, answer, _ = self.post_api(REGIONS, self.ROOTS)
                self.assertEqual((status, answer["result"]["total"]), (200, 2), answer)

    def test_a_request_that_fails_its_checks_is_refused_whatever_the_fault(self):
        self.control("POST", "/__sim/fault?path=%s&mode=silent" % REGIONS)
        body = body_of(self.ROOTS)
        status, answer, _ = self.post(REGIONS, body, self.api_headers(REGIONS, body, **{"X-Authorization": None}))
        self.assertEqual((status, answer["error_code"]), (401, -20001))

    def test_bad_fault_requests_are_refused(self):
        for query in ("path=%s&mode=slow" % REGIONS, "path=nopath&mode=cut", "mode=cut"):
            with self.subTest(query=query):
                self.assertEqual(self.control("POST", "/__sim/fault?" + query)["error_code"], -20107)


if __name__ == "__main__":
    unittest.main()
