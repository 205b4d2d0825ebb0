"""Device-session sub-service: one device stream session on loopback TCP.

    zelsim.py device-session     announces "stream-device 127.0.0.1 PORT"

It is the stream device (stream_device.py) with one more scenario mode;
every connection starts with the test's control line:

    SCENARIO {"mode": "device-session", "version": 1|3, "media": PATH, ...}\\n

version 1: the device writes the media file as a plain stream body.

version 3: multipart both ways. The device reads the client's parts
(boundary "--client-stream-boundary--"), checks every JSON command with
device_commands' checker, and answers a start request with

    {"error_code":0,"session_id":"17","av_config":[...],"interleaved":[...]}

(without "session_id" when the scenario says "missing_session_id"), then
streams the media file as parts of "part_size" bytes for session 17, each
with its X-Data-Sequence. With a window (the start request's
X-Data-Window-Size) it keeps at most that many parts unacknowledged; a
"window_change" {"at": SEQ, "size": N} announces a new window on that part.

Log lines: "device-session command OK|BAD ...", "device-session start KEY
seq N window W", "device-session ack R sent S" for each stream_sequence
notification (R its X-Data-Received), "device-session window N at S",
"device-session sent PARTS BYTES sha256 HEX" when the media is out.
"""

import hashlib
import json
import threading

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

    def write(self, data):
        with self.lock:
            self.sock.sendall(data)

    def read_commands(self):
        checker = device_commands.CommandChecker()
        parts = ClientParts(self.sock)
        try:
            while True:
                first, headers, body = parts.next()
                if first.endswith("--") and not body:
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
                if key is None:
                    reply = answer
                else:
                    reply_params = dict(START_ANSWER)
                    if self.scenario.get("missing_session_id"):
                        del reply_params["session_id"]
                    reply = {"params": reply_params, "seq": envelope["seq"], "type": "response"}
                text = device_commands.canonical(reply).encode()
                self.write(stream_device.part(DEVICE_BOUNDARY, text, content_type="application/json"))
                if key is not None:
                    with self.lock:
                        self.window = int(headers.get("x-data-window-size", "0"))
                        self.started = True
                        self.sim.say("device-session start %s seq %d window %d" % (key, envelope["seq"], self.window))
                        self.changed.notify_all()
        except (EOFError, OSError, ValueError):
            with self.lock:
                self.closed = True
                self.changed.notify_all()

    def stream(self, media):
        size = int(self.scenario.get("part_size", 4096))
        change = self.scenario.get("window_change")
        digest = hashlib.sha256()
        self.sent = 0
        with self.lock:
            while not self.started and not self.closed:
                self.changed.wait(0.5)
        for at in range(0, len(media), size):
            seq = self.sent + 1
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
            body = media[at:at + size]
            self.write(stream_device.part(DEVICE_BOUNDARY, body, content_type="video/mp2t", session_id=SESSION_ID,
                                          sequence=seq, window=announce))
            digest.update(body)
            self.sent = seq
        self.sim.say("device-session sent %d %d sha256 %s" % (self.sent, len(media), digest.hexdigest()))


def serve_session(sock, scenario, sim):
    """The "device-session" mode of the stream device's connections."""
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
    session.stream(media)
    reader.join(30)  # the reader sees the client close


def start(sim, argv=()):
    """The stream device's listener, with this session as one more mode."""
    stream_device.SCENARIOS["device-session"] = serve_session
    stream_device.start(sim, argv)
