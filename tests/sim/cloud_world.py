"""The simulated cloud's world: regions and devices in memory, seeded from
world.json, so that what one request changes a later request reads.

Every operation takes the parsed request body and returns (HTTP status,
answer object). Answers have the platform's shape: {"error_code": 0,
"result": ...} on success, {"error_code": <negative>, "msg": <why>}
otherwise. The codes are the platform's own (category 1 of its error
tables): -20107 illegal parameter, -20501 device ID does not exist, -20571
device offline.

Later issues add their paths to the tables at the bottom (API_OPERATIONS for
the signed cloud API and the product cloud, BASIC_OPERATIONS for the basic
cloud).
"""

import copy
import json
import threading

ILLEGAL_PARAMETER = -20107
NO_SUCH_DEVICE = -20501
DEVICE_OFFLINE = -20571
# How many of its latest requests a device keeps for the world's snapshot.
RECEIVED_KEPT = 100

# The members of a region record, in the platform's order, with defaults.
REGION_DEFAULTS = (
    ("regionId", ""), ("regionName", ""), ("regionLevel", 1), ("order", 0),
    ("parentId", ""), ("hasChildren", 0), ("regionType", 0),
    ("totalDevNum", 0), ("totalDevOnlineNum", 0), ("devNumMap", {}),
)
DEVICE_COUNT_KEYS = ("totalDevNum", "totalDevOnlineNum", "devNumMap")


def ok(result):
    return 200, {"error_code": 0, "result": result}


def failed(code, msg, status=200):
    return status, {"error_code": code, "msg": msg}


class BadParameter(Exception):
    pass


def _int_member(body, name, required=True):
    """A JSON integer member; booleans are not integers here."""
    if name not in body:
        if required:
            raise BadParameter("missing \"%s\"" % name)
        return None
    value = body[name]
    if isinstance(value, bool) or not isinstance(value, int):
        raise BadParameter("\"%s\" is not an integer" % name)
    if not -2**31 <= value < 2**31:
        raise BadParameter("\"%s\" is outside 32 bits" % name)
    return value


def _text_member(body, name, required=True):
    if name not in body:
        if required:
            raise BadParameter("missing \"%s\"" % name)
        return None
    value = body[name]
    if not isinstance(value, str):
        raise BadParameter("\"%s\" is not a string" % name)
    return value


def _only(body, allowed):
    unexpected = sorted(set(body) - set(allowed))
    if unexpected:
        raise BadParameter("unexpected member \"%s\"" % unexpected[0])


def _digits_member(body, name):
    """An optional member that holds a decimal number as a JSON string."""
    value = _text_member(body, name, required=False)
    if value is not None and not value.isdigit():
        raise BadParameter("\"%s\" is not a string of decimal digits" % name)


def _object_body(body):
    if not isinstance(body, dict):
        raise BadParameter("the body is not a JSON object")
    return body


class World:
    def __init__(self, seed):
        self._lock = threading.Lock()
        self._regions = []
        for region in seed.get("regions", []):
            record = {key: copy.deepcopy(region.get(key, default)) for key, default in REGION_DEFAULTS}
            self._regions.append(record)
        self._devices = {}
        for device in seed.get("devices", []):
            self._devices[device["deviceId"]] = copy.deepcopy(device)
        self._next_region = 1 + len(self._regions)

    def snapshot(self):
        with self._lock:
            return {"regions": copy.deepcopy(self._regions),
                    "devices": copy.deepcopy(list(self._devices.values()))}

    # Regions ------------------------------------------------------------

    def _with_children(self, region):
        record = copy.deepcopy(region)
        record["hasChildren"] = int(any(r["parentId"] == region["regionId"] for r in self._regions))
        return record

    def get_paged_root_regions(self, body):
        body = _object_body(body)
        start = _int_member(body, "start")
        limit = _int_member(body, "limit")
        need_dev_num = _int_member(body, "needDevNum")
        if start < 0 or limit <= 0:
            raise BadParameter("\"start\" must be 0 or more and \"limit\" above 0")
        with self._lock:
            roots = [r for r in self._regions if r["parentId"] == ""]
            roots.sort(key=lambda r: (r["order"], r["regionId"]))
            page = [self._with_children(r) for r in roots[start:start + limit]]
        if need_dev_num != 1:
            for record in page:
                for key in DEVICE_COUNT_KEYS:
                    record.pop(key, None)
        return ok({"total": len(roots), "list": page})

    def add_region(self, body):
        body = _object_body(body)
        name = _text_member(body, "regionName")
        parent_id = _text_member(body, "parentId")
        order = _int_member(body, "order", required=False)
        if not name:
            raise BadParameter("empty \"regionName\"")
        with self._lock:
            level = 1
            if parent_id:
                parent = next((r for r in self._regions if r["regionId"] == parent_id), None)
                if parent is None:
                    raise BadParameter("no region \"%s\"" % parent_id)
                level = parent["regionLevel"] + 1
            siblings = [r for r in self._regions if r["parentId"] == parent_id]
            if order is None or order <= 0:
                order = 1 + max((r["order"] for r in siblings), default=0)
            region_id = "simregion%04d" % self._next_region
            self._next_region += 1
            record = {key: copy.deepcopy(default) for key, default in REGION_DEFAULTS}
            record.update(regionId=region_id, regionName=name, regionLevel=level,
                          order=order, parentId=parent_id)
            self._regions.append(record)
        return ok({"regionId": region_id, "regionLevel": level, "order": order})

    # Devices ------------------------------------------------------------

    def _device(self, device_id):
        """The device record (call with the lock held), or a failed answer."""
        device = self._devices.get(device_id)
        if device is None:
            return None, failed(NO_SUCH_DEVICE, "device ID does not exist")
        if not device.get("online", True):
            return None, failed(DEVICE_OFFLINE, "device offline")
        return device, None

    def _device_answer(self, device_id, request):
        # The simulated device answers every configuration request by
        # acknowledging it and returning what it was asked, so a test can
        # see the request arrive unwrapped on the device's side.
        with self._lock:
            device, refusal = self._device(device_id)
            if refusal:
                return refusal
            received = device.setdefault("received", [])
            received.append(copy.deepcopy(request))
            del received[:-RECEIVED_KEPT]
        return ok({"responseData": {"error_code": 0, "request": request}})

    def cloud_passthrough(self, id_key, member, extra=()):
        """A passthrough path of the cloud API: the device id under id_key,
        the device's request under member (None: the path carries none).
        Any member the path does not take is refused, so a wrongly wrapped
        request shows."""
        allowed = {id_key, "parentId", "timeout"} | set(extra) | ({member} if member else set())

        def operation(body):
            body = _object_body(body)
            _only(body, allowed)
            device_id = _text_member(body, id_key)
            _text_member(body, "parentId", required=False)
            _digits_member(body, "timeout")
            for name in extra:
                _text_member(body, name, required=False)
            if member is not None and member not in body:
                raise BadParameter("missing \"%s\"" % member)
            return self._device_answer(device_id, body.get(member) if member else None)
        return operation

    def basic_passthrough(self, share=False):
        """A passthrough path of the basic cloud."""
        allowed = {"deviceId", "requestData", "timeoutMs", "veriCode"} | ({"shareList"} if share else set())

        def operation(body):
            body = _object_body(body)
            _only(body, allowed)
            device_id = _text_member(body, "deviceId")
            if "requestData" not in body:
                raise BadParameter("missing \"requestData\"")
            _digits_member(body, "timeoutMs")
            _text_member(body, "veriCode", required=False)
            return self._device_answer(device_id, body["requestData"])
        return operation

    def get_device_config(self, body):
        body = _object_body(body)
        device_id = _text_member(body, "deviceId")
        _text_member(body, "moduleSectionInfo")
        with self._lock:
            device, refusal = self._device(device_id)
            if refusal:
                return refusal
            return ok({"config": copy.deepcopy(device.get("config", {}))})

    def set_device_desired_config(self, body):
        body = _object_body(body)
        device_id = _text_member(body, "deviceId")
        text = _text_member(body, "config")
        try:
            config = json.loads(text)
        except ValueError:
            raise BadParameter("\"config\" does not hold JSON text") from None
        if not isinstance(config, dict):
            raise BadParameter("\"config\" does not hold a JSON object")
        with self._lock:
            device, refusal = self._device(device_id)
            if refusal:
                return refusal
            device.setdefault("config", {}).update(config)
        return ok({})

    def device_member(self, record_key, answer_key):
        def operation(body):
            body = _object_body(body)
            device_id = _text_member(body, "deviceId")
            with self._lock:
                device, refusal = self._device(device_id)
                if refusal:
                    return refusal
                return ok({answer_key: copy.deepcopy(device.get(record_key, {}))})
        return operation


def api_operations(world):
    """Paths of the cloud API (and the product cloud's passthrough)."""
    return {
        "/wexa/open/resource/v1/getPagedRootRegions": world.get_paged_root_regions,
        "/wexa/open/resource/v1/addRegion": world.add_region,
        "/wexa/devConfig/v1/passthrough": world.cloud_passthrough("devId", "param"),
        "/wexa/deviceManager/v1/passthroughForSpecDevConf":
            world.cloud_passthrough("devId", "requestData", extra=("veriCode",)),
        "/vms/deviceManager/v1/passthroughForRequestP2P": world.cloud_passthrough("deviceIndex", "param"),
        "/vms/deviceManager/v1/passthroughGetMediaEncrypt": world.cloud_passthrough("deviceIndex", None),
        "/vms/deviceManager/v1/passthroughForGetEncryptInfo": world.cloud_passthrough("deviceIndex", None),
        "/vms/deviceManager/v1/passthroughForCheckUserInfo": world.cloud_passthrough("deviceIndex", "param"),
        "/vms/deviceManager/v1/passthroughContentCheck": world.cloud_passthrough("deviceIndex", "param"),
    }


# The passthrough paths, which the product cloud accepts unsigned.
PASSTHROUGH_PREFIXES = ("/wexa/deviceManager/", "/vms/deviceManager/", "/wexa/devConfig/")


def basic_operations(world):
    """Paths of the basic cloud (signing scheme 1)."""
    return {
        "/biz/v1/passthrough": world.basic_passthrough(),
        "/biz/v1/passthroughForShare": world.basic_passthrough(share=True),
        "/biz/v1/passthrough4Trustee": world.basic_passthrough(),
        "/biz/v1/passthroughForSpecDevConf": world.basic_passthrough(),
        "/biz/v1/getDeviceConfig": world.get_device_config,
        "/biz/v1/setDeviceDesiredConfig": world.set_device_desired_config,
        "/biz/v1/getDeviceModuleSpec": world.device_member("moduleSpec", "moduleSpec"),
        "/biz/v1/getDeviceCacheCapabilityList": world.device_member("moduleCapability", "moduleCapability"),
        "/biz/v1/getDeviceCapability": world.device_member("deviceCapability", "deviceCapability"),
        "/biz/v1/getDeviceStatus": world.device_member("status", "config"),
    }
