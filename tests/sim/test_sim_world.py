"""Tests of the simulated cloud's world (cloud_world.py): regions, device
lists and media search, driven through the operations the HTTPS service
routes to, against the seed world in world.json.

Run: cd tests/sim && /usr/bin/python3 -m unittest -v test_sim_world
"""

import json
import os
import unittest

import cloud_relay_ops
import cloud_world

HERE = os.path.dirname(os.path.abspath(__file__))
RESOURCE = "/wexa/open/resource/v1/"
DEVICES = "/wexa/open/deviceManager/v1/"
MEDIA_V1 = "/vms/open/webServer/v1/"
MEDIA_V2 = "/vms/open/webServer/v2/"


class WorldTestCase(unittest.TestCase):
    def setUp(self):
        with open(os.path.join(HERE, "world.json"), encoding="utf-8") as handle:
            self.world = cloud_world.World(json.load(handle))
        self.operations = cloud_world.api_operations(self.world)

    def call(self, path, body):
        """The answer of a successful call (status 200, error_code 0)."""
        status, answer = self.operations[path](body)
        self.assertEqual((status, answer["error_code"]), (200, 0), answer)
        return answer

    def refused(self, path, body):
        with self.assertRaises(cloud_world.BadParameter):
            self.operations[path](body)


class RegionTest(WorldTestCase):
    def test_added_region_is_listed_by_later_queries(self):
        added = self.call(RESOURCE + "addRegion", {"parentId": "simregion0003", "regionName": "Dock 4"})["result"]
        self.assertEqual((added["regionLevel"], added["order"]), (3, 1))
        new_id = added["regionId"]
        children = self.call(RESOURCE + "getPagedRegionChildren",
                             {"limit": 10, "needDevNum": 0, "regionId": "simregion0003", "start": 0})["result"]
        self.assertEqual([r["regionId"] for r in children["list"]], [new_id])
        found = self.call(RESOURCE + "getRegionByNameLike",
                          {"limit": 10, "needDevNum": 0, "regionNameLike": "dock", "start": 0})["result"]
        self.assertEqual(found["total"], 1)
        ancestors = self.call(RESOURCE + "batchGetRegionAncestor", {"regionIds": [new_id, "simregion0001"]})
        self.assertEqual([r["regionId"] for r in ancestors["result"][new_id]], ["simregion0002", "simregion0003"])
        self.assertEqual(ancestors["result"]["simregion0001"], [])
        # The bay now has children; deleting the warehouse takes its subtree.
        bay = self.call(RESOURCE + "getRegionAncestor", {"regionId": new_id})["result"][-1]
        self.assertEqual(bay["hasChildren"], 1)
        self.call(RESOURCE + "deleteRegion", {"regionId": "simregion0002"})
        self.refused(RESOURCE + "getRegionAncestor", {"regionId": new_id})

    def test_counts_follow_the_devices_and_edits_reorder_and_clear(self):
        page = self.call(RESOURCE + "getPagedRootRegions", {"limit": 20, "needDevNum": 1, "start": 0})["result"]
        head, warehouse = page["list"]
        self.assertEqual((head["totalDevNum"], head["totalDevOnlineNum"]), (2, 1))
        self.assertEqual(head["devNumMap"], {"ipc": {"totalDevNum": 2, "totalDevOnlineNum": 1}})
        self.assertEqual(warehouse["devNumMap"], {"nvr": {"totalDevNum": 1, "totalDevOnlineNum": 1}})
        self.call(RESOURCE + "switchRegionOrder", {"firstRegion": "simregion0001", "secondRegion": "simregion0002"})
        self.call(RESOURCE + "editRegion", {"regionId": "simregion0001", "regionName": "Main office"})
        page = self.call(RESOURCE + "getPagedRootRegions", {"limit": 20, "needDevNum": 0, "start": 0})["result"]
        self.assertEqual([r["regionName"] for r in page["list"]], ["Warehouse", "Main office"])
        self.assertNotIn("devNumMap", page["list"][0])
        self.call(RESOURCE + "deleteAllRegion", None)
        self.assertEqual(self.call(RESOURCE + "getPagedRootRegions",
                                   {"limit": 20, "needDevNum": 0, "start": 0})["result"]["total"], 0)

    def test_bodies_the_builders_never_send_are_refused(self):
        cases = [
            ("addRegion", {"order": 0, "parentId": "", "regionName": "n"}),  # order is sent only above 0
            ("addRegion", {"parentId": "", "regionName": "n", "extra": 1}),
            ("addRegion", {"parentId": "nowhere", "regionName": "n"}),
            ("deleteAllRegion", {}),
            ("editRegion", {"regionId": "simregion0001"}),
            ("batchGetRegionAncestor", {"regionIds": "simregion0001"}),
            ("getPagedRootRegions", {"limit": 20, "needDevNum": True, "start": 0}),
        ]
        for operation, body in cases:
            with self.subTest(operation=operation, body=body):
                self.refused(RESOURCE + operation, body)


class DeviceListTest(WorldTestCase):
    def project(self, **members):
        body = {"filterAnd": None, "filterOr": None, "limit": 20, "start": 0}
        body.update(members)
        return self.call(DEVICES + "getDeviceListInProjectApplication", body)["result"]

    def test_filters_and_sort_keys_select_and_order_the_devices(self):
        everything = self.project(filterAnd={"hasChild": 1})
        self.assertEqual(everything["total"], 5)
        child = next(d for d in everything["list"] if d["parentQrCode"])
        self.assertEqual((child["parentMac"], child["channelId"], child["regionId"]),
                         ("AC:00:00:00:00:03", 1, "simregion0003"))
        cases = [
            ({"filterAnd": {"hasChild": 0}}, ["simdev0001", "simdev0002", "simdev0003"]),
            ({"filterAnd": {"deviceStatus": 1, "hasChild": 0}}, ["simdev0001", "simdev0003"]),
            ({"filterAnd": {"regionId": "simregion0002"}}, ["simdev0003"]),
            ({"filterAnd": {"ipCeilling": "192.168.10.21", "ipFloor": "192.168.10.0"}}, ["simdev0001"]),
            ({"filterAnd": {"deviceTypeList": ["NVR"]}}, ["simdev0003"]),
            ({"filterOr": {"deviceNameLike": "gate", "macLike": ":02"}}, ["simdev0001", "simdev0002"]),
            ({"sort": [["deviceStatus", "asc"], ["deviceName", "desc"]]}, ["simdev0002", "simdev0003", "simdev0001"]),
        ]
        qr_of = {"SIMQR000000000001": "simdev0001", "SIMQR000000000002": "simdev0002",
                 "SIMQR000000000003": "simdev0003"}
        for members, ids in cases:
            with self.subTest(members=members):
                page = self.project(**members)
                self.assertEqual([qr_of[d["qrCode"]] for d in page["list"]], ids)
                self.assertEqual(page["total"], len(ids))
        self.refused(DEVICES + "getDeviceListInProjectApplication",
                     {"filterAnd": None, "filterOr": None, "limit": 20, "start": 0, "sort": [["name", "asc"]]})
        self.refused(DEVICES + "getDeviceListInProjectApplication", {"filterAnd": None, "limit": 20, "start": 0})

    def test_device_application_channels_and_overview(self):
        page = self.call(DEVICES + "getDeviceListInDeviceApplication",
                         {"filterAnd": {"deviceTypeList": ["IPC"], "hasChild": 5}, "limit": 1, "start": 1})["result"]
        self.assertEqual(page["total"], 2)
        self.assertEqual(page["list"][0]["deviceName"], "Back door")
        channels = self.call(DEVICES + "getChannelDeviceList", {"mac": "AC:00:00:00:00:03"})["result"]
        self.assertEqual((channels["channelNum"], channels["connectedChannelNum"]), (8, 1))
        self.assertEqual([c["channel"] for c in channels["channelList"]], [1, 2])
        status, answer = self.operations[DEVICES + "getChannelDeviceList"]({"qrCode": "nope"})
        self.assertEqual(answer["error_code"], cloud_world.NO_SUCH_DEVICE)
        self.refused(DEVICES + "getChannelDeviceList", None)
        overview = self.call(DEVICES + "getApplicationOverview", {})["result"]
        self.assertEqual(len(overview), 42)
        self.assertEqual((overview["allIpcNum"], overview["onlineIpcNum"], overview["errorIpcNum"]), (4, 2, 2))
        self.assertEqual((overview["allNvrNum"], overview["onlineNvrNum"]), (1, 1))


class MediaTest(WorldTestCase):
    def test_year_search_lists_days_and_fails_unknown_channels_at_the_top_level(self):
        answer = self.call(MEDIA_V1 + "searchYear", {"devList": [
            {"channelId": 1, "qrCode": "SIMQR000000000001"}, {"channelId": 1, "mac": "AC:00:00:00:00:03"},
            {"channelId": 1, "qrCode": "SIMQR00000000000X"}], "year": "2024"})
        days = answer["result"]["deviceVideoInfoList"]
        self.assertEqual([d["dates"] for d in days], [["0305", "0402"], ["0305"]])
        self.assertEqual(days[1]["qrCode"], "SIMQR000000000003")
        self.assertEqual(answer["failList"], [{"channelId": 1, "errorCode": cloud_world.NO_SUCH_DEVICE,
                                               "mac": "", "qrCode": "SIMQR00000000000X"}])
        self.assertEqual(self.call(MEDIA_V1 + "searchYear", {"devList": [], "year": "2023"})["result"],
                         {"deviceVideoInfoList": []})

    def test_day_searches_page_segments_and_name_the_storing_device(self):
        def search(first, last, **identity):
            body = dict(identity, channelId=1, endIdx=last, searchDay="20240305", startIdx=first)
            return self.call(MEDIA_V2 + "searchVideo", body)["result"]
        result = search(0, 99, mac="AC:00:00:00:00:01")
        self.assertEqual(result["userId"], 20240305)
        self.assertEqual([v["startTime"] for v in result["videos"]], [1709596800, 1709604000])
        self.assertEqual([v["startTime"] for v in search(1, 1, qrCode="SIMQR000000000001")["videos"]], [1709604000])
        nvr = search(0, 99, qrCode="SIMQR000000000003")["videos"][0]
        self.assertEqual((nvr["sourceType"], nvr["sourceId"]), (1, "simdev0003"))
        human = self.call(MEDIA_V2 + "searchHumanDetectionVideo",
                          {"channelId": 1, "qrCode": "SIMQR000000000001", "searchDay": "20240305"})["result"]
        self.assertEqual([v["videoType"] for v in human["videos"]], [[2, 20]])
        self.refused(MEDIA_V2 + "searchHumanDetectionVideo", {"channelId": 1, "searchDay": "20240305"})

    def test_stream_address_names_device_channel_and_kind(self):
        body = {"channelId": 1, "clientType": "WindowsSDKClient", "mac": "AC:00:00:00:00:01",
                "qrCode": "SIMQR000000000001", "resolution": 2, "streamType": "sdvod"}
        url = self.call(MEDIA_V1 + "requestStreamUrl", body)["result"]["sdkStreamUrl"]
        self.assertEqual(url, "zelsim-stream://simdev0001/1?streamType=sdvod&resolution=2&clientType=WindowsSDKClient")
        status, answer = self.operations[MEDIA_V1 + "requestStreamUrl"](
            dict(body, qrCode="SIMQR000000000002", mac="AC:00:00:00:00:02"))
        self.assertEqual(answer["error_code"], cloud_world.DEVICE_OFFLINE)
        self.refused(MEDIA_V1 + "requestStreamUrl", dict(body, streamType="live"))

    def test_unlisted_device_is_reached_by_its_code_and_placed_in_its_versions(self):
        listed = self.call(DEVICES + "getDeviceListInProjectApplication",
                           {"filterAnd": {"hasChild": 1}, "filterOr": None, "limit": 20, "start": 0})["result"]
        self.assertEqual(listed["total"], 5)
        self.assertNotIn("SIMQR000000000200", [d["qrCode"] for d in listed["list"]])
        self.assertNotIn("simdev0200", [d["deviceId"] for d in self.world.snapshot()["devices"]])
        body = {"channelId": 1, "clientType": "WindowsSDKClient", "qrCode": "SIMQR000000000200", "resolution": 2,
                "streamType": "video"}
        url = self.call(MEDIA_V1 + "requestStreamUrl", body)["result"]["sdkStreamUrl"]
        self.assertTrue(url.startswith("zelsim-stream://simdev0200/1?"), url)

        # The VMS relay request places each device's stream in the versions
        # it announces; a MULTITRANS device's address tells the relay so.
        place = cloud_relay_ops.relay_operations(cloud_relay_ops.RelayScript(), lambda: ("127.0.0.1", 4433),
                                                 self.world.stream_versions)[MEDIA_V1 + "requestRelayUrl"]
        cases = [("simdev0001", "1.3", "https://localhost:4433/relayservice?type=video"),
                 ("simdev0200", "2.0", "https://localhost:4433/relayservice?type=video&streaming=2.0"),
                 ("nosuchdevice", "1.3", "https://localhost:4433/relayservice?type=video")]
        for device_id, version, address in cases:
            with self.subTest(device_id):
                status, answer = place(None, {"deviceId": [device_id]})
                self.assertEqual((status, answer["result"]["relayVersion"], answer["result"]["url"]),
                                 (200, version, address))


if __name__ == "__main__":
    unittest.main()
