"""LAN-session sub-service: a device's own plain TCP stream service on the
LAN, with a device session behind it (device_session.py), for roads that
must carry a whole live view rather than bytes.

    zelsim.py lan-session --session-media PATH
        announces "lan-session-tcp 127.0.0.1 PORT"

Each connection is the MULTITRANS session of device_session's version 4:
the handshake is answered with a Digest challenge for user "admin",
password "pw" (Digest uri "rtsp://127.0.0.1/multitrans", the handshake URL
a LAN client uses), the start command is answered and the media go out as
RTP in "$" frames, closed by a stream_finish notification.
"""

import argparse

import device_session
import stream_device


def scenario(media):
    return {"mode": "device-session", "version": 4, "media": media, "auth": "digest", "realm": "zel",
            "nonce": "9f2c41", "qop": "auth", "user": "admin", "password": "pw"}


def start(sim, argv=()):
    parser = argparse.ArgumentParser(prog="zelsim.py lan-session")
    parser.add_argument("--session-media", required=True)
    options = parser.parse_args(list(argv))
    listener = stream_device._listen()
    sim.announce("lan-session-tcp", stream_device.LOOPBACK, listener.getsockname()[1])
    serve = lambda sock, sim: device_session.serve_session(sock, scenario(options.session_media), sim)
    sim.spawn(stream_device._accept_loop, listener, sim, serve, name="lan-session-tcp")
