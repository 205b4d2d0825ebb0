"""The LAN device's HTTP stream front, over a socket pair: nothing is
served before an accepted Digest answer, a wrong one is refused on the kept
connection, and what the device reports never carries the answer."""

import socket
import threading
import unittest

import lan_session
import sim_device
import stream_device

SCRAMBLE = (b"k3y-of-the-test", 0x5C, bytes(33 + (i * 37) % 94 for i in range(255)))
PATH = "/stream/video/h264?resolution=hd&channel=1"


class Sim:
    def __init__(self):
        self.lines = []

    def say(self, line):
        self.lines.append(line)


def answer(password, method="GET", uri="/stream/video/h264"):
    """An Authorization value in the order and form LAN clients write it."""
    own = sim_device._challenge_fields(sim_device.CHALLENGES["plain"])
    cnonce = "a1b2c3d4e5f6g7h8"
    secret = sim_device.scramble(password, *SCRAMBLE)
    ha1 = sim_device._md5_hex(b"admin:" + own["realm"].encode() + b":" + secret)
    ha2 = sim_device._md5_hex(("%s:%s" % (method, uri)).encode())
    response = sim_device._md5_hex(("%s:%s:00000001:%s:auth:%s" % (ha1, own["nonce"], cnonce, ha2)).encode())
    return ("Digest username=admin, realm=%s, nonce=%s, uri=%s, response=%s, opaque=%s, qop=auth, "
            "nc=00000001, cnonce=%s" % (own["realm"], own["nonce"], uri, response, own["opaque"], cnonce))


class HttpFrontTest(unittest.TestCase):
    def test_only_an_accepted_answer_gets_the_stream(self):
        client, device = socket.socketpair()
        client.settimeout(5)
        sim = Sim()
        digest = sim_device.DigestDevice(sim, "admin", "pw", SCRAMBLE)
        server = threading.Thread(target=lan_session.serve_http, args=(device, sim, digest, "/dev/null"),
                                  daemon=True)
        server.start()
        reader = client.makefile("rb")
        cases = [  # (Authorization value or None, status, verdict)
            (None, "HTTP/1.1 401 Unauthorized", "challenge"),
            (answer(b"not-pw"), "HTTP/1.1 401 Unauthorized", "wrong response"),
            (answer(b"pw", method="POST"), "HTTP/1.1 401 Unauthorized", "wrong response"),
            (answer(b"pw"), "HTTP/1.1 200 OK", "accepted"),
        ]
        for authorization, status, verdict in cases:
            with self.subTest(verdict=verdict, authorization=authorization):
                extra = "Authorization: %s\r\n" % authorization if authorization else ""
                client.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n%s\r\n" % (PATH, extra)).encode())
                first, headers, _ = stream_device.read_head(reader)
                self.assertEqual(first, status)
                if status.endswith("401 Unauthorized"):
                    self.assertEqual(headers["www-authenticate"], sim_device.CHALLENGES["plain"])
                else:
                    self.assertEqual(headers["content-type"], "video/mp2t")
                requests = [line for line in list(sim.lines) if line.startswith("lan-session http ")]
                self.assertIn('"verdict": "%s"' % verdict, requests[-1])
        server.join(5)
        reader.close()
        client.close()
        device.close()
        reported = "\n".join(sim.lines)
        self.assertNotIn("response=", reported)
        self.assertNotIn("pw", reported)


if __name__ == "__main__":
    unittest.main()
