"""The simulated cloud's configuration operations: SD cards and loop
recording, lens mask and picture switch, OSD, font blink and watermarks,
and alarm switches, on the devices of the world (cloud_world.World), so
that what a set changes a later get reads back.

Per device (seeded from world.json, else made on first use):
  "sdCards"         list of card records, as the platform answers them
  "recordLoop"      the loop-recording flag
  "channelSettings" {channel number as text: settings}, each settings
                    record holding "mask", "flip", "rotate", "osd" (date,
                    week, font, labelInfoList, as answered), "osdCapability",
                    "fontBlink", "watermark" (basic, dynamicLabels,
                    solidLabels), "alarmTypes" ({code as text: flag}),
                    "alarmInput", "alarmOutput" ("on"/"off") and
                    "manualAlarm"

Requests name a device by "qrCode" and/or "mac" and one of its channels by
"channelId": an IPC has the channel of its record ("channelId", else 1), an
NVR those of its "channels". Failures use the platform's codes: -20501 no
such device, -20571 device offline, -20107 (raised as BadParameter, status
400) for a request the platform refuses.
"""

import copy

import cloud_world

PREFIX = "/vms/open/deviceConfig/v1/"
ALARM_PREFIX = "/wexa/open/alarm/v1/"

# The alarm-type codes the simulated devices support.
ALARM_TYPES = (2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 18, 20, 22, 23, 29, 40)

TIME_KEYS = ("horizontalCoordinate", "verticalCoordinate", "ifShow")
FONT_KEYS = ("colorType", "display", "color", "size")
LABEL_KEYS = ("horizontalCoordinate", "verticalCoordinate", "ifShow", "text", "labelName", "ifLinkToDev",
              "alignType")
BOOL_KEYS = ("ifShow", "ifLinkToDev")
CARD_KEYS = ("index", "permission", "totalSpace", "freeSpace", "recordDuration", "recordStartTime", "status")

DEFAULT_OSD = {
    "date": {"horizontalCoordinate": 0, "verticalCoordinate": 0, "ifShow": True},
    "week": {"horizontalCoordinate": 0, "verticalCoordinate": 0, "ifShow": False},
    "font": {"colorType": "auto", "display": "normal", "color": "#FFFFFF", "size": "medium"},
    "labelInfoList": [],
}
DEFAULT_LABEL = {"horizontalCoordinate": 0, "verticalCoordinate": 0, "ifShow": False, "text": "",
                 "labelName": "", "ifLinkToDev": False, "alignType": "left"}
DEFAULT_CAPABILITY = {
    "labelInfoNum": 4, "labelInfoMaxLength": [32, 32, 32, 32], "positionLock": False, "dateSupport": True,
    "weekSupport": True, "displayMode": ["normal"], "fontSize": ["small", "medium", "large"],
    "fontColor": ["#FFFFFF", "#000000"], "linkChnToDevSupport": False, "zoomSupport": False,
    "zoomDisplayRange": [], "azimuthSupport": False, "azimuthDisplayRange": [], "presetSupport": False,
    "presetDisplayRange": [], "limitSizeTo64Support": False, "labelInfoAlignSupport": True,
    "batteryLevelSupport": False,
}


def _bad(why):
    return cloud_world.BadParameter(why)


def _bool_member(body, name, required=True):
    if name not in body:
        if required:
            raise _bad("missing \"%s\"" % name)
        return None
    if not isinstance(body[name], bool):
        raise _bad("\"%s\" is not a boolean" % name)
    return body[name]


def _int(body, name, required=True):
    return cloud_world._int_member(body, name, required)


def _text(body, name, required=True):
    return cloud_world._text_member(body, name, required)


def _channels_of(device):
    if "channels" in device:
        return [channel["channel"] for channel in device["channels"]]
    return [device.get("channelId") or 1]


def _settings_locked(device, channel_id):
    """The settings of one channel of device, made on first use."""
    if channel_id not in _channels_of(device):
        raise _bad("the device has no channel %d" % channel_id)
    every = device.setdefault("channelSettings", {})
    settings = every.setdefault(str(channel_id), {})
    settings.setdefault("mask", False)
    settings.setdefault("flip", 0)
    settings.setdefault("rotate", 0)
    settings.setdefault("osd", copy.deepcopy(DEFAULT_OSD))
    settings.setdefault("osdCapability", copy.deepcopy(DEFAULT_CAPABILITY))
    settings.setdefault("fontBlink", False)
    settings.setdefault("watermark", {"basic": {}, "dynamicLabels": [], "solidLabels": {}})
    settings.setdefault("alarmTypes", {})
    settings.setdefault("alarmInput", "off")
    settings.setdefault("alarmOutput", "off")
    settings.setdefault("manualAlarm", False)
    return settings


def _reachable_locked(world, body):
    """The named device and the failed answer to give instead (None when
    it is there and online)."""
    device = world._find_device_locked(body)
    if device is None:
        return None, cloud_world.failed(cloud_world.NO_SUCH_DEVICE, "device ID does not exist")
    if not device.get("online", True):
        return None, cloud_world.failed(cloud_world.DEVICE_OFFLINE, "device offline")
    return device, None


def _channel_operation(world, own, act):
    """An operation on one channel: the body holds "qrCode", "mac",
    "channelId" and the members in own; act(device, settings, body) runs
    with the world's lock held and returns the answer's result."""
    def operation(body):
        body = cloud_world._object_body(body)
        cloud_world._only(body, ("qrCode", "mac", "channelId") + tuple(own))
        channel_id = _int(body, "channelId")
        with world._lock:
            device, refusal = _reachable_locked(world, body)
            if refusal:
                return refusal
            settings = _settings_locked(device, channel_id)
            return cloud_world.ok(act(device, settings, body))
    return operation


# SD cards and loop recording --------------------------------------------

def _cards(device, settings, body):
    return {"cardInfoList": [{key: card[key] for key in CARD_KEYS if key in card}
                             for card in device.get("sdCards", [])]}


def _format_card(device, settings, body):
    index = _int(body, "cardIndex")
    card = next((c for c in device.get("sdCards", []) if c.get("index") == index), None)
    if card is None:
        raise _bad("no card %d" % index)
    if card.get("permission") == "ro":
        raise _bad("card %d is read-only" % index)
    card.update(freeSpace=card.get("totalSpace", "0"), recordDuration="0", recordStartTime="", status="formatted")
    return {}


def _loop(device, settings, body):
    return {"ifLoop": bool(device.get("recordLoop", False))}


def _set_loop(device, settings, body):
    device["recordLoop"] = _bool_member(body, "ifLoop")
    return {}


# Mask and picture switch -------------------------------------------------

def _mask(device, settings, body):
    return {"enabled": settings["mask"]}


def _set_mask(device, settings, body):
    settings["mask"] = _bool_member(body, "enabled")
    return {}


def _switch(device, settings, body):
    return {"flip": settings["flip"], "rotate": settings["rotate"]}


def _set_switch(device, settings, body):
    changes = {}
    for name in ("flip", "rotate"):
        value = _int(body, name, required=False)
        if value is not None:
            if not 0 <= value <= 3:
                raise _bad("\"%s\" is not 0 to 3" % name)
            changes[name] = value
    settings.update(changes)
    return {}


# OSD ----------------------------------------------------------------------

def _check_item(item, name, keys):
    """A time item or label as sent: null, or an object with some of keys,
    positions 0 or more, flags booleans, texts non-empty strings."""
    if item is None:
        return {}
    if not isinstance(item, dict) or not item:
        raise _bad("\"%s\" is neither null nor an object with members" % name)
    cloud_world._only(item, keys)
    for key in item:
        if key in BOOL_KEYS:
            _bool_member(item, key)
        elif key in ("horizontalCoordinate", "verticalCoordinate"):
            if _int(item, key) < 0:
                raise _bad("a negative \"%s\" in \"%s\"" % (key, name))
        elif not _text(item, key):
            raise _bad("an empty \"%s\" in \"%s\"" % (key, name))
    return item


def _osd(device, settings, body):
    return copy.deepcopy(settings["osd"])


def _set_osd(device, settings, body):
    for name in ("date", "week", "font", "labelInfoList"):
        if name not in body:
            raise _bad("missing \"%s\"" % name)
    date = _check_item(body["date"], "date", TIME_KEYS)
    week = _check_item(body["week"], "week", TIME_KEYS)
    font = _check_item(body["font"], "font", FONT_KEYS)
    labels = body["labelInfoList"]
    if not isinstance(labels, list):
        raise _bad("\"labelInfoList\" is not an array")
    if len(labels) > settings["osdCapability"]["labelInfoNum"]:
        raise _bad("more labels than the channel supports")
    labels = [_check_item(label, "labelInfoList", LABEL_KEYS) for label in labels]
    osd = settings["osd"]
    osd["date"].update(date)
    osd["week"].update(week)
    osd["font"].update(font)
    # Element i changes label i; a null element leaves it as it is.
    stored = osd["labelInfoList"]
    for i, label in enumerate(labels):
        if i == len(stored):
            stored.append(copy.deepcopy(DEFAULT_LABEL))
        stored[i].update(label)
    return {}


def _capability(device, settings, body):
    return copy.deepcopy(settings["osdCapability"])


def _blink(device, settings, body):
    return {"ifBlink": settings["fontBlink"]}


def _set_blink(device, settings, body):
    settings["fontBlink"] = _bool_member(body, "ifBlink")
    return {}


def _watermark_basic(device, settings, body):
    basic = {}
    for name in ("maxLabelNumber", "maxSolidSequence"):
        value = _int(body, name, required=False)
        if value is not None:
            if value <= 0:
                raise _bad("\"%s\" sent but not above 0" % name)
            basic[name] = value
    color = _text(body, "color", required=False)
    if color is not None:
        basic["color"] = color
    size = _text(body, "fontSize", required=False)
    if size is not None:
        if not size.lstrip("-").isdigit():
            raise _bad("\"fontSize\" is not a decimal text")
        basic["fontSize"] = size
    settings["watermark"]["basic"].update(basic)
    return {}


def _position(body, name):
    value = _int(body, name, required=False)
    return {} if value is None else {name: value}


def _watermark_dynamic(device, settings, body):
    label = {"content": _text(body, "content", required=False) or ""}
    label.update(_position(body, "horizontalCoordinate"))
    label.update(_position(body, "verticalCoordinate"))
    limit = settings["watermark"]["basic"].get("maxLabelNumber")
    if limit is not None and len(settings["watermark"]["dynamicLabels"]) >= limit:
        raise _bad("no room for another dynamic label")
    settings["watermark"]["dynamicLabels"].append(label)
    return {}


def _watermark_solid(device, settings, body):
    sequence = _int(body, "sequence")
    limit = settings["watermark"]["basic"].get("maxSolidSequence")
    if sequence < 0 or (limit is not None and sequence >= limit):
        raise _bad("no solid label %d" % sequence)
    label = settings["watermark"]["solidLabels"].setdefault(str(sequence), {})
    content = _text(body, "content", required=False)
    if content is not None:
        label["content"] = content
    label.update(_position(body, "horizontalCoordinate"))
    label.update(_position(body, "verticalCoordinate"))
    shown = _bool_member(body, "ifShow", required=False)
    if shown is not None:
        label["ifShow"] = shown
    return {}


def _watermark_clear(device, settings, body):
    kind = _int(body, "type")
    if kind not in (0, 1, 2):
        raise _bad("\"type\" is not 0, 1 or 2")
    if kind in (0, 2):
        settings["watermark"]["dynamicLabels"] = []
    if kind in (1, 2):
        settings["watermark"]["solidLabels"] = {}
    return {}


# Alarms -------------------------------------------------------------------

def _manual_alarm(device, settings, body):
    action = _text(body, "action")
    if action not in ("0", "1"):
        raise _bad("\"action\" is not \"0\" or \"1\"")
    settings["manualAlarm"] = action == "1"
    return {}


def _channel_list(body):
    channels = body.get("devInfoList")
    if not isinstance(channels, list) or not channels:
        raise _bad("\"devInfoList\" is not an array of channels")
    for channel in channels:
        if not isinstance(channel, dict):
            raise _bad("a \"devInfoList\" item is not an object")
        cloud_world._only(channel, ("qrCode", "mac", "channelId"))
        _int(channel, "channelId")
    return channels


def _switch_channels_locked(world, channels, apply):
    """apply(settings) on each channel; the channels that failed, each
    with its code."""
    fail_list = []
    for channel in channels:
        identity = {key: channel[key] for key in ("qrCode", "mac", "channelId") if key in channel}
        device, refusal = _reachable_locked(world, channel)
        if refusal:
            fail_list.append(dict(identity, errorCode=refusal[1]["error_code"]))
            continue
        try:
            settings = _settings_locked(device, channel["channelId"])
        except cloud_world.BadParameter:
            fail_list.append(dict(identity, errorCode=cloud_world.ILLEGAL_PARAMETER))
            continue
        for failure in apply(settings):
            fail_list.append(dict(identity, **failure))
    return fail_list


def _alarm_switch(world, member):
    def operation(body):
        body = cloud_world._object_body(body)
        cloud_world._only(body, ("devInfoList", "enable"))
        channels = _channel_list(body)
        enable = _text(body, "enable")
        if enable not in ("on", "off"):
            raise _bad("\"enable\" is not \"on\" or \"off\"")

        def apply(settings):
            settings[member] = enable
            return []
        with world._lock:
            fail_list = _switch_channels_locked(world, channels, apply)
        return 200, {"error_code": 0, "failList": fail_list}
    return operation


def _alarm_types(world):
    def operation(body):
        body = cloud_world._object_body(body)
        cloud_world._only(body, ("devInfoList", "alarmTypeList", "enable"))
        channels = _channel_list(body)
        types = body.get("alarmTypeList")
        if (not isinstance(types, list) or not types
                or not all(isinstance(t, int) and not isinstance(t, bool) for t in types)):
            raise _bad("\"alarmTypeList\" is not an array of integers")
        enable = _int(body, "enable")
        if enable not in (0, 1):
            raise _bad("\"enable\" is neither 0 nor 1")

        def apply(settings):
            failures = []
            for alarm_type in types:
                if alarm_type in ALARM_TYPES:
                    settings["alarmTypes"][str(alarm_type)] = enable == 1
                else:
                    failures.append({"errorCode": cloud_world.ILLEGAL_PARAMETER, "alarmType": alarm_type})
            return failures
        with world._lock:
            fail_list = _switch_channels_locked(world, channels, apply)
        return 200, {"error_code": 0, "failList": fail_list}
    return operation


def config_operations(world):
    """The configuration paths of the cloud API, on world's devices."""
    def on_channel(own, act):
        return _channel_operation(world, own, act)
    return {
        PREFIX + "getDeviceSdCardInfo": on_channel((), _cards),
        PREFIX + "formatDeviceSdCard": on_channel(("cardIndex",), _format_card),
        PREFIX + "getDeviceRecordLoopInfo": on_channel((), _loop),
        PREFIX + "modifyDeviceRecordLoopInfo": on_channel(("ifLoop",), _set_loop),
        PREFIX + "getMaskInfo": on_channel((), _mask),
        PREFIX + "setMaskInfo": on_channel(("enabled",), _set_mask),
        PREFIX + "getSwitchType": on_channel((), _switch),
        PREFIX + "setSwitchType": on_channel(("flip", "rotate"), _set_switch),
        PREFIX + "getDeviceOsdCapability": on_channel((), _capability),
        PREFIX + "getDeviceOsdInfo": on_channel((), _osd),
        PREFIX + "modifyDeviceOsdInfo": on_channel(("date", "week", "font", "labelInfoList"), _set_osd),
        PREFIX + "getFontDisplay": on_channel((), _blink),
        PREFIX + "modifyFontDisplay": on_channel(("ifBlink",), _set_blink),
        PREFIX + "modifyDeviceOsdWatermarkBasicInfo":
            on_channel(("maxLabelNumber", "maxSolidSequence", "color", "fontSize"), _watermark_basic),
        PREFIX + "addDeviceOsdWatermarkDynamicLabelInfo":
            on_channel(("content", "horizontalCoordinate", "verticalCoordinate"), _watermark_dynamic),
        PREFIX + "modifyDeviceOsdWatermarkSolidLabelInfo":
            on_channel(("sequence", "content", "horizontalCoordinate", "verticalCoordinate", "ifShow"),
                       _watermark_solid),
        PREFIX + "clearDeviceOsdWatermarkInfo": on_channel(("type",), _watermark_clear),
        ALARM_PREFIX + "setEnableByAlarmType": _alarm_types(world),
        ALARM_PREFIX + "setAlarmInputEnable": _alarm_switch(world, "alarmInput"),
        ALARM_PREFIX + "setAlarmOutputEnable": _alarm_switch(world, "alarmOutput"),
        ALARM_PREFIX + "triggerManualAlarm": on_channel(("action",), _manual_alarm),
    }
