"""Device-session sub-service: one device stream session on loopback TCP.

    zelsim.py device-session     announces "stream-device 127.0.0.1 PORT"

It is the stream device (stream_device.py) with one more scenario mode;
every connection starts with the test's control line:

    SCENARIO {"mode": "device-session", "version": 1|3, "media": PATH, ...}\\n

version 1: the device writes the media file as a plain stream body.

version 4: MULTITRANS. The handshake is answered 401 with the scenario's
Digest challenge (stream_device's "auth", "realm", "nonce", "qop", "user",
"password"), the authenticated one is checked as stream_device checks it
and answered 200 (403 when it fails). Commands then come as MULTITRANS
messages with JSON bodies, checked and answered as in version 3 with
"RTSP/1.0 200 OK" messages. After the start answer the media file goes out
as the RTP ffmpeg sends for it, video on interleaved id 2 and audio on 3,
in "$" frames, closed by a stream_finish notification message.

version 3: multipart both ways. The device reads the client's parts
(boundary "--client-stream-boundary--"), checks every JSON command with
device_commands' checker, and answers a start request with

    {"error_code":0,"session_id":"17","av_config":[...],"interleaved":[...]}

(without "session_id" when the scenario says "missing_session_id"), then
streams the media file as parts of "part_size" bytes for session 17 (by
default 4096, cut down to whole packets of an MPEG-TS media), each
with its X-Data-Sequence. With a window (the start request's
X-Data-Window-Size) it keeps at most that many parts unacknowledged; a
"window_change" {"at": SEQ, "size": N} announces a new window on that part.

Scripted faults and extras of version 3, from the scenario:
"rate" (bytes per second) paces the media as a live device sends it (a
stamped live media goes out picture by picture at its pictures' times
instead, each part holding one picture's packets at most);
"clock" stamps an MPEG-TS media with the device's clock (the UTC seconds
of each video PES in a private packet before it, as devices send it);
"wrong_seq" answers the start with a seq 7 too high before the right
answer; "late_session_id": N sends N media parts before the start answer;
"missing_session_id" answers without the id; "answer_errors" maps a
request name ("playback", "stop", "play", ...) to the device error code
its answer carries (a refused start sends no media); "notifications" sends one
notification of every type that leaves the stream running for session 17
before the media, and "unknown_finish" a stream_finish for session 99;
"playback_media" (with "playback_rate") is the recording a playback
start gets instead of "media": stamped with the device's clock from the
start time, sent again from its first picture on the clock of a seek's
time (held inside the played range), paced by rate times the speed;
"finish" (notification params) is sent for session "finish_session"
(default 17) after "finish_after" media parts (default 2), and the media
stop there.

Log lines: "device-session command OK|BAD ...", "device-session fault
...", "device-session notification TYPE session S", "device-session request
NAME session S" (S the request's X-Session-Id, -1 without), "device-session start KEY
seq N window W", "device-session ack R sent S" for each stream_sequence
notification (R its X-Data-Received), "device-session window N at S",
"device-session sent PARTS BYTES sha256 HEX" when the media is out,
"device-session end session 17 client closed" when a started session's
client goes (how a live view over a relay stops),
"device-session first-part MS" (its own time from reading the start
request to writing the first media part, whose media begin with the
IDR picture);
"device-session playback START-END client C types T speed N/D" for a
playback start (T the asked recording types as "1,2", "-" for all),
"device-session seek T" (the asked time, in seconds) and "device-session
speed N/D" for its play controls;
for version 4 also "device-session handshake ...", "device-session auth
ok|bad REASON" and "device-session rtp channel C frames N bytes B sha256 HEX".

Version 4 without "auth": no challenge; the opening message is the first
command (a device behind the platform's relay). With "live": the device films: after the
start answer the media's RTP go out as cameras packetize them (single NAL
units and FU-A, AAC as payload type 104) at the pace of their video
timestamps and the audio's, each video packet stamped with the device's
clock (header extension profile 1, UTC microseconds); no stream_finish
follows; the client's going is logged as "device-session
end session 17 client closed", and "device-session live frames N" when the
media ran out first.

Talk (the scenario's "talk_out": PATH): the device answers the talk start
as any start and sends no media; it stores what the client sends instead,
appending to PATH as it arrives. Version 3: the payload of the client's
"audio/mp2t" parts, decrypted when a part says "X-If-Encrypt: 1" with the
stream key of the scenario's "encrypt" {"username", "password", "nonce"}
(the nonce of the Key-Exchange the client was given). Version 4: the
payload of the "$" frames' RTP packets of G.711 types (8 A-law and 0
mu-law, and the dynamic 101 A-law and 102 mu-law this system's clients
use), without header, CSRCs, extension or padding. When the client closes (or
tears down): "device-session talk parts N encrypted E bytes B types T
sha256 HEX", E the parts that came encrypted, T the RTP payload types seen
("-" for parts), B the stored bytes; a part
that fails to decrypt or an RTP packet of another type is reported as
"device-session talk bad REASON" and not stored. The world's device (no
"talk_out") keeps what it hears in memory the same way.

Both also decode the voice and name its tone, just before that summary:
"device-session talk tone F Hz rate R samples N", F the frequency the
decoded samples cross zero at, R their rate; "device-session talk tone none" when no G.711 voice came. In a
transport stream the voice is the PES of the PMT's G.711 stream (0x90
A-law at 8 kHz, 0x91 mu-law at 16 kHz, or 0x92: a WAV header before each
frame that names law and rate); over RTP A-law (8, 101) is 8 kHz, mu-law 0
is 8 kHz and 102 is 16 kHz, as this system's clients send them.
"""

import array
import hashlib
import json
import os
import select
import socket
import statistics
import subprocess
import sys
import threading
import time

import device_commands
import stream_device

CLIENT_BOUNDARY = "--client-stream-boundary--"
DEVICE_BOUNDARY = "device-session-boundary"
SESSION_ID = 17

START_ANSWER = {
    "error_code": 0,
    "session_id": str(SESSION_ID),
    "av_config": [{"channel": 1, "video_codec": "H264", "audio_codec": "AAC", "audio_sampling_rate": "16",
                   "audio_bitwidth": "16", "audio_channels": "1",
                   "extra_data": {"audio_fmtp": "profile=2;size-length=13;index-length=3;index-delta-length=3;"}}],
    "interleaved": [{"channel": 1, "interleaved_id": "2-3"}],
}


# One notification of each type a device sends that leaves the stream
# running, with params as devices write them.
NOTIFICATIONS = [
    {"event_type": "channel_stream_status", "channels": [1], "status": ["offline"]},
    {"event_type": "stream_sequence", "sequence": 5},
    {"event_type": "channel_preview_params", "channels": [1], "resolutions": ["HD"], "audio": ["enable"],
     "av_config": START_ANSWER["av_config"]},
    {"event_type": "channel_lens_mask_info", "channels": [1], "enabled": ["on"]},
    {"event_type": "channel_smart_codec_info", "channels": [1], "enabled": ["off"]},
    {"event_type": "channel_passenger_flow_info", "channels": [1], "in": ["3"], "out": ["1"],
     "timestamp": ["1767225600"]},
    {"event_type": "channel_motor_status", "channels": [1], "status": ["moving"], "direction": ["left"]},
    {"event_type": "detection_region", "channel": 1, "total_num": 1, "type": [1], "timestamp": ["1767225600"],
     "x": [10], "y": [20], "width": [30], "height": [40]},
]


# RTP payload types that carry G.711: the static ones and the dynamic ones
# of this system's talk.
G711_TYPES = (0, 8, 101, 102)


class TalkStore:
    """What the client talks to the device, appended to a file the test
    reads while the session still runs (path None: kept in memory only)."""

    def __init__(self, path, sim, crypt=None):
        self.sim = sim
        self.out = open(path, "wb") if path else None
        self.closed = False
        self.heard = bytearray()
        self.rtp_voice = {}
        self.parts = 0
        self.encrypted = 0
        self.bytes = 0
        self.types = set()
        self.digest = hashlib.sha256()
        self.key = self.iv = None
        if crypt:
            self.key, self.iv = stream_device.stream_key(crypt["nonce"], crypt["username"],
                                                         crypt.get("password", ""))

    def store(self, payload):
        if self.out is not None:
            self.out.write(payload)
            self.out.flush()
        self.parts += 1
        self.bytes += len(payload)
        self.digest.update(payload)

    def part(self, headers, body):
        if headers.get("x-if-encrypt") == "1":
            if self.key is None:
                self.sim.say("device-session talk bad encrypted part without a key")
                return
            try:
                body = aes_decrypt(self.key, self.iv, body)
            except ValueError:
                self.sim.say("device-session talk bad padding")
                return
            self.encrypted += 1
        self.store_part(body)

    def rtp(self, packet):
        payload, kind = rtp_payload(packet)
        if kind not in G711_TYPES:
            self.sim.say("device-session talk bad rtp type %s" % kind)
            return
        self.types.add(kind)
        self.rtp_voice.setdefault(kind, bytearray()).extend(payload)
        self.store(payload)

    def close(self):
        if self.closed:
            return
        self.closed = True
        if self.out is not None:
            self.out.close()
        if self.rtp_voice:
            # One session talks one law; the type that carried most is it.
            kind = max(self.rtp_voice, key=lambda k: len(self.rtp_voice[k]))
            mu, rate = RTP_VOICE[kind]
            voice = (rate, g711_decode(bytes(self.rtp_voice[kind]), mu))
        else:
            voice = ts_voice(bytes(self.heard))
        # The tone before the summary: a client that waits for the summary
        # finds it the session's last talk line.
        self.sim.say(tone_line(voice))
        types = ",".join(str(t) for t in sorted(self.types)) or "-"
        self.sim.say("device-session talk parts %d encrypted %d bytes %d types %s sha256 %s"
                     % (self.parts, self.encrypted, self.bytes, types, self.digest.hexdigest()))

    def store_part(self, body):
        self.heard += body
        self.store(body)


def aes_decrypt(key, iv, data):
    """The plain bytes of one AES-128-CBC part with PKCS#7 padding;
    ValueError when the padding is wrong."""
    from cryptography.hazmat.primitives import padding as sym_padding
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    if not data or len(data) % 16:
        raise ValueError("not whole blocks")
    decryptor = Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor()
    padded = decryptor.update(data) + decryptor.finalize()
    unpadder = sym_padding.PKCS7(128).unpadder()
    return unpadder.update(padded) + unpadder.finalize()


def rtp_payload(packet):
    """(payload, payload type) of an RTP packet; (b"", None) when it is none."""
    if len(packet) < 12 or packet[0] >> 6 != 2:
        return b"", None
    at = 12 + 4 * (packet[0] & 0x0F)
    if packet[0] & 0x10:
        if at + 4 > len(packet):
            return b"", None
        at += 4 + 4 * int.from_bytes(packet[at + 2:at + 4], "big")
    end = len(packet)
    if packet[0] & 0x20 and end > at:
        end -= min(packet[-1], end - at)
    if at > end:
        return b"", None
    return packet[at:end], packet[1] & 0x7F


# RTP payload type: (mu-law, sample rate) of the voice it carries.
RTP_VOICE = {0: (True, 8000), 8: (False, 8000), 101: (False, 8000), 102: (True, 16000)}
# Transport stream type: (mu-law, sample rate); 0x92 names both in its WAV
# header.
TS_VOICE = {0x90: (False, 8000), 0x91: (True, 16000), 0x92: None}
WAV_ALAW, WAV_MULAW = 6, 7


def _alaw_sample(code):
    code ^= 0x55
    value = (code & 0x0F) << 4
    segment = (code & 0x70) >> 4
    if segment == 0:
        value += 8
    else:
        value = (value + 0x108) << (segment - 1)
    return value if code & 0x80 else -value


def _mulaw_sample(code):
    code = ~code & 0xFF
    value = (((code & 0x0F) << 3) + 0x84) << ((code & 0x70) >> 4)
    return 0x84 - value if code & 0x80 else value - 0x84


# Each G.711 code as a signed 16-bit little-endian sample.
_G711_PCM = {mu: [(f(code) & 0xFFFF).to_bytes(2, "little") for code in range(256)]
             for mu, f in ((False, _alaw_sample), (True, _mulaw_sample))}


def g711_decode(codes, mu):
    """Signed 16-bit little-endian samples of G.711 codes."""
    table = _G711_PCM[mu]
    return b"".join(table[c] for c in codes)


def _section(payload):
    """The PSI section that starts in a packet's payload, or b""."""
    if not payload or 1 + payload[0] + 3 > len(payload):
        return b""
    section = payload[1 + payload[0]:]
    return section[:3 + (((section[1] & 0x0F) << 8) | section[2])]


def ts_voice(data):
    """(rate, samples) of the G.711 voice in a transport stream: the PES
    of the G.711 stream its PMT names; None when there is none."""
    pmts, streams, pes = set(), {}, {}
    frames = []
    for at in range(0, len(data) - TS_PACKET + 1, TS_PACKET):
        packet = data[at:at + TS_PACKET]
        if packet[0] != 0x47 or not packet[3] & 0x10:
            continue
        pid = ((packet[1] & 0x1F) << 8) | packet[2]
        start = packet[1] & 0x40
        payload = packet[4 + (1 + packet[4] if packet[3] & 0x20 else 0):]
        if pid == 0 and start:
            section = _section(payload)
            for entry in range(8, len(section) - 4 - 3, 4):
                if section[entry:entry + 2] != b"\0\0":
                    pmts.add(((section[entry + 2] & 0x1F) << 8) | section[entry + 3])
        elif pid in pmts and start:
            section = _section(payload)
            if len(section) < 12:
                continue
            entry = 12 + (((section[10] & 0x0F) << 8) | section[11])
            while entry + 5 <= len(section) - 4:
                kind = section[entry]
                if kind in TS_VOICE:
                    streams[((section[entry + 1] & 0x1F) << 8) | section[entry + 2]] = kind
                entry += 5 + (((section[entry + 3] & 0x0F) << 8) | section[entry + 4])
        elif pid in streams:
            if start and pes.get(pid):
                frames.append((streams[pid], pes[pid]))
            if start:
                pes[pid] = bytearray(payload)
            elif pid in pes:
                pes[pid] += payload
    frames += [(streams[pid], body) for pid, body in pes.items() if body]
    rate, law, codes = None, None, bytearray()
    for kind, body in frames:
        if len(body) < 9 or body[:3] != b"\0\0\1":
            continue
        length = (body[4] << 8) | body[5]
        frame = bytes(body[9 + body[8]:6 + length if length else len(body)])
        voice = TS_VOICE[kind]
        if voice is None:
            if len(frame) < 44 or frame[:4] != b"RIFF" or int.from_bytes(frame[20:22], "little") not in (
                    WAV_ALAW, WAV_MULAW):
                continue
            voice = (int.from_bytes(frame[20:22], "little") == WAV_MULAW, int.from_bytes(frame[24:28], "little"))
            frame = frame[44:]
        law, rate = voice
        codes += frame
    if rate is None:
        return None
    return rate, g711_decode(bytes(codes), law)


def tone_frequency(rate, samples):
    """The tone of mono 16-bit little-endian samples, from where they cross
    zero: per tenth of a second that sounds (a peak above -40 dBFS) the
    crossings per second between its first and last crossing, and the
    median of those, so that a gap or a click in the voice does not pull
    it; None when nothing sounds. (sox's rough frequency, taken from the
    signal's slope, reads a clean 1 kHz at 8 kHz as 976 Hz.)"""
    values = array.array("h")
    values.frombytes(samples[:len(samples) // 2 * 2])
    if sys.byteorder != "little":
        values.byteswap()
    block = max(rate // 10, 2)
    found = []
    for at in range(0, len(values) - block + 1, block):
        chunk = values[at:at + block]
        if max(abs(v) for v in chunk) < 328:
            continue
        crossings = [i - 1 + chunk[i - 1] / (chunk[i - 1] - chunk[i])
                     for i in range(1, len(chunk)) if (chunk[i - 1] < 0) != (chunk[i] < 0)]
        if len(crossings) >= 3:
            found.append(rate * (len(crossings) - 1) / (2 * (crossings[-1] - crossings[0])))
    return statistics.median(found) if found else None


def tone_line(voice):
    """The log line that names the tone of (rate, samples), or says none
    came."""
    if voice is None or not voice[1]:
        return "device-session talk tone none"
    rate, samples = voice
    frequency = tone_frequency(rate, samples)
    if frequency is None:
        return "device-session talk tone none"
    return "device-session talk tone %.1f Hz rate %d samples %d" % (frequency, rate, len(samples) // 2)


class ClientParts:
    """Reads the client's multipart parts: (headers, body) per part."""

    def __init__(self, sock):
        self.sock = sock
        self.data = b""

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise EOFError
        self.data += chunk

    def next(self):
        while b"\r\n\r\n" not in self.data:
            self._fill()
        head, self.data = self.data.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        length = int(headers.get("content-length", "0"))
        while len(self.data) < length + 2:
            self._fill()
        body, self.data = self.data[:length], self.data[length + 2:]
        return lines[0], headers, body


class Session:
    def __init__(self, sock, scenario, sim):
        self.sock = sock
        self.scenario = scenario
        self.sim = sim
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        self.started = False
        self.window = 0
        self.acked = 0
        self.closed = False
        self.late_answer = b""
        self.start_read_at = None
        self.talk = None
        self.playback = None
        self.seek_to = None
        # [(offset, seconds)] of a stamped live film's pictures (where each
        # video PES begins, with its clock packet, and its time after the
        # first picture's), when it is one.
        self.frames = None
        if scenario.get("talk_out"):
            self.talk = TalkStore(scenario["talk_out"], sim, scenario.get("encrypt"))

    def write(self, data):
        with self.lock:
            self.sock.sendall(data)

    def read_commands(self):
        checker = device_commands.CommandChecker()
        parts = ClientParts(self.sock)
        try:
            while True:
                first, headers, body = parts.next()
                read_at = time.monotonic()
                if first.endswith("--") and not body:
                    continue
                if headers.get("content-type") == "audio/mp2t":
                    if self.talk is None:
                        # The world's device hears a talk without storing it.
                        self.talk = TalkStore(None, self.sim, self.scenario.get("encrypt"))
                    self.talk.part(headers, body)
                    continue
                answer, problem = checker.check(body)
                self.sim.say("device-session command %s %s" % ("OK" if problem is None else "BAD " + problem,
                                                              body.decode("utf-8", "replace")))
                envelope = json.loads(body)
                if envelope.get("type") == "notification":
                    if envelope["params"].get("event_type") == "stream_sequence":
                        with self.lock:
                            self.acked = int(headers.get("x-data-received", "-1"))
                            self.sim.say("device-session ack %d sent %d" % (self.acked, self.sent))
                            self.changed.notify_all()
                    continue
                params = envelope["params"]
                key = next((k for k in params if k in device_commands.START_METHODS), None)
                request = next((k for k in params if k not in ("method", "extra_data")), "?")
                self.sim.say("device-session request %s session %s" % (request, headers.get("x-session-id", "-1")))
                if problem is None and key in PLAYBACK_KEYS:
                    self.begin_playback(params[key])
                elif problem is None and request == "play" and isinstance(params["play"], dict):
                    self.control_playback(params["play"])
                refused = self.scenario.get("answer_errors", {}).get(request)
                if refused is not None and problem is None:
                    reply = {"params": {"error_code": int(refused)}, "seq": envelope["seq"], "type": "response"}
                elif key is None:
                    reply = answer
                else:
                    reply_params = dict(START_ANSWER)
                    if self.scenario.get("missing_session_id"):
                        del reply_params["session_id"]
                    reply = {"params": reply_params, "seq": envelope["seq"], "type": "response"}
                if refused is not None and key is not None:
                    # The session never starts: no media follow.
                    with self.lock:
                        self.closed = True
                        self.changed.notify_all()
                text = device_commands.canonical(reply).encode()
                if key is not None and self.scenario.get("wrong_seq"):
                    wrong = dict(reply, seq=envelope["seq"] + 7)
                    self.sim.say("device-session fault wrong seq %d" % wrong["seq"])
                    self.write(stream_device.part(DEVICE_BOUNDARY, device_commands.canonical(wrong).encode(),
                                                  content_type="application/json"))
                answer_part = stream_device.part(DEVICE_BOUNDARY, text, content_type="application/json")
                if key is not None and self.scenario.get("late_session_id"):
                    with self.lock:
                        self.late_answer = answer_part
                else:
                    self.write(answer_part)
                if key is not None:
                    with self.lock:
                        if self.start_read_at is None:
                            self.start_read_at = read_at
                        self.window = int(headers.get("x-data-window-size", "0"))
                        self.started = True
                        self.sim.say("device-session start %s seq %d window %d" % (key, envelope["seq"], self.window))
                        self.changed.notify_all()
        except EOFError:
            # Over a relay a live view ends by closing the stream, not by a
            # stop request: the device sees its client go.
            if self.started:
                self.sim.say("device-session end session %d client closed" % SESSION_ID)
            with self.lock:
                self.closed = True
                self.changed.notify_all()
        except (OSError, ValueError):
            with self.lock:
                self.closed = True
                self.changed.notify_all()
        finally:
            if self.talk is not None:
                self.talk.close()

    def begin_playback(self, request):
        """A playback start: the stored recording of its range is what the
        device sends, stamped with the recording's own times."""
        start = int(request.get("start_time", "0"))
        # A first-version start names no end: the stored recording's own.
        end = int(request.get("end_time", "0") or 0) or stored_end(start)
        speed = request.get("scale", "1/1")
        with self.lock:
            self.playback = {"start": start, "end": end, "speed": speed}
            self.changed.notify_all()
        self.sim.say("device-session playback %d-%d client %s types %s speed %s" %
                     (start, end, request.get("client_id", "-"), event_types_text(request), speed))

    def control_playback(self, play):
        """Seeks restart the recording at the asked time, inside the
        played range; speed changes pace what follows."""
        with self.lock:
            if self.playback is None:
                return
            if "start_time" in play:
                at = int(play["start_time"])
                low, high = self.playback["start"], self.playback["end"] or at
                # The asked time is logged as it came: clamping to the day
                # is the client's job, and this log is how a test sees it.
                self.sim.say("device-session seek %d" % at)
                self.seek_to = min(max(at, low), high)
            if "scale" in play:
                self.playback["speed"] = play["scale"]
                self.sim.say("device-session speed %s" % play["scale"])
            self.changed.notify_all()

    def notify(self):
        notes = [(SESSION_ID, n) for n in NOTIFICATIONS] if self.scenario.get("notifications") else []
        if self.scenario.get("unknown_finish"):
            notes.append((99, {"event_type": "stream_finish", "reason": "finish"}))
        for session_id, params in notes:
            text = device_commands.canonical({"params": params, "type": "notification"}).encode()
            self.write(stream_device.part(DEVICE_BOUNDARY, text, content_type="application/json",
                                          session_id=session_id))
            self.sim.say("device-session notification %s session %d" % (params["event_type"], session_id))

    def stream(self, media):
        change = self.scenario.get("window_change")
        digest = hashlib.sha256()
        self.sent = 0
        with self.lock:
            while not self.started and not self.closed:
                self.changed.wait(0.5)
            playback = self.playback
        rate = float(self.scenario.get("rate", 0))
        recording = None
        if playback is not None and self.scenario.get("playback_media"):
            with open(self.scenario["playback_media"], "rb") as source:
                recording = source.read()
            media = clock_stamped(recording, playback["start"])
            rate = film_rate(float(self.scenario.get("playback_rate", 0)), recording, media)
        size = int(self.scenario.get("part_size", 0)) or default_part_size(media)
        # A paced live film goes out picture by picture at its pictures'
        # times, as a camera sends each one when its encoder is done with it.
        frames = self.frames if recording is None and rate > 0 else None
        began = time.monotonic()
        frame = 0
        self.notify()
        late = self.scenario.get("late_session_id", 0)
        finish = self.scenario.get("finish")
        at = 0
        retimer = Retimer()
        # A playback's pace counts from (when, bytes sent) at its last start,
        # seek or speed change; see pace_playback.
        paced = None
        paced_speed = None
        while at < len(media):
            if recording is not None:
                with self.lock:
                    seek, self.seek_to = self.seek_to, None
                    speed = speed_factor(self.playback["speed"])
                if seek is not None:
                    # The recording again from its first picture, on the
                    # clock of the time sought.
                    media = clock_stamped(recording, seek)
                    at = 0
                    retimer = Retimer()
                    paced = None
                if speed != paced_speed:
                    paced, paced_speed = None, speed
                retimer.set_speed(speed)
            seq = self.sent + 1
            if finish is not None and seq == int(self.scenario.get("finish_after", 2)) + 1:
                session_id = int(self.scenario.get("finish_session", SESSION_ID))
                text = device_commands.canonical({"params": finish, "type": "notification"}).encode()
                self.write(stream_device.part(DEVICE_BOUNDARY, text, content_type="application/json",
                                              session_id=session_id))
                self.sim.say("device-session finish %s session %d after %d" %
                             (finish.get("reason", finish.get("event_type")), session_id, self.sent))
                with self.lock:
                    while not self.closed:
                        self.changed.wait(0.5)
                return
            if late and seq == late + 1:
                self.sim.say("device-session fault late session_id after %d parts" % late)
                self.write(self.late_answer)
            announce = None
            with self.lock:
                if change and seq == change["at"]:
                    self.window = change["size"]
                    announce = self.window
                    self.sim.say("device-session window %d at %d" % (self.window, seq))
                while self.window > 0 and seq - self.acked > self.window and not self.closed:
                    self.changed.wait(0.5)
                if self.closed:
                    return
            end = at + size
            if frames:
                while frame + 1 < len(frames) and frames[frame + 1][0] <= at:
                    frame += 1
                if frame + 1 < len(frames):
                    end = min(end, frames[frame + 1][0])
                due = began + frames[frame][1] - time.monotonic()
                if due > 0:
                    time.sleep(due)
            body = media[at:end]
            at = end
            if recording is not None:
                body = retimer.retimed(body)
            self.write(stream_device.part(DEVICE_BOUNDARY, body, content_type="video/mp2t", session_id=SESSION_ID,
                                          sequence=seq, window=announce))
            digest.update(body)
            self.sent = seq
            if seq == 1 and self.start_read_at is not None:
                self.sim.say("device-session first-part %.3f" % ((time.monotonic() - self.start_read_at) * 1000.0))
            if rate > 0 and not frames:
                if recording is None:
                    # A live device sends as it films.
                    time.sleep(len(body) / rate)
                else:
                    paced = pace_playback(paced, len(body), rate, speed)
        self.sim.say("device-session sent %d %d sha256 %s" % (self.sent, len(media), digest.hexdigest()))


PLAYBACK_KEYS = ("playback", "playback2")

# How far ahead of the play a device reads its recording, in seconds of
# the recording at normal speed.
PLAYBACK_LEAD = 0.5


def pace_playback(paced, sent, rate, speed):
    """Waits until the playback may send on after `sent` more bytes of a
    recording of `rate` bytes a second played at `speed`; gives the new
    (start, bytes) to pass next time (None starts a pace now).

    A recorder reads ahead of the play and sends on its own clock: the first
    PLAYBACK_LEAD seconds go at once, and what follows keeps the pace from the
    start, so time lost to a busy host is made up rather than added to every
    later part (sleeping each part's share on its own had a loaded device send
    a slow playback up to a sixth behind its speed, with nothing buffered at
    the client to bridge it)."""
    start, total = paced if paced is not None else (time.monotonic(), 0)
    total += sent
    due = start + max(0.0, total - rate * PLAYBACK_LEAD) / (rate * speed)
    delay = due - time.monotonic()
    if delay > 0:
        time.sleep(delay)
    return start, total


def event_types_text(request):
    """The recording types a playback asks for, as "1,2" ("-" for all):
    from the list form or the bit set (bit n-1 for type n)."""
    listed = request.get("event_type", request.get("event_type_exclude"))
    if listed is None:
        mask = request.get("type", request.get("type_exclude", 0))
        listed = [bit + 1 for bit in range(32) if mask >> bit & 1]
    return ",".join(str(t) for t in listed) or "-"


def _world_recordings():
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "world.json"), encoding="utf-8") as source:
        world = json.load(source)
    return [(r["startTime"], r["endTime"]) for d in world.get("devices", []) for r in d.get("recordings", [])]


WORLD_RECORDINGS = _world_recordings()


def stored_end(start):
    """The end of the world's recording that holds start, or 0."""
    return next((end for begin, end in WORLD_RECORDINGS if begin <= start < end), 0)


def film_rate(rate, film, stamped):
    """The pace in bytes per second of the stamped film, given the film's
    own: the clock packets go out beside the film, which still plays in
    real time (paced at the film's rate, a stamped live view fell behind by
    a quarter and the client dropped what came late)."""
    return rate * len(stamped) / len(film) if film else rate


def default_part_size(media):
    """The device's part size when the scenario names none: 4096 bytes, cut
    down to whole packets of an MPEG-TS media. The client ends every preview
    part with a TS null packet of its own, so a part that split a packet
    would lose it (and the decoder the rest of its group of pictures)."""
    if media and len(media) % TS_PACKET == 0 and media[0] == 0x47:
        return 4096 // TS_PACKET * TS_PACKET
    return 4096


def speed_factor(scale):
    """The pace of "N/D"; an unusable one plays at normal speed."""
    try:
        numerator, denominator = (int(v) for v in scale.split("/"))
    except ValueError:
        return 1.0
    return numerator / denominator if numerator > 0 and denominator > 0 else 1.0


TS_PACKET = 188
TS_PRIVATE_PID = 0x1FFF


def _read_timestamp(b):
    """A PES header's 33-bit PTS or DTS from its 5 bytes."""
    return (((b[0] >> 1) & 0x07) << 30) | (b[1] << 22) | ((b[2] >> 1) << 15) | (b[3] << 7) | (b[4] >> 1)


def _timestamp_bytes(marker, value):
    """The 5 bytes of a PES header's PTS or DTS (marker 2, 3 or 1)."""
    value &= (1 << 33) - 1
    return bytes([(marker << 4) | ((value >> 29) & 0x0E) | 1, (value >> 22) & 0xFF,
                  ((value >> 14) & 0xFE) | 1, (value >> 7) & 0xFF, ((value << 1) & 0xFE) | 1])


class Retimer:
    """The time stamps of a playback above normal speed, as the device's
    scale capability says it sends them (changePts 1 for 2 and 4): the
    recording's PTS, DTS and PCR divided by the speed, so that the stream
    keeps real-time pace while the recording goes by faster. Below or at
    normal speed the stamps stay the recording's own (the client slows its
    render instead). Continuous across speed changes: each new speed starts
    from where the stamps stood."""

    def __init__(self):
        self.speed = 1.0
        self.pending = None
        self.anchor_in = None
        self.anchor_out = None

    def set_speed(self, speed):
        speed = speed if speed > 1.0 else 1.0
        if speed != (self.pending if self.pending is not None else self.speed):
            self.pending = speed

    def _map(self, value):
        if self.anchor_in is None or self.pending is not None:
            out = value if self.anchor_in is None else self.anchor_out + (value - self.anchor_in) / self.speed
            self.anchor_in, self.anchor_out = value, out
            if self.pending is not None:
                self.speed, self.pending = self.pending, None
        return int(round(self.anchor_out + (value - self.anchor_in) / self.speed))

    def retimed(self, part):
        """The part's TS packets with their stamps mapped; anything else
        as it came."""
        if not part or len(part) % TS_PACKET or part[0] != 0x47:
            return part
        out = bytearray(part)
        for p in range(0, len(out), TS_PACKET):
            control = (out[p + 3] >> 4) & 3
            offset = p + 4
            if control & 2:
                length = out[p + 4]
                if length >= 7 and out[p + 5] & 0x10:
                    b = out[p + 6:p + 12]
                    base = (b[0] << 25) | (b[1] << 17) | (b[2] << 9) | (b[3] << 1) | (b[4] >> 7)
                    extension = ((b[4] & 1) << 8) | b[5]
                    mapped = self._map(base) & ((1 << 33) - 1)
                    out[p + 6:p + 12] = bytes([(mapped >> 25) & 0xFF, (mapped >> 17) & 0xFF, (mapped >> 9) & 0xFF,
                                               (mapped >> 1) & 0xFF, ((mapped & 1) << 7) | 0x7E | (extension >> 8),
                                               extension & 0xFF])
                offset = p + 5 + length
            if not out[p + 1] & 0x40 or not control & 1 or offset + 19 > p + TS_PACKET:
                continue
            if out[offset:offset + 3] != b"\x00\x00\x01":
                continue
            flags = out[offset + 7] >> 6
            if flags & 2:
                at = offset + 9
                out[at:at + 5] = _timestamp_bytes(3 if flags == 3 else 2, self._map(_read_timestamp(out[at:at + 5])))
            if flags == 3:
                at = offset + 14
                out[at:at + 5] = _timestamp_bytes(1, self._map(_read_timestamp(out[at:at + 5])))
        return bytes(out)


def _pes_pts(packet):
    """The PTS of the PES that starts in the TS packet, or None."""
    if not packet[1] & 0x40 or not packet[3] & 0x10:
        return None
    offset = 4 + (1 + packet[4] if packet[3] & 0x20 else 0)
    pes = packet[offset:]
    if len(pes) < 14 or pes[:3] != b"\x00\x00\x01" or not pes[7] & 0x80:
        return None
    p = pes[9:14]
    return (((p[0] >> 1) & 7) << 30) | (p[1] << 22) | ((p[2] >> 1) << 15) | (p[3] << 7) | (p[4] >> 1)


def clock_stamped(media, start_seconds):
    """The MPEG-TS media with the device's clock in front of every video
    PES: a private packet on PID 0x1FFF (kind 1, the UTC seconds as 8
    big-endian bytes at offset 3) as devices send it, the time being
    start_seconds plus the PES's PTS. Media that is no TS come back as
    they are."""
    if not media or len(media) % TS_PACKET or media[0] != 0x47:
        return media
    template, stamps, _ = _stamp_layout(media)
    out = bytearray(template)
    for at, seconds in stamps:
        out[at:at + 8] = (start_seconds + seconds).to_bytes(8, "big")
    return bytes(out)


def stamped_frame_times(media):
    """[(offset, seconds)] of clock_stamped(media, ...)'s pictures, whatever
    its clock: where each video PES begins (with the clock packet before
    it) and its time after the first picture's; the bytes before the second
    picture go with the first."""
    if not media or len(media) % TS_PACKET or media[0] != 0x47:
        return []
    return _stamp_layout(media)[2]


_stamp_layouts = {}
_stamp_layouts_lock = threading.Lock()


def _stamp_layout(media):
    """Where clock_stamped puts its clock packets: the stamped media with
    the seconds left 0, [(offset of the seconds, seconds after the first
    picture)] and its stamped_frame_times. Made once per film: a camera stamps as
    it films, so stamping the whole film in front of a start answer would
    be a delay no camera has."""
    with _stamp_layouts_lock:
        if media in _stamp_layouts:
            return _stamp_layouts[media]
    out = bytearray()
    stamps = []
    frames = []
    first_pts = None
    for at in range(0, len(media), TS_PACKET):
        packet = media[at:at + TS_PACKET]
        pid = ((packet[1] & 0x1F) << 8) | packet[2]
        pts = _pes_pts(packet) if pid == VIDEO_PID else None
        if pts is not None:
            first_pts = pts if first_pts is None else first_pts
            frames.append((0 if not frames else len(out), (pts - first_pts) / 90000.0))
            header = bytes([0x47, TS_PRIVATE_PID >> 8, TS_PRIVATE_PID & 0xFF, 0x10])
            stamps.append((len(out) + len(header) + 3, (pts - first_pts) // 90000))
            payload = bytes([1, 0, 0]) + bytes(8)
            out += header + payload + b"\xff" * (TS_PACKET - len(header) - len(payload))
        out += packet
    layout = (bytes(out), stamps, frames)
    with _stamp_layouts_lock:
        _stamp_layouts[media] = layout
    return layout


# ffmpeg's MPEG-TS muxer puts the first video stream on this PID.
VIDEO_PID = 0x100


def rtp_of(media):
    """The RTP packets ffmpeg sends for the media file's video and audio:
    a list of (0 video | 1 audio, packet) in the order they arrived."""
    sockets = []
    for _ in range(2):
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.bind((stream_device.LOOPBACK, 0))
        udp.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
        sockets.append(udp)
    urls = ["rtp://%s:%d" % (stream_device.LOOPBACK, udp.getsockname()[1]) for udp in sockets]
    sender = subprocess.Popen(["ffmpeg", "-nostdin", "-v", "error", "-i", media,
                               "-map", "0:v", "-c", "copy", "-f", "rtp", urls[0],
                               # RTP's AAC needs the encoder's global header, which a copy out of TS lacks.
                               "-map", "0:a", "-c:a", "aac", "-ar", "16000", "-ac", "1", "-f", "rtp", urls[1]],
                              stdout=subprocess.DEVNULL)
    packets = []
    try:
        idle = 0
        while idle < 3:
            ready, _, _ = select.select(sockets, [], [], 0.2)
            if not ready:
                idle = idle + 1 if sender.poll() is not None else 0
                continue
            for udp in ready:
                packets.append((sockets.index(udp), udp.recvfrom(65536)[0]))
    finally:
        sender.wait()
        for udp in sockets:
            udp.close()
    return packets


def json_message(text, cseq, session_id=None):
    """A device's answer or notification in the MULTITRANS stream."""
    lines = ["RTSP/1.0 200 OK", "CSeq: %s" % cseq]
    if session_id is not None:
        lines.append("X-Session-Id: %d" % session_id)
    lines += ["Content-Type: application/json", "Content-Length: %d" % len(text)]
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + text


def serve_multitrans(sock, scenario, sim):
    reader = sock.makefile("rb")
    first = stream_device.read_message(reader)
    if first is None:
        return
    sim.say("device-session handshake " + first[3].hex())
    if not scenario.get("auth"):
        # Behind the platform's relay the client is the platform's to
        # check: the device takes the opening message as the first command.
        serve_multitrans_commands(sock, reader, scenario, sim, None, first)
        return
    sock.sendall(stream_device.response(401, "Unauthorized", first[1].get("cseq", "0"),
                                        [stream_device.challenge_line(scenario)]))
    answer = stream_device.read_message(reader)
    if answer is None:
        return
    _, headers, _, _ = answer
    ok, reason, _ = stream_device.check_authorization(headers.get("authorization", ""), scenario)
    sim.say("device-session auth %s %s" % ("ok" if ok else "bad", reason))
    if not ok:
        sock.sendall(stream_device.response(403, "Forbidden", headers.get("cseq", "0")))
        return
    sock.sendall(stream_device.response(200, "OK", headers.get("cseq", "0")))
    talk = TalkStore(scenario["talk_out"], sim) if scenario.get("talk_out") else None
    try:
        serve_multitrans_commands(sock, reader, scenario, sim, talk)
    finally:
        if talk is not None:
            talk.close()


def read_multitrans_item(reader, talk):
    """The next message, or None at the end; with talk, "$" frames in
    between go to its store."""
    while talk is not None and reader.peek(1)[:1] == b"$":
        head = reader.read(4)
        if len(head) < 4:
            return None
        packet = reader.read(int.from_bytes(head[2:4], "big"))
        talk.rtp(packet)
    return stream_device.read_message(reader)


class LiveRtp:
    """A live MULTITRANS device's sender: the media's RTP in "$" frames,
    each when its time comes, from the start answer until the client goes.
    packets are live_rtp_of's. It shares the socket with the command
    reader, whose answers go through write."""

    def __init__(self, sock, packets, sim):
        self.sock = sock
        self.packets = packets
        self.sim = sim
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.thread = None

    def write(self, data):
        with self.lock:
            self.sock.sendall(data)

    def start(self):
        if self.thread is None:
            self.thread = threading.Thread(target=self._send, daemon=True)
            self.thread.start()

    @property
    def started(self):
        return self.thread is not None

    def stop(self):
        self.stopping.set()
        if self.thread is not None:
            self.thread.join(5)

    def _send(self):
        began = time.monotonic()
        filmed = time.time()
        frames = 0
        try:
            for offset, kind, packet in self.packets:
                if self.stopping.wait(max(0.0, began + offset - time.monotonic())):
                    return
                if kind == 0:
                    packet = clock_extended(packet, filmed + offset)
                self.write(stream_device.frame(2 + kind, packet))
                frames += 1
        except OSError:
            return
        self.sim.say("device-session live frames %d" % frames)


# The dynamic payload type of a camera's AAC: the platform's audio types
# are 0 to 23 and 101 to 104 (ffmpeg's 97 reads as video to a client).
CAMERA_AAC_PAYLOAD = 104


def as_camera_sends(packets):
    """ffmpeg's RTP as this platform's cameras packetize it: every H.264
    STAP-A video packet (NAL type 24, which ffmpeg sends for small units)
    split into one single-NAL packet per unit (cameras send single units
    and FU-A only) without access unit delimiters, the video sequence numbers renumbered from the first,
    the marker left on the access unit's last packet; and the audio under
    CAMERA_AAC_PAYLOAD."""
    out = []
    sequence = None
    for kind, packet in packets:
        if kind == 1 and len(packet) >= 12:
            out.append((kind, packet[:1] + bytes([(packet[1] & 0x80) | CAMERA_AAC_PAYLOAD]) + packet[2:]))
            continue
        if kind != 0 or len(packet) < 13:
            out.append((kind, packet))
            continue
        header, payload = packet[:12], packet[12:]
        sequence = int.from_bytes(header[2:4], "big") if sequence is None else sequence
        units = [payload]
        if payload[0] & 0x1F == 24:
            units, at = [], 1
            while at + 2 <= len(payload):
                size = int.from_bytes(payload[at:at + 2], "big")
                units.append(payload[at + 2:at + 2 + size])
                at += 2 + size
        # Cameras send no access unit delimiters (type 9), which ffmpeg's
        # TS carries: each would reach a client as a frame of its own.
        units = [u for u in units if u and u[0] & 0x1F != 9]
        for index, unit in enumerate(units):
            marker = header[1] & 0x80 if index == len(units) - 1 else 0
            fixed = bytes([header[0], (header[1] & 0x7F) | marker]) + (sequence & 0xFFFF).to_bytes(2, "big")
            out.append((kind, fixed + header[4:] + unit))
            sequence += 1
    return out


def clock_extended(packet, seconds):
    """The RTP packet with the camera's clock in a header extension, as a
    live camera stamps its video: profile 1, the UTC time in microseconds
    as 8 big-endian bytes. A packet that has an extension or CSRCs
    already comes back as it is."""
    if packet[0] & 0x1F:
        return packet
    extension = (1).to_bytes(2, "big") + (2).to_bytes(2, "big") + int(seconds * 1e6).to_bytes(8, "big")
    return bytes([packet[0] | 0x10]) + packet[1:12] + extension + packet[12:]


_live_packets = {}
_live_packets_lock = threading.Lock()


# The RTP clock rates of the live stream: H.264 video, 16 kHz AAC.
LIVE_CLOCKS = (90000.0, 16000.0)


def in_time_order(packets):
    """(seconds from the start, kind, packet) of each packet by its own
    track's timestamp, in that order: ffmpeg's output runs the audio up to
    half a second behind the video, which a camera filming both would not."""
    firsts = {}
    timed = []
    for kind, packet in packets:
        stamp = int.from_bytes(packet[4:8], "big")
        first = firsts.setdefault(kind, stamp)
        since = (stamp - first) % (1 << 32)
        # Both clocks from 0, as the camera's tracks start together.
        packet = packet[:4] + since.to_bytes(4, "big") + packet[8:]
        timed.append((since / LIVE_CLOCKS[kind], kind, packet))
    return sorted(timed, key=lambda entry: entry[0])


def live_rtp_of(media):
    """The live stream's RTP, made once per process: every live connection
    films the same bars, and a start answer should not wait for ffmpeg."""
    with _live_packets_lock:
        if media not in _live_packets:
            _live_packets[media] = in_time_order(as_camera_sends(rtp_of(media)))
        return _live_packets[media]


def serve_multitrans_commands(sock, reader, scenario, sim, talk, first=None):
    if talk is not None:
        packets = []
    elif scenario.get("live"):
        packets = live_rtp_of(scenario["media"])
    else:
        packets = rtp_of(scenario["media"])
    live = LiveRtp(sock, packets, sim) if scenario.get("live") and talk is None else None
    try:
        serve_multitrans_messages(sock, reader, sim, talk, packets, live, first)
    finally:
        if live is not None:
            live.stop()


def serve_multitrans_messages(sock, reader, sim, talk, packets, live, first):
    write = live.write if live is not None else sock.sendall
    checker = device_commands.CommandChecker()
    while True:
        try:
            message, first = first or read_multitrans_item(reader, talk), None
        except OSError:
            message = None
        if message is None:
            if live is not None and live.started:
                sim.say("device-session end session %d client closed" % SESSION_ID)
            return
        line, headers, body, _ = message
        if line.startswith("TEARDOWN "):
            sim.say("device-session teardown")
            write(stream_device.response(200, "OK", headers.get("cseq", "0")))
            return
        answer, problem = checker.check(body)
        sim.say("device-session command %s %s" % ("OK" if problem is None else "BAD " + problem,
                                                  body.decode("utf-8", "replace")))
        envelope = json.loads(body)
        if envelope.get("type") == "notification":
            continue
        key = next((k for k in envelope["params"] if k in device_commands.START_METHODS), None)
        reply = answer
        if key is not None:
            reply = {"params": dict(START_ANSWER), "seq": envelope["seq"], "type": "response"}
        write(json_message(device_commands.canonical(reply).encode(), headers.get("cseq", "0")))
        if key is None:
            continue
        sim.say("device-session start %s seq %d" % (key, envelope["seq"]))
        if talk is not None:
            continue
        if live is not None:
            live.start()
            continue
        digests = [hashlib.sha256(), hashlib.sha256()]
        counts = [0, 0]
        sizes = [0, 0]
        data = bytearray()
        for kind, packet in packets:
            data += stream_device.frame(2 + kind, packet)
            digests[kind].update(packet)
            counts[kind] += 1
            sizes[kind] += 4 + len(packet)
        # Said before the bytes go, so that a client knows what to wait for.
        for kind in (0, 1):
            sim.say("device-session rtp channel %d frames %d bytes %d sha256 %s"
                    % (2 + kind, counts[kind], sizes[kind], digests[kind].hexdigest()))
        finish = {"params": {"event_type": "stream_finish", "reason": "finish"}, "type": "notification"}
        data += json_message(device_commands.canonical(finish).encode(), 0, SESSION_ID)
        sock.sendall(bytes(data))


def serve_session(sock, scenario, sim):
    """The "device-session" mode of the stream device's connections."""
    if scenario.get("version") == 4:
        serve_multitrans(sock, scenario, sim)
        return
    if scenario.get("talk_out"):
        # The device only listens: the reader runs until the client closes.
        session = Session(sock, scenario, sim)
        session.sent = 0
        session.read_commands()
        return
    with open(scenario["media"], "rb") as source:
        media = source.read()
    if scenario.get("version") == 1:
        sock.sendall(media)
        sim.say("device-session sent 1 %d sha256 %s" % (len(media), hashlib.sha256(media).hexdigest()))
        return
    session = Session(sock, scenario, sim)
    session.sent = 0
    reader = threading.Thread(target=session.read_commands, daemon=True)
    reader.start()
    if scenario.get("clock"):
        # A live device stamps its stream with the time it films. The
        # commands are read meanwhile, so that what stamping costs counts in
        # the device's own time from the start request to its first part
        # instead of delaying the request unseen.
        stamped = clock_stamped(media, int(time.time()))
        session.scenario = dict(scenario, rate=film_rate(float(scenario.get("rate", 0)), media, stamped))
        session.frames = stamped_frame_times(media)
        media = stamped
    session.stream(media)
    reader.join(30)  # the reader sees the client close


def prepare_film(path):
    """Reads the film at path once, so that the first session that sends
    it finds its clock packets laid out (see _stamp_layout)."""
    with open(path, "rb") as source:
        _stamp_layout(source.read())


def start(sim, argv=()):
    """The stream device's listener, with this session as one more mode."""
    stream_device.SCENARIOS["device-session"] = serve_session
    stream_device.start(sim, argv)
