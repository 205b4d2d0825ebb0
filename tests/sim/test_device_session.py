"""The world's device over a socket pair: playing back a stored recording,
the clock it stamps in follows the asked start and a seek, held inside the
played range; hearing a talk, it names the tone of the voice it decodes."""

import json
import os
import re
import socket
import struct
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

    def test_a_paced_stamped_film_goes_out_in_real_time(self):
        # Paced at the film's bytes per second, its four seconds take four
        # seconds although the clock packets add a quarter to what is sent.
        client, device = socket.socketpair()
        rate = os.path.getsize(self.media) / 4
        scenario = {"mode": "device-session", "version": 3, "media": self.media, "clock": True, "rate": rate}
        server = threading.Thread(target=device_session.serve_session, args=(device, scenario, Sim()), daemon=True)
        server.start()
        client.sendall(request(0, "preview", {"channels": [1], "resolutions": ["HD"]}, "get"))
        parts = device_session.ClientParts(client)
        bodies = []
        began = None
        while sum(len(CLOCK.findall(b)) for b in bodies) < 100:
            _, headers, body = parts.next()
            if headers.get("content-type") == "video/mp2t":
                began = began or time.monotonic()
                bodies.append(body)
        elapsed = time.monotonic() - began
        client.close()
        server.join(10)
        device.close()
        self.assertGreater(sum(len(b) for b in bodies), os.path.getsize(self.media))
        self.assertLess(elapsed, 4.4)
        self.assertGreater(elapsed, 3.0)
        # As a camera sends them, picture by picture: the first part holds
        # the first picture whole, and every part after it starts a picture
        # with its clock (these pictures fit in one part each).
        self.assertEqual(len(CLOCK.findall(bodies[0])), 1)
        for body in bodies[1:]:
            self.assertEqual(body[:7], bytes([0x47, 0x1F, 0xFF, 0x10, 1, 0, 0]))
            self.assertEqual(len(CLOCK.findall(body)), 1)

    def test_the_parts_of_a_film_hold_whole_ts_packets(self):
        # The client closes every preview part with a TS null packet of its
        # own; a part that ended inside a packet lost that packet.
        cases = [("stamped preview", {"clock": True}, ("preview", {"channels": [1], "resolutions": ["HD"]})),
                 ("playback", {"playback_media": self.media},
                  ("playback", {"channels": [0], "scale": "1/1", "start_time": str(START)}))]
        for name, extra, (kind, params) in cases:
            with self.subTest(name):
                client, device = socket.socketpair()
                scenario = dict({"mode": "device-session", "version": 3, "media": self.media}, **extra)
                server = threading.Thread(target=device_session.serve_session, args=(device, scenario, Sim()),
                                          daemon=True)
                server.start()
                client.sendall(request(0, kind, params, "get"))
                parts = device_session.ClientParts(client)
                bodies = []
                while len(bodies) < 3:
                    _, headers, body = parts.next()
                    if headers.get("content-type") == "video/mp2t":
                        bodies.append(body)
                client.close()
                server.join(10)
                device.close()
                for body in bodies:
                    self.assertEqual(len(body) % 188, 0, len(body))
                    self.assertEqual(body[0], 0x47)
                self.assertGreater(len(bodies[0]), 3000)

    def test_types_and_speed_as_the_device_reads_them(self):
        cases = [({"event_type": ["1", "2"]}, "1,2"), ({"event_type": [1, 2]}, "1,2"), ({"type": 3}, "1,2"),
                 ({"type": 0}, "-"), ({}, "-")]
        for request_types, text in cases:
            with self.subTest(json.dumps(request_types)):
                self.assertEqual(device_session.event_types_text(request_types), text)
        for scale, factor in (("2/1", 2.0), ("1/4", 0.25), ("0/1", 1.0), ("x", 1.0), ("1/0", 1.0)):
            with self.subTest(scale):
                self.assertEqual(device_session.speed_factor(scale), factor)


def tone(frequency, rate, law, seconds, gap=0.0):
    """G.711 codes of a sine from sox's own encoder; with a gap, that much
    silence in the middle."""
    def codes(length):
        return subprocess.run(["sox", "-n", "-r", str(rate), "-c", "1", "-e", law, "-b", "8", "-t", "raw", "-",
                               "synth", str(length), "sine", str(frequency), "vol", "0.7"],
                              check=True, capture_output=True).stdout
    if not gap:
        return codes(seconds)
    silence = bytes([0xD5 if law == "a-law" else 0xFF]) * int(rate * gap)
    return codes(seconds / 2) + silence + codes(seconds / 2)


def ts_packets(pid, data):
    """data in 188-byte packets of pid, the last one stuffed."""
    out = b""
    first = True
    while data:
        chunk, data = data[:184], data[184:]
        head = bytes([0x47, (0x40 if first else 0) | pid >> 8, pid & 0xFF])
        if len(chunk) == 184:
            out += head + b"\x10" + chunk
        else:
            stuff = 183 - len(chunk)
            field = bytes([stuff]) + (b"\x00" + b"\xff" * (stuff - 1) if stuff else b"")
            out += head + b"\x30" + field + chunk
        first = False
    return out


def psi(table_id, body):
    section = bytes([table_id]) + struct.pack(">H", 0xB000 | (len(body) + 9)) + b"\x00\x01\xc1\x00\x00" + body
    return b"\x00" + section + b"\x00" * 4  # the CRC goes unchecked


def talk_ts(codes, stream_type, frame, wav=None):
    """A talk's transport stream: PAT, PMT naming the voice on PID 0x44 as
    stream_type, then PES of frame codes each (behind a WAV header of
    (format tag, rate) when wav is given)."""
    data = ts_packets(0, psi(0, struct.pack(">HH", 1, 0xE000 | 0x1000)))
    data += ts_packets(0x1000, psi(2, struct.pack(">HH", 0xE000 | 0x44, 0xF000) +
                                   bytes([stream_type]) + struct.pack(">HH", 0xE000 | 0x44, 0xF000)))
    for at in range(0, len(codes), frame):
        body = codes[at:at + frame]
        if wav is not None:
            tag, rate = wav
            body = (b"RIFF" + struct.pack("<I", 36 + len(body)) + b"WAVEfmt " +
                    struct.pack("<IHHIIHH", 16, tag, 1, rate, rate, 1, 8) + b"data" + struct.pack("<I", len(body)) +
                    body)
        pes = b"\x00\x00\x01\xc0" + struct.pack(">H", 8 + len(body)) + b"\x80\x80\x05" + b"\x21\x00\x01\x00\x01" + body
        data += ts_packets(0x44, pes)
    return data


def rtp(kind, seq, payload):
    return struct.pack(">BBHII", 0x80, kind, seq, seq * len(payload), 110) + payload


TONE_LINE = re.compile(r"device-session talk tone (\d+\.\d) Hz rate (\d+) samples (\d+)$")


def tone_of(lines):
    """The device's one tone line among its log lines."""
    tones = [line for line in lines if line.startswith("device-session talk tone ")]
    assert len(tones) == 1, lines
    return tones[0]


def pes_packet(pts, dts):
    """One video TS packet that starts a PES with the PTS and DTS."""
    packet = bytearray(188)
    packet[0:4] = bytes([0x47, 0x41, 0x00, 0x10])
    packet[4:13] = bytes([0, 0, 1, 0xE0, 0, 0, 0x80, 0xC0, 10])
    packet[13:18] = device_session._timestamp_bytes(3, pts)
    packet[18:23] = device_session._timestamp_bytes(1, dts)
    return bytes(packet)


class PlaybackPaceTest(unittest.TestCase):
    """A recorder sends its playback on its own clock, a little ahead."""

    def test_the_lead_goes_at_once_and_time_lost_is_made_up(self):
        rate, speed, part = 1000.0, 2.0, 100
        began = time.monotonic()
        paced = device_session.pace_playback(None, part, rate, speed)
        self.assertLess(time.monotonic() - began, 0.05)  # inside the lead
        for _ in range(19):
            time.sleep(0.02)  # a busy host's time between parts
            paced = device_session.pace_playback(paced, part, rate, speed)
        # 2000 bytes at 2000 a second, less the half second's lead: 0.75 s.
        # Sleeping each part's own share after the host's delay took 1.4 s.
        elapsed = time.monotonic() - began
        self.assertGreaterEqual(elapsed, 0.74)
        self.assertLess(elapsed, 1.2)


class RetimerTest(unittest.TestCase):
    """Above normal speed the device's scale capability says it changes the
    PTS: the stamps go by at real time while the recording runs faster."""

    def stamps(self, retimer, pts, dts):
        out = retimer.retimed(pes_packet(pts, dts))
        return device_session._read_timestamp(out[13:18]), device_session._read_timestamp(out[18:23])

    def test_stamps_shrink_by_the_speed_above_one_and_run_on_across_changes(self):
        retimer = device_session.Retimer()
        rows = [  # (speed asked before the packet, pts in, pts out)
            (1.0, 90000, 90000),
            (1.0, 180000, 180000),
            (2.0, 270000, 270000),   # the change anchors where the stamps stood
            (2.0, 450000, 360000),
            (4.0, 540000, 405000),
            (4.0, 900000, 495000),
            (0.5, 990000, 517500),   # back at or below normal: the recording's pace
            (0.5, 1080000, 607500),
        ]
        for speed, pts, want in rows:
            retimer.set_speed(speed)
            self.assertEqual(self.stamps(retimer, pts, pts - 3600)[0], want, (speed, pts))

    def test_pcr_follows_and_other_parts_pass_unchanged(self):
        retimer = device_session.Retimer()
        retimer.set_speed(2.0)
        self.stamps(retimer, 90000, 90000)
        packet = bytearray(188)
        packet[0:4] = bytes([0x47, 0x01, 0x00, 0x20])  # adaptation field only
        packet[4:6] = bytes([7, 0x10])
        base = 270000
        packet[6:12] = bytes([(base >> 25) & 0xFF, (base >> 17) & 0xFF, (base >> 9) & 0xFF, (base >> 1) & 0xFF,
                              ((base & 1) << 7) | 0x7E, 0])
        out = retimer.retimed(bytes(packet))
        b = out[6:12]
        self.assertEqual((b[0] << 25) | (b[1] << 17) | (b[2] << 9) | (b[3] << 1) | (b[4] >> 7), 180000)
        self.assertEqual(retimer.retimed(b"not a ts part"), b"not a ts part")


class WorldFilmsTest(unittest.TestCase):
    def test_the_worlds_films_are_made_before_the_platform_is_ready(self):
        # The world's road makes its device's films with ffmpeg; made on the
        # first live view, they held it for seconds no camera takes.
        with tempfile.TemporaryDirectory() as films:
            sim = subprocess.Popen(["/usr/bin/python3", "zelsim.py", "relay",
                                    "--ca-dir=" + os.environ["ZELSIM_CA_DIR"], "--media-dir=" + films,
                                    "device-session"],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            try:
                lines = []
                for line in sim.stdout:
                    lines.append(line.strip())
                    if line.strip() == "ready":
                        break
                self.assertIn("ready", lines)
                made = sorted(name.split("-")[0] for name in os.listdir(films) if name.endswith(".ts"))
                self.assertEqual(made, ["pal75bars", "smptebars"])
            finally:
                sim.stdin.close()
                sim.wait(10)


class TalkToneTest(unittest.TestCase):
    def heard(self, feed):
        sim = Sim()
        store = device_session.TalkStore(None, sim)
        feed(store)
        store.close()
        return tone_of(sim.lines)

    def assert_tone(self, line, frequency, rate, seconds):
        found = TONE_LINE.match(line)
        self.assertIsNotNone(found, line)
        self.assertAlmostEqual(float(found.group(1)), frequency, delta=2.0, msg=line)
        self.assertEqual(int(found.group(2)), rate, line)
        self.assertAlmostEqual(int(found.group(3)), rate * seconds, delta=rate * 0.05, msg=line)

    def test_the_tone_of_each_way_a_client_sends_its_voice(self):
        def parts(data):
            # The client's parts cut the stream where they like.
            return lambda store: [store.part({}, data[at:at + 1000]) for at in range(0, len(data), 1000)]

        def packets(kind, codes):
            return lambda store: [store.rtp(rtp(kind, n, codes[at:at + 160]))
                                  for n, at in enumerate(range(0, len(codes), 160))]

        cases = [
            ("TS A-law 8 kHz", parts(talk_ts(tone(1000, 8000, "a-law", 2), 0x90, 160)), 1000, 8000),
            ("TS mu-law 16 kHz", parts(talk_ts(tone(1000, 16000, "mu-law", 2), 0x91, 320)), 1000, 16000),
            ("TS WAV-wrapped A-law 16 kHz", parts(talk_ts(tone(440, 16000, "a-law", 2), 0x92, 320, (6, 16000))),
             440, 16000),
            ("TS WAV-wrapped mu-law 8 kHz", parts(talk_ts(tone(2000, 8000, "mu-law", 2), 0x92, 160, (7, 8000))),
             2000, 8000),
            ("RTP 101 A-law", packets(101, tone(1000, 8000, "a-law", 2)), 1000, 8000),
            ("RTP 102 mu-law", packets(102, tone(1000, 16000, "mu-law", 2)), 1000, 16000),
            ("RTP 0 mu-law", packets(0, tone(700, 8000, "mu-law", 2)), 700, 8000),
            ("a gap in the voice", parts(talk_ts(tone(1000, 8000, "a-law", 2, gap=0.5), 0x90, 160)), 1000, 8000),
        ]
        for name, feed, frequency, rate in cases:
            with self.subTest(name):
                seconds = 2.5 if name == "a gap in the voice" else 2
                self.assert_tone(self.heard(feed), frequency, rate, seconds)

    def test_no_voice_names_no_tone(self):
        silent = b"\xd5" * 8000  # A-law's code nearest zero
        cases = [("nothing heard", lambda store: None),
                 ("no G.711 stream in the PMT", lambda store: store.part({}, talk_ts(tone(1000, 8000, "a-law", 1),
                                                                                     0x0F, 160))),
                 ("silence", lambda store: store.part({}, talk_ts(silent, 0x90, 160))),
                 ("not a transport stream", lambda store: store.part({}, b"\x00" * 4000))]
        for name, feed in cases:
            with self.subTest(name):
                self.assertEqual(self.heard(feed), "device-session talk tone none")

    def test_the_worlds_device_hears_a_talk(self):
        # The world's device has no "talk_out": it keeps what it hears to
        # itself and still names the tone when the client goes.
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        media = os.path.join(folder.name, "live.ts")
        with open(media, "wb") as out:
            out.write(b"\x47" + b"\xff" * 187)
        client, device = socket.socketpair()
        sim = Sim()
        scenario = {"mode": "device-session", "version": 3, "media": media}
        server = threading.Thread(target=device_session.serve_session, args=(device, scenario, sim), daemon=True)
        server.start()
        client.sendall(request(0, "talk", {"mode": "aec"}, "get"))
        voice = talk_ts(tone(1000, 8000, "a-law", 2), 0x90, 160)
        for at in range(0, len(voice), 1880):
            client.sendall(stream_device.part(device_session.CLIENT_BOUNDARY, voice[at:at + 1880],
                                              content_type="audio/mp2t", session_id=17))
        client.shutdown(socket.SHUT_WR)
        server.join(10)
        client.close()
        device.close()
        self.assertIn("device-session start talk seq 0 window 0", sim.lines)
        self.assert_tone(tone_of(sim.lines), 1000, 8000, 2)
        self.assertTrue(sim.lines[-1].startswith("device-session talk parts "), sim.lines[-1])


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
