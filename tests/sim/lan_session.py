"""LAN-session sub-service: a device's own stream services on the LAN, with
a device session behind them (device_session.py), for roads that must
carry a whole live view rather than bytes.

    zelsim.py lan-session --session-media PATH
                          [--digest-user U --digest-password P --digest-scramble HEX]
        announces "lan-session-tcp 127.0.0.1 PORT" and
                  "lan-session-http 127.0.0.1 PORT"

lan-session-tcp: each connection is the MULTITRANS session of
device_session's version 4: the handshake is answered with a Digest
challenge for user "admin", password "pw" (Digest uri
"rtsp://127.0.0.1/multitrans", the handshake URL a LAN client uses), the
start command is answered and the media go out as RTP in "$" frames,
closed by a stream_finish notification.

lan-session-http: the device's HTTP stream requests behind Digest, checked
as the simulated device checks them (sim_device's DigestDevice, challenge
variant "plain", the password scrambled with --digest-scramble; user
--digest-user, default "admin", password --digest-password, default "pw").
A request without an accepted answer gets 401 with the challenge on the
kept connection. An accepted one gets 200 and then what its path asks:

    POST /stream                the multipart session of version 3 (the
                                client's commands are read, checked and
                                answered, the media go out as parts);
    GET /stream/video/h264?...  the media file as the plain stream body of
                                version 1, the connection kept open after
                                it as a live device keeps it;

any other path gets 404. Each request is reported as "lan-session http "
+ JSON {"method", "path", "verdict"}; the Authorization value is never
reported.
"""

import argparse
import json

import device_session
import sim_device
import stream_device

MULTIPART_PATH = "/stream"
LIVE_PATH = "/stream/video/h264"


def scenario(media):
    return {"mode": "device-session", "version": 4, "media": media, "auth": "digest", "realm": "zel",
            "nonce": "9f2c41", "qop": "auth", "user": "admin", "password": "pw"}


def http_session(method, path):
    """The device session an accepted request's path asks for (its version),
    or None for a path the device does not serve."""
    base = path.split("?", 1)[0]
    if method == "POST" and base == MULTIPART_PATH:
        return 3
    if method == "GET" and base == LIVE_PATH:
        return 1
    return None


def serve_http(sock, sim, digest, media):
    reader = sock.makefile("rb")
    while True:
        request = stream_device.read_request_head(reader)
        if request is None:
            return
        method, path, headers = request
        verdict = digest.verdict("plain", method, path, headers.get("authorization"))
        sim.say("lan-session http " + json.dumps({"method": method, "path": path, "verdict": verdict},
                                                 sort_keys=True))
        if verdict != "accepted":
            sock.sendall(("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: %s\r\nContent-Length: 0\r\n\r\n"
                          % sim_device.CHALLENGES["plain"]).encode())
            continue
        version = http_session(method, path)
        if version is None:
            sock.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            continue
        content_type = ("multipart/mixed; boundary=device-session-boundary" if version == 3 else "video/mp2t")
        sock.sendall(("HTTP/1.1 200 OK\r\nContent-Type: %s\r\nConnection: keep-alive\r\n\r\n"
                      % content_type).encode())
        session = {"mode": "device-session", "version": version, "part_size": 1024, "media": media}
        device_session.serve_session(sock, session, sim)
        return


def _options(argv):
    parser = argparse.ArgumentParser(prog="zelsim.py lan-session")
    parser.add_argument("--session-media", required=True)
    sim_device.add_digest_options(parser)
    parser.set_defaults(digest_password="pw")
    return parser.parse_args(argv)


def start(sim, argv=()):
    options = _options(list(argv))
    media = options.session_media
    digest = sim_device.DigestDevice(sim, options.digest_user, options.digest_password,
                                     sim_device._scramble_texts(options.digest_scramble))
    services = (("lan-session-tcp", lambda sock, sim: device_session.serve_session(sock, scenario(media), sim)),
                ("lan-session-http", lambda sock, sim: serve_http(sock, sim, digest, media)))
    for name, serve in services:
        listener = stream_device._listen()
        sim.announce(name, stream_device.LOOPBACK, listener.getsockname()[1])
        sim.spawn(stream_device._accept_loop, listener, sim, serve, name=name)
