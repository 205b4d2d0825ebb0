"""The simulated cloud's world: regions and devices in memory, seeded from
world.json, so that what one request changes a later request reads.

Every operation takes the parsed request body and returns (HTTP status,
answer object). Answers have the platform's shape: {"error_code": 0,
"result": ...} on success, {"error_code": <negative>, "msg": <why>}
otherwise. The codes are the platform's own (category 1 of its error
tables): -20107 illegal parameter, -20501 device ID does not exist, -20571
device offline.

The regions form a tree (parentId "" for a root); their device counts are
computed from the devices placed in them and in their descendants. Devices
are IPCs and NVRs; an NVR lists the cameras on its channels. Recordings
belong to a device's channel, and their day is the UTC date of their start.
The seed's "unlistedDevices" are reached only by their id or QR code (stream
addresses, passthrough, channel lists): no device list, region count or
snapshot shows them, so that the lists stay what their clients know.

The paths the cloud answers are the tables at the bottom: api_operations
for the signed cloud API and the product cloud, basic_operations for the
basic cloud. The cloud refuses a path its endpoint has no table entry for
(404, -20103).
"""

import copy
import datetime
import json
import threading

ILLEGAL_PARAMETER = -20107
NO_SUCH_DEVICE = -20501
DEVICE_OFFLINE = -20571
# How many of its latest requests a device keeps for the world's snapshot.
RECEIVED_KEPT = 100

# The stored members of a region record, in the platform's order, with
# defaults; hasChildren and the device counts are computed when answered.
REGION_DEFAULTS = (
    ("regionId", ""), ("regionName", ""), ("regionLevel", 1), ("order", 0),
    ("parentId", ""), ("regionType", 0),
)
# The members of a device-list entry, in the platform's order.
DEVICE_ENTRY_KEYS = ("qrCode", "deviceName", "deviceType", "deviceStatus", "openType", "openStatus",
                     "deviceModel", "ip", "mac", "regionName", "regionId", "channelId", "parentMac",
                     "parentQrCode")
CHANNEL_ENTRY_KEYS = ("deviceName", "deviceType", "deviceStatus", "openStatus", "deviceModel", "ip", "mac",
                      "channel")
SORT_FIELDS = ("deviceType", "deviceStatus", "ip", "mac", "deviceName")
# Device type -> the class of the application overview.
OVERVIEW_CLASSES = ("Router", "Switch", "Ac", "Ap", "Cpe", "Wvr", "Firewall", "FiberConverter", "Olt", "Onu",
                    "Ipc", "Nvr", "Decoder", "SolarPower")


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


def _text_list(body, name, required=True):
    if name not in body:
        if required:
            raise BadParameter("missing \"%s\"" % name)
        return None
    value = body[name]
    if not isinstance(value, list) or not all(isinstance(item, str) for item in value):
        raise BadParameter("\"%s\" is not an array of strings" % name)
    return value


def _page(body):
    start = _int_member(body, "start")
    limit = _int_member(body, "limit")
    if start < 0 or limit <= 0:
        raise BadParameter("\"start\" must be 0 or more and \"limit\" above 0")
    return start, limit


def _filter(body, name, allowed):
    """An optional filter object: null or absent gives None."""
    value = body.get(name)
    if value is None:
        return None
    if not isinstance(value, dict) or not value:
        raise BadParameter("\"%s\" is neither null nor an object with members" % name)
    _only(value, allowed)
    return value


def _ip_value(text):
    parts = text.split(".")
    if len(parts) != 4 or not all(p.isdigit() and int(p) < 256 for p in parts):
        raise BadParameter("\"%s\" is not an IPv4 address" % text)
    return tuple(int(p) for p in parts)


def _day_of(seconds):
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime("%Y%m%d")


class World:
    def __init__(self, seed, device_answers=None):
        """device_answers(request): the answer a device gives to a
        passthrough request instead of its acknowledgement, or None."""
        self._lock = threading.Lock()
        self._device_answers = device_answers
        # The HTTPS origin of the cloud's own API endpoint once it serves one:
        # stream addresses then name its relay request path, which a relay
        # client (relay mode 1) asks. A world without a server keeps the
        # opaque address.
        self.stream_base = None
        self._regions = []
        for region in seed.get("regions", []):
            record = {key: copy.deepcopy(region.get(key, default)) for key, default in REGION_DEFAULTS}
            self._regions.append(record)
        self._devices = {}
        for device in seed.get("devices", []):
            self._devices[device["deviceId"]] = copy.deepcopy(device)
        self._unlisted = {d["deviceId"]: copy.deepcopy(d) for d in seed.get("unlistedDevices", [])}
        self._user_id = seed.get("media", {}).get("userId", 1)
        self._next_region = 1 + len(self._regions)

    def snapshot(self):
        with self._lock:
            return {"regions": [self._answer_region(r, True) for r in self._regions],
                    "devices": copy.deepcopy(list(self._devices.values()))}

    # Regions ------------------------------------------------------------
    # Every helper whose name ends in _locked runs with the lock held.

    def _region_locked(self, region_id):
        region = next((r for r in self._regions if r["regionId"] == region_id), None)
        if region is None:
            raise BadParameter("no region \"%s\"" % region_id)
        return region

    def _subtree_locked(self, region_id):
        ids = {region_id}
        grew = True
        while grew:
            grew = False
            for r in self._regions:
                if r["parentId"] in ids and r["regionId"] not in ids:
                    ids.add(r["regionId"])
                    grew = True
        return ids

    def _answer_region(self, region, with_counts):
        record = copy.deepcopy(region)
        record["hasChildren"] = int(any(r["parentId"] == region["regionId"] for r in self._regions))
        if with_counts:
            inside = self._subtree_locked(region["regionId"])
            counts = {}
            total = online = 0
            for device in self._devices.values():
                if device.get("regionId") not in inside:
                    continue
                kind = counts.setdefault(device.get("deviceType", "").lower(),
                                         {"totalDevNum": 0, "totalDevOnlineNum": 0})
                kind["totalDevNum"] += 1
                total += 1
                if device.get("online", True):
                    kind["totalDevOnlineNum"] += 1
                    online += 1
            record.update(totalDevNum=total, totalDevOnlineNum=online, devNumMap=counts)
        return record

    def _region_page_locked(self, regions, start, limit, need_dev_num):
        regions = sorted(regions, key=lambda r: (r["order"], r["regionId"]))
        page = [self._answer_region(r, need_dev_num == 1) for r in regions[start:start + limit]]
        return ok({"total": len(regions), "list": page})

    def get_paged_root_regions(self, body):
        body = _object_body(body)
        _only(body, ("start", "limit", "needDevNum"))
        start, limit = _page(body)
        need_dev_num = _int_member(body, "needDevNum")
        with self._lock:
            roots = [r for r in self._regions if r["parentId"] == ""]
            return self._region_page_locked(roots, start, limit, need_dev_num)

    def get_paged_region_children(self, body):
        body = _object_body(body)
        _only(body, ("regionId", "start", "limit", "needDevNum"))
        region_id = _text_member(body, "regionId")
        start, limit = _page(body)
        need_dev_num = _int_member(body, "needDevNum")
        with self._lock:
            self._region_locked(region_id)
            children = [r for r in self._regions if r["parentId"] == region_id]
            return self._region_page_locked(children, start, limit, need_dev_num)

    def get_region_by_name_like(self, body):
        body = _object_body(body)
        _only(body, ("regionNameLike", "start", "limit", "needDevNum"))
        like = _text_member(body, "regionNameLike").lower()
        start, limit = _page(body)
        need_dev_num = _int_member(body, "needDevNum")
        with self._lock:
            found = [r for r in self._regions if like in r["regionName"].lower()]
            return self._region_page_locked(found, start, limit, need_dev_num)

    def add_region(self, body):
        body = _object_body(body)
        _only(body, ("regionName", "parentId", "order"))
        name = _text_member(body, "regionName")
        parent_id = _text_member(body, "parentId")
        order = _int_member(body, "order", required=False)
        if not name:
            raise BadParameter("empty \"regionName\"")
        if order is not None and order <= 0:
            raise BadParameter("\"order\" sent but not above 0")
        with self._lock:
            level = 1
            if parent_id:
                level = self._region_locked(parent_id)["regionLevel"] + 1
            siblings = [r for r in self._regions if r["parentId"] == parent_id]
            if order is None:
                order = 1 + max((r["order"] for r in siblings), default=0)
            region_id = "simregion%04d" % self._next_region
            self._next_region += 1
            record = {key: copy.deepcopy(default) for key, default in REGION_DEFAULTS}
            record.update(regionId=region_id, regionName=name, regionLevel=level,
                          order=order, parentId=parent_id)
            self._regions.append(record)
        return ok({"regionId": region_id, "regionLevel": level, "order": order})

    def edit_region(self, body):
        body = _object_body(body)
        _only(body, ("regionId", "regionName"))
        region_id = _text_member(body, "regionId")
        name = _text_member(body, "regionName")
        if not name:
            raise BadParameter("empty \"regionName\"")
        with self._lock:
            self._region_locked(region_id)["regionName"] = name
        return ok({})

    def delete_region(self, body):
        body = _object_body(body)
        _only(body, ("regionId",))
        region_id = _text_member(body, "regionId")
        with self._lock:
            self._region_locked(region_id)
            gone = self._subtree_locked(region_id)
            self._regions = [r for r in self._regions if r["regionId"] not in gone]
            for device in self._devices.values():
                if device.get("regionId") in gone:
                    device["regionId"] = ""
        return ok({})

    def delete_all_region(self, body):
        if body is not None:
            raise BadParameter("the body is not the text null")
        with self._lock:
            self._regions = []
            for device in self._devices.values():
                device["regionId"] = ""
        return ok({})

    def switch_region_order(self, body):
        body = _object_body(body)
        _only(body, ("firstRegion", "secondRegion"))
        first_id = _text_member(body, "firstRegion")
        second_id = _text_member(body, "secondRegion")
        with self._lock:
            first = self._region_locked(first_id)
            second = self._region_locked(second_id)
            first["order"], second["order"] = second["order"], first["order"]
        return ok({})

    def _ancestors_locked(self, region_id):
        """The region's ancestors, the root first; the region itself not."""
        chain = []
        parent_id = self._region_locked(region_id)["parentId"]
        while parent_id:
            parent = self._region_locked(parent_id)
            chain.insert(0, self._answer_region(parent, False))
            parent_id = parent["parentId"]
        return chain

    def get_region_ancestor(self, body):
        body = _object_body(body)
        _only(body, ("regionId",))
        region_id = _text_member(body, "regionId")
        with self._lock:
            return ok(self._ancestors_locked(region_id))

    def batch_get_region_ancestor(self, body):
        body = _object_body(body)
        _only(body, ("regionIds",))
        region_ids = _text_list(body, "regionIds")
        with self._lock:
            return ok({region_id: self._ancestors_locked(region_id) for region_id in region_ids})

    # Device lists -------------------------------------------------------

    def _entry_locked(self, device, parent=None, channel=None):
        """One device-list entry: a device, or (with parent) the camera on
        one of an NVR's channels."""
        region_id = (parent or device).get("regionId", "")
        region = next((r for r in self._regions if r["regionId"] == region_id), None)
        if parent is None:
            entry = {key: device.get(key, "") for key in DEVICE_ENTRY_KEYS}
            entry.update(deviceStatus=int(device.get("online", True)), openType=device.get("openType", 0),
                         openStatus=device.get("openStatus", 0), channelId=device.get("channelId", 0),
                         parentMac="", parentQrCode="")
        else:
            entry = {key: channel.get(key, "") for key in DEVICE_ENTRY_KEYS}
            entry.update(qrCode="", deviceStatus=int(channel.get("online", True)), openType=0,
                         openStatus=channel.get("openStatus", 0), channelId=channel["channel"],
                         parentMac=parent.get("mac", ""), parentQrCode=parent.get("qrCode", ""))
        entry.update(regionId=region_id, regionName=region["regionName"] if region else "")
        return entry

    def _entries_locked(self, has_child):
        entries = []
        for device in sorted(self._devices.values(), key=lambda d: d["deviceId"]):
            entries.append(self._entry_locked(device))
            if has_child == 1:
                for channel in device.get("channels", []):
                    entries.append(self._entry_locked(channel, parent=device, channel=channel))
        return entries

    @staticmethod
    def _matches_and(entry, filter_and, regions_inside):
        if filter_and is None:
            return True
        if "regionId" in filter_and and entry["regionId"] not in regions_inside:
            return False
        if "deviceStatus" in filter_and and entry["deviceStatus"] != filter_and["deviceStatus"]:
            return False
        if "deviceTypeList" in filter_and and entry["deviceType"] not in filter_and["deviceTypeList"]:
            return False
        if "ipFloor" in filter_and or "ipCeilling" in filter_and:
            if not entry["ip"]:
                return False
            ip = _ip_value(entry["ip"])
            if "ipFloor" in filter_and and ip < _ip_value(filter_and["ipFloor"]):
                return False
            if "ipCeilling" in filter_and and ip > _ip_value(filter_and["ipCeilling"]):
                return False
        return True

    @staticmethod
    def _matches_or(entry, filter_or):
        if filter_or is None:
            return True
        fields = {"deviceNameLike": "deviceName", "deviceModelLike": "deviceModel", "ipLike": "ip",
                  "macLike": "mac", "regionNameLike": "regionName"}
        return any(text.lower() in entry[fields[key]].lower() for key, text in filter_or.items())

    def _device_page(self, body, filter_and, filter_or, sort):
        start, limit = _page(body)
        has_child = filter_and.get("hasChild", 0) if filter_and else 0
        with self._lock:
            inside = set()
            if filter_and and "regionId" in filter_and:
                inside = self._subtree_locked(self._region_locked(filter_and["regionId"])["regionId"])
            entries = [e for e in self._entries_locked(has_child)
                       if self._matches_and(e, filter_and, inside) and self._matches_or(e, filter_or)]
        for field, direction in reversed(sort):
            entries.sort(key=lambda e: e[field], reverse=direction == "desc")
        return ok({"total": len(entries), "list": entries[start:start + limit]})

    def _check_filter_and(self, filter_and):
        if filter_and is None:
            return
        for name in ("regionId", "ipFloor", "ipCeilling"):
            if name in filter_and and not _text_member(filter_and, name):
                raise BadParameter("empty \"%s\" in \"filterAnd\"" % name)
        for name in ("ipFloor", "ipCeilling"):
            if name in filter_and:
                _ip_value(filter_and[name])
        if "deviceStatus" in filter_and:
            _int_member(filter_and, "deviceStatus")
        if "hasChild" in filter_and:
            _int_member(filter_and, "hasChild")
        if "deviceTypeList" in filter_and and not _text_list(filter_and, "deviceTypeList"):
            raise BadParameter("empty \"deviceTypeList\" in \"filterAnd\"")

    def get_device_list_in_project_application(self, body):
        body = _object_body(body)
        _only(body, ("start", "limit", "filterAnd", "filterOr", "sort"))
        for name in ("filterAnd", "filterOr"):
            if name not in body:
                raise BadParameter("missing \"%s\"" % name)
        filter_and = _filter(body, "filterAnd",
                             ("regionId", "deviceStatus", "ipFloor", "ipCeilling", "hasChild", "deviceTypeList"))
        self._check_filter_and(filter_and)
        if filter_and and filter_and.get("hasChild", 0) not in (0, 1):
            raise BadParameter("\"hasChild\" is neither 0 nor 1")
        filter_or = _filter(body, "filterOr",
                            ("deviceNameLike", "deviceModelLike", "ipLike", "macLike", "regionNameLike"))
        if filter_or:
            for name in filter_or:
                if not _text_member(filter_or, name):
                    raise BadParameter("empty \"%s\" in \"filterOr\"" % name)
        sort = body.get("sort", [])
        if "sort" in body and (not isinstance(sort, list) or not sort):
            raise BadParameter("\"sort\" is not an array of keys")
        for key in sort:
            if (not isinstance(key, list) or len(key) != 2 or key[0] not in SORT_FIELDS
                    or key[1] not in ("asc", "desc")):
                raise BadParameter("a sort key is not [field, \"asc\" or \"desc\"]")
        return self._device_page(body, filter_and, filter_or, sort)

    def get_device_list_in_device_application(self, body):
        body = _object_body(body)
        _only(body, ("start", "limit", "filterAnd"))
        filter_and = body.get("filterAnd")
        if not isinstance(filter_and, dict):
            raise BadParameter("\"filterAnd\" is not an object")
        _only(filter_and, ("hasChild", "deviceTypeList"))
        _int_member(filter_and, "hasChild")
        self._check_filter_and(filter_and)
        return self._device_page(body, filter_and, None, [])

    def _find_device_locked(self, body):
        """The device a body names by "qrCode" and/or "mac"; None if none."""
        qr_code = _text_member(body, "qrCode", required=False)
        mac = _text_member(body, "mac", required=False)
        if qr_code is None and mac is None:
            raise BadParameter("neither \"qrCode\" nor \"mac\"")
        if qr_code == "" or mac == "":
            raise BadParameter("an empty \"qrCode\" or \"mac\" is sent")
        for device in list(self._devices.values()) + list(self._unlisted.values()):
            if (qr_code is None or device.get("qrCode") == qr_code) and (mac is None or device.get("mac") == mac):
                return device
        return None

    def get_channel_device_list(self, body):
        body = _object_body(body)
        _only(body, ("qrCode", "mac"))
        with self._lock:
            device = self._find_device_locked(body)
            if device is None:
                return failed(NO_SUCH_DEVICE, "device ID does not exist")
            channels = []
            for channel in device.get("channels", []):
                entry = {key: channel.get(key, "") for key in CHANNEL_ENTRY_KEYS}
                entry.update(deviceStatus=int(channel.get("online", True)), openStatus=channel.get("openStatus", 0),
                             channel=channel["channel"])
                channels.append(entry)
            return ok({"channelNum": device.get("channelNum", len(channels)),
                       "connectedChannelNum": sum(1 for c in channels if c["deviceStatus"] == 1),
                       "channelList": channels})

    def get_application_overview(self, body):
        if body != {}:
            raise BadParameter("the body is not {}")
        counts = {}
        for name in OVERVIEW_CLASSES:
            counts.update({"all%sNum" % name: 0, "online%sNum" % name: 0, "error%sNum" % name: 0})
        with self._lock:
            for entry in self._entries_locked(1):
                kind = next((n for n in OVERVIEW_CLASSES if n.lower() == entry["deviceType"].lower()), None)
                if kind is None:
                    continue
                counts["all%sNum" % kind] += 1
                counts[("online%sNum" if entry["deviceStatus"] == 1 else "error%sNum") % kind] += 1
        return ok(counts)

    # Media search -------------------------------------------------------

    def _recordings_locked(self, device, channel_id):
        return sorted((r for r in device.get("recordings", []) if r["channelId"] == channel_id),
                      key=lambda r: r["startTime"])

    def search_year(self, body):
        body = _object_body(body)
        _only(body, ("devList", "year"))
        year = _text_member(body, "year")
        if len(year) != 4 or not year.isdigit():
            raise BadParameter("\"year\" is not four digits")
        channels = body.get("devList")
        if not isinstance(channels, list):
            raise BadParameter("\"devList\" is not an array")
        found, fail_list = [], []
        with self._lock:
            for channel in channels:
                if not isinstance(channel, dict):
                    raise BadParameter("a \"devList\" item is not an object")
                _only(channel, ("qrCode", "mac", "channelId"))
                channel_id = _int_member(channel, "channelId")
                device = self._find_device_locked(channel)
                identity = {"qrCode": channel.get("qrCode", device.get("qrCode", "") if device else ""),
                            "mac": channel.get("mac", device.get("mac", "") if device else ""),
                            "channelId": channel_id}
                if device is None:
                    fail_list.append(dict(identity, errorCode=NO_SUCH_DEVICE))
                    continue
                days = sorted({_day_of(r["startTime"]) for r in self._recordings_locked(device, channel_id)
                               if _day_of(r["startTime"]).startswith(year)})
                # A day travels as its month and day ("MMdd"): the year is the one asked.
                found.append(dict(identity, dates=[day[4:] for day in days]))
        return 200, {"error_code": 0, "result": {"deviceVideoInfoList": found}, "failList": fail_list}

    def _search_day(self, body, extra, human_only):
        body = _object_body(body)
        _only(body, ("qrCode", "mac", "channelId", "searchDay") + extra)
        channel_id = _int_member(body, "channelId")
        day = _text_member(body, "searchDay")
        if len(day) != 8 or not day.isdigit():
            raise BadParameter("\"searchDay\" is not yyyyMMdd")
        start, end = 0, None
        if extra:
            start = _int_member(body, "startIdx")
            end = _int_member(body, "endIdx")
            if start < 0 or end < start:
                raise BadParameter("\"startIdx\" and \"endIdx\" are not a range")
        with self._lock:
            device = self._find_device_locked(body)
            if device is None:
                return failed(NO_SUCH_DEVICE, "device ID does not exist")
            segments = [r for r in self._recordings_locked(device, channel_id)
                        if _day_of(r["startTime"]) == day and (r.get("human", False) or not human_only)]
            videos = []
            for record in segments[start:None if end is None else end + 1]:
                stored_by_nvr = record.get("stored") == "nvr"
                videos.append({"startTime": record["startTime"], "endTime": record["endTime"],
                               "videoType": list(record.get("videoType", [])),
                               "sourceType": 1 if stored_by_nvr else 0,
                               "sourceName": device.get("deviceName", "") if stored_by_nvr else "",
                               "sourceId": device["deviceId"] if stored_by_nvr else ""})
        return ok({"userId": self._user_id, "videos": videos})

    def search_video(self, body):
        return self._search_day(body, ("startIdx", "endIdx"), False)

    def search_human_detection_video(self, body):
        return self._search_day(body, (), True)

    def request_stream_url(self, body):
        body = _object_body(body)
        _only(body, ("qrCode", "mac", "clientType", "streamType", "resolution", "channelId"))
        client_type = _text_member(body, "clientType")
        stream_type = _text_member(body, "streamType")
        resolution = _int_member(body, "resolution")
        channel_id = _int_member(body, "channelId")
        if stream_type not in ("video", "sdvod", "dtspk"):
            raise BadParameter("unknown \"streamType\"")
        with self._lock:
            device = self._find_device_locked(body)
            if device is None:
                return failed(NO_SUCH_DEVICE, "device ID does not exist")
            if not device.get("online", True):
                return failed(DEVICE_OFFLINE, "device offline")
            query = "streamType=%s&resolution=%d&clientType=%s" % (stream_type, resolution, client_type)
            if self.stream_base is None:
                address = "zelsim-stream://%s/%d?%s" % (device["deviceId"], channel_id, query)
            else:
                address = "%s/vms/open/webServer/v1/requestRelayUrl?deviceId=%s&channelId=%d&%s" % (
                    self.stream_base, device["deviceId"], channel_id, query)
        return ok({"sdkStreamUrl": address})

    # Devices ------------------------------------------------------------

    def _device(self, device_id):
        """The device record (call with the lock held), or a failed answer."""
        device = self._devices.get(device_id) or self._unlisted.get(device_id)
        if device is None:
            return None, failed(NO_SUCH_DEVICE, "device ID does not exist")
        if not device.get("online", True):
            return None, failed(DEVICE_OFFLINE, "device offline")
        return device, None

    def stream_versions(self, device_id):
        """(relay version, streaming version) a device announces, or None
        for an unknown device."""
        with self._lock:
            device = self._devices.get(device_id) or self._unlisted.get(device_id)
            if device is None:
                return None
            return device.get("relayVersion", ""), device.get("streamingVersion", "")

    def _device_answer(self, device_id, request):
        # The simulated device answers a configuration request by
        # acknowledging it and returning what it was asked, so a test can
        # see the request arrive unwrapped on the device's side; a request
        # the test scripted an answer for (the relay negotiation) gets that.
        with self._lock:
            device, refusal = self._device(device_id)
            if refusal:
                return refusal
            received = device.setdefault("received", [])
            received.append(copy.deepcopy(request))
            del received[:-RECEIVED_KEPT]
        scripted = self._device_answers(request) if self._device_answers else None
        if scripted is not None:
            return ok({"responseData": scripted})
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
    operations = {
        "/wexa/open/resource/v1/addRegion": world.add_region,
        "/wexa/open/resource/v1/editRegion": world.edit_region,
        "/wexa/open/resource/v1/deleteRegion": world.delete_region,
        "/wexa/open/resource/v1/deleteAllRegion": world.delete_all_region,
        "/wexa/open/resource/v1/switchRegionOrder": world.switch_region_order,
        "/wexa/open/resource/v1/getRegionAncestor": world.get_region_ancestor,
        "/wexa/open/resource/v1/batchGetRegionAncestor": world.batch_get_region_ancestor,
        "/wexa/open/resource/v1/getPagedRootRegions": world.get_paged_root_regions,
        "/wexa/open/resource/v1/getPagedRegionChildren": world.get_paged_region_children,
        "/wexa/open/resource/v1/getRegionByNameLike": world.get_region_by_name_like,
        "/wexa/open/deviceManager/v1/getDeviceListInProjectApplication":
            world.get_device_list_in_project_application,
        "/wexa/open/deviceManager/v1/getDeviceListInDeviceApplication":
            world.get_device_list_in_device_application,
        "/wexa/open/deviceManager/v1/getChannelDeviceList": world.get_channel_device_list,
        "/wexa/open/deviceManager/v1/getApplicationOverview": world.get_application_overview,
        "/vms/open/webServer/v1/searchYear": world.search_year,
        "/vms/open/webServer/v2/searchVideo": world.search_video,
        "/vms/open/webServer/v2/searchHumanDetectionVideo": world.search_human_detection_video,
        "/vms/open/webServer/v1/requestStreamUrl": world.request_stream_url,
        "/wexa/devConfig/v1/passthrough": world.cloud_passthrough("devId", "param"),
        "/wexa/deviceManager/v1/passthroughForSpecDevConf":
            world.cloud_passthrough("devId", "requestData", extra=("veriCode",)),
        "/vms/deviceManager/v1/passthroughForRequestP2P": world.cloud_passthrough("deviceIndex", "param"),
        "/vms/deviceManager/v1/passthroughGetMediaEncrypt": world.cloud_passthrough("deviceIndex", None),
        "/vms/deviceManager/v1/passthroughForGetEncryptInfo": world.cloud_passthrough("deviceIndex", None),
        "/vms/deviceManager/v1/passthroughForCheckUserInfo": world.cloud_passthrough("deviceIndex", "param"),
        "/vms/deviceManager/v1/passthroughContentCheck": world.cloud_passthrough("deviceIndex", "param"),
    }
    # The relay API: a stand-in answer until the relay server is simulated.
    for path in RELAY_API_PATHS:
        operations[path] = relay_stand_in
    # Imported here: both modules build on this one.
    import cloud_config_ops
    import cloud_device_ops
    operations.update(cloud_config_ops.config_operations(world))
    operations.update(cloud_device_ops.device_operations(world))
    return operations


RELAY_API_PATHS = ("/wexa/relayPreview/v1/getPreviewUrl", "/wexa/relayPlayback/v1/getPlaybackUrl",
                   "/wexa/relayPreview/v1/getBidirectionStreamUrl", "/wexa/relayPlayback/v1/getDownloadUrl")


def relay_stand_in(value):
    """Any JSON object is taken; the answer names no real relay yet."""
    if not isinstance(value, dict):
        raise BadParameter("the body is not a JSON object")
    return ok({"standIn": True})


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
