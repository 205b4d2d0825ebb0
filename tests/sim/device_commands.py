"""A device's side of the JSON command envelope of a stream session.

The checks follow the wire description of the envelope alone:

  request       {"params": BODY, "seq": N, "type": "request"}
  notification  {"params": PARAMS, "type": "notification"}

written compactly (no blanks after "," and ":"), members of every object in
ascending byte order of their names, non-ASCII as raw UTF-8. "seq" runs 0, 1,
2, ... on one connection (24 bits, then back to 0). A request BODY has
"method" ("do" for control requests, "get" for session starts), one request
key with its value, and optionally "extra_data": {"share_info": S} with a
non-empty S. Notifications carry "event_type" ("stream_sequence" with an
optional "sequence" above 0, or "stream_finish" with a "reason").

CommandChecker.check(line) returns (answer, problem): answer is the response
envelope the device writes back for a request, {"params": {"error_code": 0},
"seq": N, "type": "response"}, or with error_code -1 and "error" naming the
problem. A device answers no notification; for the JSON-lines service below
the checker still gives one verdict line {"params": {...}, "type": "checked"}
so that a test learns the outcome of each line it wrote.

start(sim) is the "commands" sub-service: a TCP listener on loopback
("commands 127.0.0.1 PORT"); each connection is one device session channel
with its own seq count; every line received gets one answer line. Each
verdict is also printed as "commands-checked OK|BAD TEXT" on standard output.
"""

import json
import re
import socket

LOOPBACK = "127.0.0.1"
SEQ_MODULUS = 1 << 24

START_METHODS = {"preview", "playback", "playback2", "talk", "download", "panorama", "upload", "photo"}
RESOLUTIONS = {"VGA", "QVGA", "HD", "THIRD"}
FINISH_REASONS = {
    "finish", "share_finish", "permission_deny", "channel_offline", "channel_invalid",
    "internal_error", "interrupt", "password_changed", "media_encrypt_changed",
    "relay_lifetime_expired", "channel_talk_busy", "channel_busy", "unbind_device",
    "cancel_trustee", "time_expired", "undefined",
}
PLAY_KEYS = {"start_time", "end_time", "timestamp", "scale", "type", "type_exclude",
             "event_type", "event_type_exclude"}
DIGITS = re.compile(r"^[0-9]+$")
SIGNED_DIGITS = re.compile(r"^-?[0-9]+$")
SCALE = re.compile(r"^-?[0-9]+/-?[0-9]+$")


class Problem(Exception):
    pass


def _is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def _channels(value, what):
    if not isinstance(value, list) or not value:
        raise Problem("%s must be a non-empty array" % what)
    for channel in value:
        if not _is_int(channel) or channel < 0:
            raise Problem("%s holds %r, not a channel number of 0 or more" % (what, channel))


def _check_play(value):
    if value is None:
        return
    if not isinstance(value, dict) or not value:
        raise Problem("play must be null or a non-empty object")
    unknown = set(value) - PLAY_KEYS
    if unknown:
        raise Problem("play has unknown members %s" % sorted(unknown))
    for key in ("start_time", "end_time", "timestamp"):
        if key in value and not (isinstance(value[key], str) and DIGITS.match(value[key])):
            raise Problem("play %s must be a text of decimal digits" % key)
    if "scale" in value and not (isinstance(value["scale"], str) and SCALE.match(value["scale"])):
        raise Problem("play scale must be N/D")
    masks = [k for k in ("type", "type_exclude") if k in value]
    lists = [k for k in ("event_type", "event_type_exclude") if k in value]
    if len(masks) + len(lists) > 1:
        raise Problem("play carries more than one event filter")
    for key in masks:
        if not _is_int(value[key]) or value[key] < 0:
            raise Problem("play %s must be a bit mask" % key)
    for key in lists:
        items = value[key]
        if not isinstance(items, list) or not all(isinstance(t, str) and SIGNED_DIGITS.match(t) for t in items):
            raise Problem("play %s must be an array of decimal texts" % key)


def _check_do(name, value):
    if name == "stop":
        if value != ["null"]:
            raise Problem('stop must be ["null"]')
    elif name == "play":
        _check_play(value)
    elif name == "change_resolutions":
        if not isinstance(value, dict) or set(value) != {"channels", "resolutions"}:
            raise Problem("change_resolutions must hold channels and resolutions")
        _channels(value["channels"], "change_resolutions channels")
        names = value["resolutions"]
        if not isinstance(names, list) or len(names) != len(value["channels"]):
            raise Problem("change_resolutions needs one resolution per channel")
        if any(n not in RESOLUTIONS for n in names):
            raise Problem("change_resolutions has an unknown resolution name")
    elif name in ("playback_add_channels", "remove_channels"):
        _channels(value, name)
    elif name == "wexa_multitrans_connect":
        if not isinstance(value, dict) or set(value) != {"session_id", "user_type"}:
            raise Problem("wexa_multitrans_connect must hold session_id and user_type")
        if not isinstance(value["session_id"], str) or not value["session_id"]:
            raise Problem("wexa_multitrans_connect session_id must be a non-empty text")
        if value["user_type"] != "player":
            raise Problem('wexa_multitrans_connect user_type must be "player"')
    else:
        raise Problem("unknown control request %r" % name)


def _check_body(body):
    if not isinstance(body, dict):
        raise Problem("params of a request must be an object")
    method = body.get("method")
    if method not in ("do", "get"):
        raise Problem("method must be \"do\" or \"get\", not %r" % (method,))
    extra = body.get("extra_data")
    if "extra_data" in body:
        if not isinstance(extra, dict) or set(extra) != {"share_info"}:
            raise Problem("extra_data must hold only share_info")
        if extra["share_info"] in (None, {}, []):
            raise Problem("share_info must not be empty")
    keys = [k for k in body if k not in ("method", "extra_data")]
    if len(keys) != 1:
        raise Problem("a request carries exactly one request key, not %s" % keys)
    name = keys[0]
    if method == "get":
        if name not in START_METHODS:
            raise Problem("unknown session start %r" % name)
        if not isinstance(body[name], dict):
            raise Problem("a session start's value must be an object")
    else:
        if "extra_data" in body:
            raise Problem("control requests carry no extra_data")
        _check_do(name, body[name])
    return name


def _check_notification(params):
    if not isinstance(params, dict) or "method" in params:
        raise Problem("a notification's params are an object without a method")
    kind = params.get("event_type")
    if kind == "stream_sequence":
        if set(params) - {"event_type", "sequence"}:
            raise Problem("stream_sequence carries only event_type and sequence")
        if "sequence" in params and (not _is_int(params["sequence"]) or params["sequence"] <= 0):
            raise Problem("sequence must be an integer above 0")
    elif kind == "stream_finish":
        if set(params) != {"event_type", "reason"}:
            raise Problem("stream_finish carries event_type and reason")
        if params["reason"] not in FINISH_REASONS:
            raise Problem("unknown finish reason %r" % (params["reason"],))
    else:
        raise Problem("a client sends no notification of type %r" % (kind,))


def canonical(value):
    """The text the envelope rules allow for value: compact, keys sorted."""
    return json.dumps(value, separators=(",", ":"), sort_keys=True, ensure_ascii=False,
                      allow_nan=False)


class CommandChecker:
    """The checks of one session channel; keeps the seq count."""

    def __init__(self):
        self.next_seq = 0

    def check(self, line):
        seq = None
        try:
            try:
                text = line.decode("utf-8") if isinstance(line, bytes) else line
            except UnicodeDecodeError:
                raise Problem("the text is not UTF-8")
            try:
                envelope = json.loads(text)
            except ValueError:
                raise Problem("the text is not JSON")
            if not isinstance(envelope, dict):
                raise Problem("an envelope is an object")
            if isinstance(envelope.get("seq"), int):
                seq = envelope["seq"]
            if canonical(envelope) != text:
                raise Problem("not compact with sorted keys")
            kind = envelope.get("type")
            if kind == "notification":
                if set(envelope) != {"params", "type"}:
                    raise Problem("a notification carries params and type only")
                _check_notification(envelope["params"])
                return {"params": {"error_code": 0}, "type": "checked"}, None
            if kind != "request" or set(envelope) != {"params", "seq", "type"}:
                raise Problem("a request carries params, seq and type")
            if not _is_int(envelope["seq"]):
                raise Problem("seq must be an integer")
            if envelope["seq"] != self.next_seq:
                raise Problem("seq %d where %d was due" % (envelope["seq"], self.next_seq))
            self.next_seq = (self.next_seq + 1) % SEQ_MODULUS
            _check_body(envelope["params"])
            return {"params": {"error_code": 0}, "seq": envelope["seq"], "type": "response"}, None
        except Problem as problem:
            params = {"error": str(problem), "error_code": -1}
            if seq is None:
                return {"params": params, "type": "checked"}, str(problem)
            return {"params": params, "seq": seq, "type": "response"}, str(problem)


def start(sim):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((LOOPBACK, 0))
    listener.listen(16)
    sim.spawn(_accept_loop, listener, sim, name="commands")
    sim.announce("commands", LOOPBACK, listener.getsockname()[1])


def _accept_loop(listener, sim):
    while True:
        try:
            connection, _ = listener.accept()
        except OSError:
            return
        sim.spawn(_serve, connection, sim, name="commands-conn")


def _serve(connection, sim):
    checker = CommandChecker()
    with connection, connection.makefile("rb") as reader:
        for line in reader:
            answer, problem = checker.check(line.rstrip(b"\n"))
            sim.say("commands-checked %s" % ("OK" if problem is None else "BAD " + problem))
            try:
                connection.sendall(canonical(answer).encode("utf-8") + b"\n")
            except OSError:
                return
