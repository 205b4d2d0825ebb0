"""The world's device playing back a stored recording, over a socket pair:
the clock it stamps in follows the asked start and a seek, held inside the
played range."""

import json
import os
import re
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import device_commands
import device_session
import stream_device

START = 1709596800
END = 1709600400
# A clock packet: the private PID's header, kind 1, then 8 bytes of seconds.
CLOCK = re.compile(re.escape(bytes([0x47, 0x1F, 0xFF, 0x10, 1, 0, 0])) + b"(.{8})", re.S)


class Sim:
    def __init__(self):
        self.lines = []

    def say(self, line):
        self.lines.append(line)


def request(seq, key, value, method):
    body = {"params": {"method": method, key: value}, "seq": seq, "type": "request"}
    return stream_device.part(device_session.CLIENT_BOUNDARY, device_commands.canonical(body).encode(),
                              content_type="application/json")


class PlaybackTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.media = os.path.join(cls.folder.name, "recording.ts")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "pal75bars=size=160x90:rate=25", "-t", "4", "-c:v", "libx264", "-preset", "ultrafast",
                        "-g", "25", "-bf", "0", "-f", "mpegts", cls.media], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def play(self, seek):
        """The device's clock stamps for a playback of [START, END] with a
        seek to seek (or none) after the first media part, and its log."""
        client, device = socket.socketpair()
        sim = Sim()
        rate = os.path.getsize(self.media) // 4
        scenario = {"mode": "device-session", "version": 3, "media": self.media, "clock": True,
                    "playback_media": self.media, "playback_rate": rate}
        server = threading.Thread(target=device_session.serve_session, args=(device, scenario, sim), daemon=True)
        server.start()
        client.sendall(request(0, "playback", {"channels": [0], "client_id": 7, "event_type": [1, 2],
                                               "scale": "1/1", "start_time": str(START)}, "get"))
        parts = device_session.ClientParts(client)
        media = b""
        seeked = seek is None
        while len(CLOCK.findall(media)) < 8 or not seeked:
            _, headers, body = parts.next()
            if headers.get("content-type") != "video/mp2t":
                continue
            media += body
            if not seeked:
                client.sendall(request(1, "play", {"start_time": str(seek)}, "do"))
                seeked = True
                media = b""  # what follows the seek
        client.close()
        server.join(10)
        device.close()
        return [int.from_bytes(s, "big") for s in CLOCK.findall(media)], sim.lines

    def test_the_clock_starts_at_the_asked_time_and_a_seek_inside_the_range(self):
        cases = [("no seek", None, START), ("into the range", START + 600, START + 600),
                 ("before the range", START - 3600, START), ("after the range", END + 86400, END)]
        for name, seek, first in cases:
            with self.subTest(name):
                stamps, lines = self.play(seek)
                self.assertIn("device-session playback %d-%d client 7 types 1,2 speed 1/1" % (START, END), lines)
                if seek is not None:
                    self.assertIn("device-session seek %d" % seek, lines)
                    # Parts already under way end first; the restart then
                    # carries the sought clock from its first picture.
                    self.assertIn(first, stamps, stamps)
                    stamps = stamps[stamps.index(first):]
                self.assertEqual(stamps[0], first, stamps)
                self.assertEqual(stamps, sorted(stamps))
                self.assertLessEqual(stamps[-1], first + 4)

    def test_types_and_speed_as_the_device_reads_them(self):
        cases = [({"event_type": ["1", "2"]}, "1,2"), ({"event_type": [1, 2]}, "1,2"), ({"type": 3}, "1,2"),
                 ({"type": 0}, "-"), ({}, "-")]
        for request_types, text in cases:
            with self.subTest(json.dumps(request_types)):
                self.assertEqual(device_session.event_types_text(request_types), text)
        for scale, factor in (("2/1", 2.0), ("1/4", 0.25), ("0/1", 1.0), ("x", 1.0), ("1/0", 1.0)):
            with self.subTest(scale):
                self.assertEqual(device_session.speed_factor(scale), factor)


class LiveMultitransTest(unittest.TestCase):
    """The world's MULTITRANS device behind the relay: no challenge, the
    bars as a camera packetizes and stamps them, paced, until the client
    goes."""

    def test_the_opening_command_starts_camera_shaped_rtp_until_the_client_goes(self):
        with tempfile.TemporaryDirectory() as folder:
            media = os.path.join(folder, "live.ts")
            subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                            "smptebars=size=160x90:rate=25", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000",
                            "-t", "3", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-bf", "0",
                            "-c:a", "aac", "-ar", "16000", "-ac", "1", "-f", "mpegts", media], check=True)
            client, device = socket.socketpair()
            sim = Sim()
            scenario = {"mode": "device-session", "version": 4, "live": True, "media": media}
            server = threading.Thread(target=device_session.serve_session, args=(device, scenario, sim),
                                      daemon=True)
            server.start()
            body = device_commands.canonical({"params": {"method": "get", "preview": {
                "channels": [0], "resolutions": ["HD"]}}, "seq": 0, "type": "request"}).encode()
            client.sendall(("MULTITRANS rtsp://127.0.0.1/multitrans RTSP/1.0\r\nCSeq: 1\r\n"
                            "Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(body)).encode()
                           + body)
            reader = client.makefile("rb")
            line, headers, answer, _ = stream_device.read_message(reader)
            self.assertEqual((line, headers.get("cseq")), ("RTSP/1.0 200 OK", "1"))
            self.assertEqual(json.loads(answer)["params"]["session_id"], "17")
            began = time.time()
            video, audio = [], []
            while time.time() - began < 1.5:
                head = reader.read(4)
                self.assertEqual(head[:1], b"$")
                packet = reader.read(int.from_bytes(head[2:4], "big"))
                (video if head[1] == 2 else audio).append((time.time(), packet))
            reader.close()
            client.close()
            server.join(10)
            device.close()
        # Paced: about 1.5 s of a 3 s stream, not all of it at once.
        self.assertLess(len(video), 60)
        self.assertGreater(len(video), 10)
        sequences = [int.from_bytes(p[2:4], "big") for _, p in video]
        self.assertEqual(sequences, list(range(sequences[0], sequences[0] + len(sequences))))
        for arrived, packet in video:
            # Profile 1 extension: the device's clock in microseconds.
            self.assertEqual((packet[0] & 0x10, packet[12:16]), (0x10, bytes([0, 1, 0, 2])))
            self.assertAlmostEqual(int.from_bytes(packet[16:24], "big") / 1e6, arrived, delta=0.5)
            self.assertNotIn(packet[24] & 0x1F, (9, 24))  # no delimiters, no aggregates
        self.assertTrue(audio)
        self.assertEqual({p[1] & 0x7F for _, p in audio}, {device_session.CAMERA_AAC_PAYLOAD})
        self.assertEqual({int.from_bytes(p[4:8], "big") for _, p in audio[:1]}, {0})
        self.assertIn("device-session start preview seq 0", sim.lines)
        self.assertIn("device-session end session 17 client closed", sim.lines)


if __name__ == "__main__":
    unittest.main()
