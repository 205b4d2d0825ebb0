"""The simulated cloud's device operations: managing, binding and moving
devices, their capabilities, PTZ motion and presets, microphone and speaker
settings, and an NVR's channels and the cameras it found.

They act on the World of cloud_world.py, under its lock and on its device
records, so that what one request changes a later request (a device list,
a preset list, a setting) reads. A device record may carry, beside what
cloud_world reads: "ptz" (true: it has PTZ mechanics), "presets" (its
stored positions), "microphone" and "speaker" (its current settings as the
platform writes them), and for an NVR "notAddedIpcs" (the cameras its
search finds). Every other capability answer is the platform's standard
one for the device's type.

Batch operations answer with a top-level "failList" of the items that
failed; a single device that cannot be found answers -20501, one that is
offline -20571, and a request the device cannot take -20107.
"""

import copy
import urllib.parse

from cloud_world import (BadParameter, DEVICE_OFFLINE, ILLEGAL_PARAMETER, NO_SUCH_DEVICE, _int_member,
                         _object_body, _only, _text_list, _text_member, failed, ok)

DEVICE_MANAGER = "/wexa/open/deviceManager/v1/"
VMS_DEVICE_MANAGER = "/vms/open/deviceManager/v1/"
DEVICE_CONFIG = "/vms/open/deviceConfig/v1/"

CHANNEL_KEYS = ("qrCode", "mac", "channelId")
NOT_ADDED_KEYS = ("uuid", "name", "ip", "port", "connectProtocol", "activateStatus")
ITEM_KEYS = ("qrCode", "mac", "channelId", "childMac")
SWITCHES = ("on", "off")
DIRECTIONS = range(0, 15)
SPEEDS = range(1, 8)
DEVICE_CODE_LENGTH = 17

# The platform's capability answers, every flag and number as text.
DEVICE_CAPABILITY = {
    "led": "1", "local_storage": "1", "ptz": "0", "motor": "0", "msg_push": "1",
    "smart_msg_push_capability": "1", "linkage_capability": "0", "msg_alarm": "1",
    "msg_alarm_separate_list": ["motion", "human"], "msg_alarm_list": ["motion", "human", "tamper"],
    "manual_msg_alarm_separate": "0", "alarm_in_enable": "0", "alarm_out_enable": "0", "smart_codec": "1",
    "fish_eye": "0", "lens_mask": "1", "iris_first": "0", "playback_scale": "1", "multi_sensor": "0",
    "target_track": "0", "gb28181": "0", "lte": "0", "relay_support_versions": ["1", "2"],
    "streaming_support_versions": ["1"], "video_codec": ["H.264", "H.265"], "audio": ["G711A", "AAC"],
    "corridor_mode": "1", "channel_capability": "1",
}
FISH_EYE_CAPABILITY = {
    "set_mode": ["top", "wall"], "top_display_mode": ["360D", "longitude"], "wall_display_mode": ["180D"],
    "invalid_pixel": "0", "osd_in_video": "1", "video_type": "fisheye", "center_calibration": "1",
    "circle_center_x": "0", "circle_center_y": "0", "radius": "0",
}
FOCUS_CAPABILITY = {"focusSupported": "1", "focusLimitedRange": ["1", "35"]}
SCALE_CAPABILITY = [{"scale": "1", "changePts": "0"}, {"scale": "2", "changePts": "1"},
                    {"scale": "4", "changePts": "1"}]
PTZ_CAPABILITY = {
    "position_pan_range": ["0", "355.5"], "position_tilt_range": ["-15", "90"], "position_zoom_range": ["1", "30"],
    "speed_pan_max": "100", "speed_tilt_max": "60", "speed_zoom_max": "7.5", "eflip_mode": ["off", "auto"],
    "reverse_mode": ["off"], "home_position_mode": "preset", "absolute_move_supported": "1",
    "relative_move_supported": "1", "continuous_move_supported": "1", "scan_supported": "1",
    "scan_support_type_list": ["auto"], "preset_supported": "1", "preset_number_max": "256",
    "tour_supported": "1", "tour_number_max": "8", "tour_spots_number_max": "32",
    "tour_recurring_times_range": ["1", "10"], "tour_recurring_duration_range": ["60", "3600"],
    "tour_stay_time_range": ["5", "120"], "pattern_supported": "0", "pattern_number_max": "0",
    "pattern_spots_number_max": "0", "park_supported": "1", "park_support_mode_list": ["preset"],
    "park_time_range": ["15", "720"], "plan_supported": "0", "plan_support_type_list": [],
    "plan_resume_time_range": [], "plan_number_of_oneday_max": "0", "poweroff_save_supported": "1",
    "poweroff_save_time_range": ["10", "60"], "elevation_angle_max": "90", "limit_supported": "0",
    "calibrate_supported": "1", "scan_tour_supported": "0", "multipoint_tour_supported": "1",
    "panorama_supported": "1", "picture_number": "9", "overlap_width_percent": "0.125",
    "panorama_x_coord_start": "-90", "panorama_x_coord_end": "270", "distortion_correction_k1": "-0.5",
    "distortion_correction_k2": "0.0625", "zoom_multiple_range": ["1", "22.5"], "extend_zoom_method": [],
    "beyond_move_range": [], "position3D_unsupported": "0", "pan_tilt_rotate_sync_unsupported": "0",
    "quick_tour_unsupported": "1", "quick_park_unsupported": "0", "preset_image_freeze_unsupported": "0",
    "app_zoom_multiple_range": ["1", "44"], "zoom_limit_supported": "0", "zoom_limit_multiple_list": [],
    "angle_relative_move_supported": "1", "dynamic_zoom_multiple_range": ["1", "4"],
    "dynamic_zoom_multiple_type": ["1", "4"], "ptz_lock_supported": "0",
}
MOTOR_CAPABILITY = {
    "x_coord_min": "-180", "x_coord_max": "180", "y_coord_min": "-15", "y_coord_max": "90", "x_max_speed": "60",
    "y_max_speed": "30", "simultaneous": "1", "preset": "1", "calibrate": "1", "scan_tour": "0",
    "multipoint_tour": "1", "panorama": "1", "picture_number": "9", "overlap_width_percent": "0.125",
    "panorama_x_coord_start": "-90", "panorama_x_coord_end": "270", "distortion_correction_k1": "-0.5",
    "distortion_correction_k2": "0.0625",
}
MICROPHONE_CAPABILITY = {
    "mute": "1", "volume": "1", "aec": "0", "vad": "0", "noiseCancelling": "1", "echoCancelling": "1",
    "channels": "0", "inputDeviceType": "0", "encodeType": ["G711A", "AAC"], "samplingRate": ["8", "16"],
}
SPEAKER_CAPABILITY = {
    "mute": "1", "volume": "1", "outputDeviceType": "1", "outputDeviceList": ["speaker", "lineout"],
    "decodeType": ["G711A"], "samplingRate": ["8"],
}


def _own_capability(device, part, capability):
    """The platform's capability of a part, with the device's own entries
    ("microphoneCapability" in the world) over it: one camera can cancel
    its echo where the others cannot."""
    own = device.get(part + "Capability")
    return dict(copy.deepcopy(capability), **(own if isinstance(own, dict) else {}))


def _volume(body):
    """An optional volume: a JSON string of the digits of 0 to 100."""
    text = _text_member(body, "volume", required=False)
    if text is not None and not (text.isdigit() and int(text) <= 100):
        raise BadParameter("\"volume\" is not the text of 0 to 100")
    return text


def _switch(body, name):
    value = _text_member(body, name, required=False)
    if value is not None and value not in SWITCHES:
        raise BadParameter("\"%s\" is neither \"on\" nor \"off\"" % name)
    return value


def _batch_items(body):
    items = body.get("devList")
    if not isinstance(items, list):
        raise BadParameter("\"devList\" is not an array")
    return items


def _fail_entry(item, code, key="error_code"):
    entry = {k: v for k, v in (item or {}).items() if k in ITEM_KEYS}
    entry[key] = code
    return entry


class DeviceOperations:
    def __init__(self, world):
        self.world = world

    # Lookups (call with the world's lock held) ------------------------

    def _find_locked(self, body):
        return self.world._find_device_locked(body)

    def _online_locked(self, body):
        """(device, None), or (None, a failed answer)."""
        device = self._find_locked(body)
        if device is None:
            return None, failed(NO_SUCH_DEVICE, "device ID does not exist")
        if not device.get("online", True):
            return None, failed(DEVICE_OFFLINE, "device offline")
        return device, None

    def _item_device_locked(self, item):
        """The device a batch item names, or (None, code)."""
        if not isinstance(item, dict):
            return None, ILLEGAL_PARAMETER
        _only(item, ITEM_KEYS)
        try:
            device = self._find_locked(item)
        except BadParameter:
            return None, ILLEGAL_PARAMETER
        return (device, None) if device is not None else (None, NO_SUCH_DEVICE)

    @staticmethod
    def _names_channel(item):
        return (_int_member(item, "channelId", required=False) or 0) > 0 or "childMac" in item

    @staticmethod
    def _channel_of(device, item):
        """The channel record an item names by channelId or childMac."""
        channel_id = _int_member(item, "channelId", required=False)
        child_mac = _text_member(item, "childMac", required=False)
        for channel in device.get("channels", []):
            if (channel_id is not None and channel["channel"] == channel_id) or (
                    child_mac is not None and channel.get("mac") == child_mac):
                return channel
        return None

    # Device management -----------------------------------------------

    def delete_device_list(self, body):
        body = _object_body(body)
        _only(body, ("devList", "onlyRemove"))
        _int_member(body, "onlyRemove")
        fail_list = []
        with self.world._lock:
            for item in _batch_items(body):
                device, code = self._item_device_locked(item)
                if device is None:
                    fail_list.append(_fail_entry(item, code))
                    continue
                if self._names_channel(item):
                    channel = self._channel_of(device, item)
                    if channel is None:
                        fail_list.append(_fail_entry(item, ILLEGAL_PARAMETER))
                        continue
                    device["channels"].remove(channel)
                else:
                    del self.world._devices[device["deviceId"]]
        return 200, {"error_code": 0, "result": {}, "failList": fail_list}

    def reboot_device_list(self, body):
        body = _object_body(body)
        _only(body, ("devList",))
        fail_list = []
        with self.world._lock:
            for item in _batch_items(body):
                if isinstance(item, dict) and "channelId" in item:
                    raise BadParameter("a reboot item names a channel")
                device, code = self._item_device_locked(item)
                if device is None or not device.get("online", True):
                    fail_list.append(_fail_entry(item, code or DEVICE_OFFLINE))
                    continue
                device["reboots"] = device.get("reboots", 0) + 1
        return 200, {"error_code": 0, "result": {}, "failList": fail_list}

    def modify_device_name(self, body):
        body = _object_body(body)
        _only(body, ITEM_KEYS + ("deviceName",))
        name = _text_member(body, "deviceName")
        if not name:
            raise BadParameter("empty \"deviceName\"")
        with self.world._lock:
            device = self._find_locked(body)
            if device is None:
                return failed(NO_SUCH_DEVICE, "device ID does not exist")
            if self._names_channel(body):
                channel = self._channel_of(device, body)
                if channel is None:
                    raise BadParameter("no such channel")
                channel["deviceName"] = name
            else:
                device["deviceName"] = name
        return ok({})

    # Binding and moving ----------------------------------------------

    def bind_device_by_qr_code(self, body):
        body = _object_body(body)
        _only(body, ("qrCode", "deviceUserName", "devicePassword"))
        code = _text_member(body, "qrCode")
        user = _text_member(body, "deviceUserName")
        password = _text_member(body, "devicePassword")
        if len(code) != DEVICE_CODE_LENGTH:
            raise BadParameter("\"qrCode\" is not a device code")
        if not user or not password:
            raise BadParameter("the device's login is missing")
        with self.world._lock:
            if any(d.get("qrCode") == code for d in self.world._devices.values()):
                return failed(ILLEGAL_PARAMETER, "device already bound")
            number = 1 + len(self.world._devices)
            while "simdev%04d" % number in self.world._devices:
                number += 1
            device_id = "simdev%04d" % number
            # The password is checked by the device and kept by nobody here.
            self.world._devices[device_id] = {
                "deviceId": device_id, "online": True, "qrCode": code, "mac": "AC:00:00:00:0B:%02X" % (number % 256),
                "deviceName": code, "deviceType": "IPC", "deviceModel": "ZC-100", "ip": "", "regionId": "",
                "openType": 1, "openStatus": 1, "channelId": 1, "recordings": [],
            }
        return ok({})

    def get_bind_info(self, body):
        body = _object_body(body)
        _only(body, ("macList",))
        macs = _text_list(body, "macList")
        with self.world._lock:
            bound = {d.get("mac") for d in self.world._devices.values()}
        return 200, {"error_code": 0, "result": [{"mac": mac, "bind": mac in bound} for mac in macs]}

    def move_device_list_to_region(self, body):
        body = _object_body(body)
        _only(body, ("regionId", "devList"))
        region_id = _text_member(body, "regionId")
        fail_list = []
        with self.world._lock:
            self.world._region_locked(region_id)
            for item in _batch_items(body):
                device, code = self._item_device_locked(item)
                if device is None or self._names_channel(item):
                    fail_list.append(_fail_entry(item, code or ILLEGAL_PARAMETER))
                    continue
                device["regionId"] = region_id
        return 200, {"error_code": 0, "result": {}, "failList": fail_list}

    # Capabilities ------------------------------------------------------

    def _channel_request(self, body, extra=(), channel_required=True):
        body = _object_body(body)
        _only(body, CHANNEL_KEYS + tuple(extra))
        _int_member(body, "channelId", required=channel_required)
        return body

    def _answer(self, body, answer, extra=(), channel_required=True):
        """Answers a channel request with answer(device): a result, or a
        failed answer (a tuple)."""
        body = self._channel_request(body, extra, channel_required)
        with self.world._lock:
            device, refusal = self._online_locked(body)
            if refusal:
                return refusal
            result = answer(device, body)
        return result if isinstance(result, tuple) else ok(result)

    @staticmethod
    def _needs_ptz(device):
        return None if device.get("ptz") else failed(ILLEGAL_PARAMETER, "the device has no PTZ")

    def get_device_capability(self, body):
        def answer(device, _):
            capability = dict(DEVICE_CAPABILITY, ptz="1" if device.get("ptz") else "0",
                              channel_capability=str(device.get("channelNum", 1)))
            # A device whose relay client or stream framing is newer names
            # its own versions.
            for own, entry in (("relaySupportVersions", "relay_support_versions"),
                               ("streamingSupportVersions", "streaming_support_versions")):
                if isinstance(device.get(own), list):
                    capability[entry] = list(device[own])
            return {"capability": capability}
        return self._answer(body, answer, channel_required=False)

    def get_ptz_capability(self, body):
        return self._answer(body, lambda d, _: self._needs_ptz(d) or copy.deepcopy(PTZ_CAPABILITY))

    def get_motor_capability(self, body):
        return self._answer(body, lambda d, _: self._needs_ptz(d) or dict(MOTOR_CAPABILITY))

    def get_ptz_reset_support(self, body):
        return self._answer(body, lambda d, _: {"positionResetSupport": bool(d.get("ptz"))})

    def get_zoom_support(self, body):
        return self._answer(body, lambda d, _: {"zoomSupport": bool(d.get("ptz"))})

    # PTZ motion and presets ---------------------------------------------

    def motion_ctrl(self, body):
        def answer(device, request):
            direction = _int_member(request, "direction")
            speed = _int_member(request, "speed", required=False)
            if direction not in DIRECTIONS or (speed is not None and speed not in SPEEDS):
                raise BadParameter("\"direction\" or \"speed\" out of range")
            refusal = self._needs_ptz(device)
            if refusal:
                return refusal
            device["ptzMotion"] = {"direction": direction, "speed": speed}
            return {}
        return self._answer(body, answer, extra=("direction", "speed"))

    def reset_ptz_position(self, body):
        def answer(device, _):
            refusal = self._needs_ptz(device)
            if refusal:
                return refusal
            device["ptzMotion"] = {"reset": True}
            return {}
        return self._answer(body, answer)

    @staticmethod
    def _preset_locked(device, preset_id):
        return next((p for p in device.get("presets", []) if p["presetId"] == preset_id), None)

    def get_all_presets(self, body):
        return self._answer(body, lambda d, _: self._needs_ptz(d) or copy.deepcopy(d.get("presets", [])))

    def operate_preset(self, body):
        def answer(device, request):
            preset_id = _text_member(request, "presetId", required=False)
            override = _text_member(request, "override")
            name = _text_member(request, "presetName", required=False)
            if override not in ("0", "1") or preset_id == "" or name == "":
                raise BadParameter("\"override\" is not \"0\" or \"1\", or an empty text is sent")
            refusal = self._needs_ptz(device)
            if refusal:
                return refusal
            presets = device.setdefault("presets", [])
            preset = self._preset_locked(device, preset_id) if preset_id is not None else None
            if preset is None:
                if preset_id is None:
                    preset_id = str(1 + max((int(p["presetId"]) for p in presets if p["presetId"].isdigit()),
                                            default=0))
                presets.append({"presetId": preset_id, "name": name or "Preset " + preset_id, "readOnly": 0})
            elif override != "1" or preset["readOnly"]:
                return failed(ILLEGAL_PARAMETER, "the preset exists and may not be overwritten")
            elif name is not None:
                preset["name"] = name
            return {}
        return self._answer(body, answer, extra=("presetId", "override", "presetName"))

    def execute_preset(self, body):
        def answer(device, request):
            preset = self._preset_locked(device, _text_member(request, "presetId"))
            if preset is None:
                return failed(ILLEGAL_PARAMETER, "no such preset")
            device["ptzMotion"] = {"preset": preset["presetId"]}
            return {}
        return self._answer(body, answer, extra=("presetId",))

    def delete_preset(self, body):
        def answer(device, request):
            preset = self._preset_locked(device, _text_member(request, "presetId"))
            if preset is None or preset["readOnly"]:
                return failed(ILLEGAL_PARAMETER, "no such preset, or it is read-only")
            device["presets"].remove(preset)
            return {}
        return self._answer(body, answer, extra=("presetId",))

    # Microphone, speaker and talk ---------------------------------------

    @staticmethod
    def _audio(device, part):
        settings = device.get(part)
        return settings if settings is not None else failed(ILLEGAL_PARAMETER, "the device has no " + part)

    def _audio_capability(self, body, part, capability):
        def answer(device, _):
            settings = self._audio(device, part)
            return _own_capability(device, part, capability) if isinstance(settings, dict) else settings
        return self._answer(body, answer)

    def get_microphone_capability(self, body):
        return self._audio_capability(body, "microphone", MICROPHONE_CAPABILITY)

    def get_speaker_capability(self, body):
        return self._audio_capability(body, "speaker", SPEAKER_CAPABILITY)

    def get_microphone_config(self, body):
        return self._answer(body, lambda d, _: copy.deepcopy(self._audio(d, "microphone")))

    def get_speaker_config(self, body):
        return self._answer(body, lambda d, _: copy.deepcopy(self._audio(d, "speaker")))

    def set_microphone_config(self, body):
        def answer(device, request):
            changes = {name: _switch(request, name) for name in ("mute", "noiseCancelling", "echoCancelling")}
            changes["volume"] = _volume(request)
            settings = self._audio(device, "microphone")
            if isinstance(settings, dict):
                settings.update({k: v for k, v in changes.items() if v is not None})
                return {}
            return settings
        return self._answer(body, answer, extra=("mute", "volume", "noiseCancelling", "echoCancelling"))

    def set_speaker_config(self, body):
        def answer(device, request):
            changes = {"mute": _switch(request, "mute"), "volume": _volume(request),
                       "outputDeviceType": _text_member(request, "outputDeviceType", required=False)}
            if changes["outputDeviceType"] not in (None, *SPEAKER_CAPABILITY["outputDeviceList"]):
                raise BadParameter("unknown \"outputDeviceType\"")
            settings = self._audio(device, "speaker")
            if isinstance(settings, dict):
                settings.update({k: v for k, v in changes.items() if v is not None})
                return {}
            return settings
        return self._answer(body, answer, extra=("mute", "volume", "outputDeviceType"))

    def get_talk_capability(self, body):
        def answer(device, _):
            both = "microphone" in device and "speaker" in device
            return {"talkSupport": "1" if both else "0",
                    "microphoneCapability": _own_capability(device, "microphone", MICROPHONE_CAPABILITY),
                    "speakerCapability": _own_capability(device, "speaker", SPEAKER_CAPABILITY)}
        return self._answer(body, answer)

    # NVR channels and the cameras an NVR finds --------------------------

    def _nvr(self, body, extra=(), answer=None):
        body = _object_body(body)
        _only(body, ("qrCode", "mac") + tuple(extra))
        with self.world._lock:
            device, refusal = self._online_locked(body)
            if refusal:
                return refusal
            if device.get("deviceType") != "NVR":
                return failed(ILLEGAL_PARAMETER, "the device is not an NVR")
            result = answer(device, body)
        return result if isinstance(result, tuple) else ok(result)

    def discover_ipc_by_nvr(self, body):
        def answer(nvr, _):
            # The next fetch finds the search still running.
            nvr["ipcSearchPolls"] = 1
            return {}
        return self._nvr(body, answer=answer)

    def get_not_added_ipcs(self, body):
        def answer(nvr, _):
            # Only what the platform reports: the camera's login and MAC stay behind.
            found = [{k: copy.deepcopy(ipc[k]) for k in NOT_ADDED_KEYS if k in ipc}
                     for ipc in nvr.get("notAddedIpcs", [])]
            running = nvr.get("ipcSearchPolls", 0) > 0
            nvr["ipcSearchPolls"] = 0
            return {"finished": not running, "list": found[:1] if running else found}
        return self._nvr(body, answer=answer)

    def add_ipc_list_to_nvr(self, body):
        def answer(nvr, request):
            activate = _text_member(request, "activatePassword", required=False)
            ipcs = request.get("list")
            if not isinstance(ipcs, list):
                raise BadParameter("\"list\" is not an array")
            fail_list = []
            for ipc in ipcs:
                if not isinstance(ipc, dict):
                    raise BadParameter("a \"list\" item is not an object")
                _only(ipc, ("uuid", "ip", "port", "connectProtocol", "activateStatus", "username", "password"))
                for name in ("uuid", "ip", "port", "connectProtocol"):
                    _text_member(ipc, name)
                status = _int_member(ipc, "activateStatus")
                found = next((f for f in nvr.get("notAddedIpcs", []) if f["uuid"] == ipc["uuid"]), None)
                why = None
                if found is None:
                    why = (NO_SUCH_DEVICE, "not found by the NVR")
                elif ipc.get("password") != found.get("password") or not ipc.get("username"):
                    why = (ILLEGAL_PARAMETER, "the camera refused the login")
                elif status == 0 and not activate:
                    why = (ILLEGAL_PARAMETER, "an activation password is needed")
                if why:
                    fail_list.append({"uuid": ipc["uuid"], "error_code": why[0], "message": why[1]})
                    continue
                nvr["notAddedIpcs"].remove(found)
                channels = nvr.setdefault("channels", [])
                number = 1 + max((c["channel"] for c in channels), default=0)
                channels.append({"channel": number, "deviceName": urllib.parse.unquote_plus(found.get("name", "")),
                                 "deviceType": "IPC", "online": True, "openStatus": 1,
                                 "deviceModel": found.get("model", ""), "ip": ipc["ip"], "mac": found.get("mac", "")})
            return 200, {"error_code": 0, "result": {}, "failList": fail_list}
        return self._nvr(body, extra=("activatePassword", "list"), answer=answer)

    def _nvr_channel(self, body, answer):
        def on_channel(nvr, request):
            channel_id = _int_member(request, "channelId")
            channel = next((c for c in nvr.get("channels", []) if c["channel"] == channel_id), None)
            if channel is None:
                return failed(ILLEGAL_PARAMETER, "no such channel")
            return answer(nvr, channel)
        return self._nvr(body, extra=("channelId",), answer=on_channel)

    def get_nvr_channel_qr_code(self, body):
        return self._nvr_channel(body, lambda nvr, channel: {
            "qrCode": channel.get("qrCode", "%s-CH%02d" % (nvr["qrCode"], channel["channel"]))})

    def unbind_nvr_channel(self, body):
        def answer(nvr, channel):
            nvr["channels"].remove(channel)
            return {}
        return self._nvr_channel(body, answer)


def device_operations(world):
    """The device paths of the cloud API, acting on world."""
    ops = DeviceOperations(world)
    return {
        DEVICE_MANAGER + "deleteDeviceList": ops.delete_device_list,
        DEVICE_MANAGER + "rebootDeviceList": ops.reboot_device_list,
        DEVICE_MANAGER + "modifyDeviceName": ops.modify_device_name,
        DEVICE_MANAGER + "bindDeviceByQrCode": ops.bind_device_by_qr_code,
        DEVICE_MANAGER + "moveDeviceListToRegion": ops.move_device_list_to_region,
        DEVICE_CONFIG + "getBindInfo": ops.get_bind_info,
        VMS_DEVICE_MANAGER + "getDeviceCapability": ops.get_device_capability,
        DEVICE_CONFIG + "getFishEyeCapability": lambda body: ops._answer(body, lambda d, _: dict(FISH_EYE_CAPABILITY)),
        DEVICE_CONFIG + "getFocusCapability": lambda body: ops._answer(body, lambda d, _: copy.deepcopy(FOCUS_CAPABILITY)),
        DEVICE_CONFIG + "getScaleCapability": lambda body: ops._answer(body, lambda d, _: copy.deepcopy(SCALE_CAPABILITY)),
        DEVICE_CONFIG + "getPtzCapability": ops.get_ptz_capability,
        DEVICE_CONFIG + "getMotorCapability": ops.get_motor_capability,
        DEVICE_CONFIG + "getPtzDeviceResetSupport": ops.get_ptz_reset_support,
        DEVICE_CONFIG + "getDeviceZoomSupport": ops.get_zoom_support,
        DEVICE_CONFIG + "motionCtrl": ops.motion_ctrl,
        DEVICE_CONFIG + "resetPtzDevicePosition": ops.reset_ptz_position,
        DEVICE_CONFIG + "getAllPresets": ops.get_all_presets,
        DEVICE_CONFIG + "operatePreset": ops.operate_preset,
        DEVICE_CONFIG + "executePreset": ops.execute_preset,
        DEVICE_CONFIG + "deletePreset": ops.delete_preset,
        DEVICE_CONFIG + "getMicrophoneCapability": ops.get_microphone_capability,
        DEVICE_CONFIG + "getMicrophoneConfig": ops.get_microphone_config,
        DEVICE_CONFIG + "setMicrophoneConfig": ops.set_microphone_config,
        DEVICE_CONFIG + "getSpeakerCapability": ops.get_speaker_capability,
        DEVICE_CONFIG + "getSpeakerConfig": ops.get_speaker_config,
        DEVICE_CONFIG + "setSpeakerConfig": ops.set_speaker_config,
        DEVICE_CONFIG + "getTalkCapability": ops.get_talk_capability,
        VMS_DEVICE_MANAGER + "discoverIpcByNvr": ops.discover_ipc_by_nvr,
        VMS_DEVICE_MANAGER + "getNotAddedIpcInfoByNvr": ops.get_not_added_ipcs,
        VMS_DEVICE_MANAGER + "addIpcListToNvr": ops.add_ipc_list_to_nvr,
        VMS_DEVICE_MANAGER + "getNvrChannelQrCode": ops.get_nvr_channel_qr_code,
        VMS_DEVICE_MANAGER + "unbindNvrChannel": ops.unbind_nvr_channel,
    }
