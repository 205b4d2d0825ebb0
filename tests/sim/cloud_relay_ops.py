"""The relay paths of the simulated cloud: the cloud relay interface (the
four relay API paths and its readiness poll) and the VMS web server's relay
request and readiness poll; also the private installation's three paths
(PRIVATE_PATHS), scripted the same way.

Their answers are scripted, because what a relay client must survive is the
platform's sequence (placing the relay, -80703 "preparing" and the poll
after it, a -52212 to be retried once, a wrong "relayVersion"), not a world
state. A test queues answers per path through the control endpoint:

  POST /__sim/relay?path=P&answers=JSON   appends the answers (a JSON array
       of whole answer objects, e.g. {"error_code": -80703, "result":
       {...}}) to the queue of path P; each request of P takes the next one.
       Without answers the queue of P is emptied.

A path with an empty queue answers as before this module: any JSON object
is taken and the answer names no relay ({"standIn": true}); but when the
relay runs in the same process, the VMS relay request with an empty queue
is placed on it (https://localhost:PORT/relayservice, in the relay version
the asked device announces, 1.3 when it announces none), which is how the
simulated world's live view finds its way. A device that streams
MULTITRANS (streaming version 2.0 and above) gets "&streaming=VERSION" in
that address, by which the relay knows the framing the device speaks.
/__sim/reset empties every queue.

The device-service route reaches the device itself: the client's relay
request and readiness poll travel as device passthrough requests
({"method": "do", "relay": {COMMAND: {...}}}), and what the device answers
comes back inside the passthrough answer's "responseData". The device's
answers are queued per command the same way:

  POST /__sim/relay?command=C&answers=JSON   C one of requestRelay,
       isRelayPrepared (relay 1.1 and 1.2), request_relay and
       is_relay_prepared (1.3 and 2.0); each passthrough request of C to an
       online device takes the next answer (the device's whole answer, e.g.
       {"error_code": 0, "result": {"sid": "s1", "is_prepared": 1,
       "elb_cookie": "k"}}).

A command with an empty queue gets the device's usual acknowledgement.
"""

import copy
import json
import threading
import urllib.parse

import cloud_world

CLOUD_READY_PATH = "/wexa/relay/v1/getUrlAgain"
VMS_REQUEST_PATH = "/vms/open/webServer/v1/requestRelayUrl"
VMS_READY_PATH = "/vms/open/webServer/v1/requestRelayUrlAgain"

# The private installation's API, asked where its media server is. Scripted
# the same way (the answer names the test's private-server endpoint); with
# an empty queue the installation has no media server for the device.
PRIVATE_PATHS = ("/wexa/preview/v1/requestBidirectionStream", "/wexa/preview/v1/getMultitransUrl",
                 "/wexa/playback/v1/getMultitransUrl")
NO_PRIVATE_SERVER = {"error_code": -80730, "msg": "no private media server for the device"}

RELAY_PATHS = cloud_world.RELAY_API_PATHS + (CLOUD_READY_PATH, VMS_REQUEST_PATH, VMS_READY_PATH) + PRIVATE_PATHS

# The VMS relay request carries everything in its URL; its body is empty.
EMPTY_BODY_PATHS = (VMS_REQUEST_PATH,)
# Paths whose operation also takes the parsed query (operation(value, query)).
QUERY_PATHS = (VMS_REQUEST_PATH,)

# What the device reads from a relay negotiation request, by relay version.
DEVICE_RELAY_COMMANDS = ("requestRelay", "isRelayPrepared", "request_relay", "is_relay_prepared")


def device_relay_command(request):
    """The relay command a device request carries, or None for any other
    request."""
    if not isinstance(request, dict) or request.get("method") != "do":
        return None
    relay = request.get("relay")
    if not isinstance(relay, dict) or len(relay) != 1:
        return None
    command = next(iter(relay))
    return command if command in DEVICE_RELAY_COMMANDS else None


class RelayScript:
    """Answer queues, one per key: a relay path of the cloud, or a relay
    command of the device."""

    def __init__(self, keys=RELAY_PATHS):
        self._keys = keys
        self._lock = threading.Lock()
        self._queues = {}

    def append(self, path, answers):
        """Queues answers for path; None empties the queue. False when the
        path is none of the script's keys or the answers are no list of
        objects."""
        if path not in self._keys:
            return False
        if answers is None:
            with self._lock:
                self._queues.pop(path, None)
            return True
        if not isinstance(answers, list) or not all(isinstance(a, dict) for a in answers):
            return False
        with self._lock:
            self._queues.setdefault(path, []).extend(copy.deepcopy(answers))
        return True

    def reset(self):
        with self._lock:
            self._queues.clear()

    def pending(self, path):
        with self._lock:
            return bool(self._queues.get(path))

    def take(self, path):
        with self._lock:
            queue = self._queues.get(path)
            return queue.pop(0) if queue else None

    def operation(self, path):
        def answer(value):
            if value is not None and not isinstance(value, dict):
                raise cloud_world.BadParameter("the body is not a JSON object")
            scripted = self.take(path)
            if scripted is not None:
                return 200, scripted
            if path in PRIVATE_PATHS:
                return 200, copy.deepcopy(NO_PRIVATE_SERVER)
            return cloud_world.relay_stand_in(value if value is not None else {})
        return answer


    def device_answer(self, request):
        """The next scripted answer of the device to request, or None."""
        command = device_relay_command(request)
        return self.take(command) if command is not None else None


def _version_at_least(version, bound):
    def parts(text):
        return [int(p) if p.isdigit() else 0 for p in text.split(".")]
    return parts(version) >= parts(bound)


def placed_relay(host_port, versions=None):
    """The VMS web server's answer that places a stream on the relay at
    host_port (the simulated relay beside the cloud); versions is the
    device's (relay, streaming) pair, None or empty texts for relay 1.3
    and the multipart framing."""
    relay_version, streaming = versions or ("", "")
    url = "https://localhost:%d/relayservice?type=video" % host_port[1]  # the name the relay's leaf carries
    if streaming and _version_at_least(streaming, "2.0"):
        url += "&streaming=" + urllib.parse.quote(streaming, safe=".")
    return {"error_code": 0, "result": {
        "relayVersion": relay_version or "1.3", "cookie": "sim-relay-cookie", "token": "sim-relay-token",
        "clientUUID": "sim-relay-client", "url": url}}


def relay_operations(script, relay_endpoint=lambda: None, stream_versions=lambda device_id: None):
    """The relay paths, answered from script; with nothing scripted, the
    VMS relay request is placed on relay_endpoint() when that names one,
    in the versions stream_versions(device id) gives."""
    operations = {path: script.operation(path) for path in RELAY_PATHS}
    scripted_vms = operations[VMS_REQUEST_PATH]

    def vms_request(value, query=None):
        endpoint = relay_endpoint()
        if endpoint is None or script.pending(VMS_REQUEST_PATH):
            return scripted_vms(value)
        device_id = (query or {}).get("deviceId", [""])[0]
        return 200, placed_relay(endpoint, stream_versions(device_id))
    operations[VMS_REQUEST_PATH] = vms_request
    return operations


def parse_answers(text):
    """The answers parameter of the control path: a list, None when absent,
    or raises ValueError."""
    if text is None:
        return None
    return json.loads(text)
