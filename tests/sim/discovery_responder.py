#!/usr/bin/python3
"""Simulated LAN devices for the discovery tests, run inside a network
namespace that the test made.

It answers the three probes as a camera and a recorder would:
  - WS-Discovery Probes on UDP 3702 (multicast 239.255.255.250 and
    broadcast), with SOAP 1.2 ProbeMatches over WS-Addressing 2004/08;
  - raw Ethernet discovery requests (EtherType 0x8110) on the interface;
  - UDP discovery broadcasts on port 5001, answered by broadcast and by
    unicast.
Beside the real devices it announces types the caller must drop and sends
replies that are truncated, lie about their lengths or answer someone
else's probe. With --junk-every S it also sends a junk datagram to every
WS-Discovery prober it has seen, every S seconds.

It prints "ready" once its sockets are up and ends when standard input
closes. Only the standard library is used.
"""
import argparse
import re
import socket
import struct
import sys
import threading
import time

ETH_P_DISCOVERY = 0x8110
MAGIC = 0xE12B83C7

CAMERA_MAC = "00:11:22:AA:BB:CC"
NVR_MAC = "00:11:22:AA:BB:DD"
FOREIGN_MAC = "00:11:22:AA:BB:EE"   # a UDP type-15 device: dropped
NVD_MAC = "00:11:22:AA:BB:FF"       # raw only, type 13
IMPOSTOR_MAC = "66:66:66:66:66:66"  # only ever in replies that must be dropped


def checksum(data, odd_high):
    total = 0
    n = len(data) - (len(data) % 2)
    for i in range(0, n, 2):
        total += (data[i] << 8) | data[i + 1]
    if len(data) % 2:
        total += data[-1] << 8 if odd_high else data[-1]
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (~total) & 0xFFFF


def element(kind, value):
    if isinstance(value, str):
        value = value.encode()
    return struct.pack(">HH", kind, len(value)) + value


def message(msg_type, elements, odd_high, payload_length=None):
    payload = b"".join(elements)
    length = len(payload) if payload_length is None else payload_length
    head = struct.pack(">BBBBIHHH", 1, msg_type, 14, 0, MAGIC, 0, length, 0)
    m = bytearray(head + payload)
    struct.pack_into(">H", m, 8, checksum(bytes(m), odd_high))
    return bytes(m)


def mac_bytes(text):
    return bytes(int(x, 16) for x in re.split("[:-]", text))


# --- raw Ethernet ---------------------------------------------------------

def raw_replies(own_mac):
    def adv(msg_type, els):
        return message(msg_type, els, odd_high=True)
    camera = adv(1, [element(14, "Lobby cam raw"), element(5, CAMERA_MAC), element(8, "198.51.100.2"),
                     element(19, struct.pack(">H", 80)), element(13, "5f0c2a10-raw"), element(7, b"\x05")])
    nvd = adv(1, [element(14, "Decoder"), element(5, NVD_MAC), element(8, "198.51.100.4"),
                  element(19, struct.pack(">H", 80)), element(13, "uuid:nvd"), element(7, b"\x0d")])
    impostor = adv(1, [element(14, "Impostor"), element(5, IMPOSTOR_MAC), element(8, "198.51.100.66"),
                       element(19, struct.pack(">H", 80)), element(13, "uuid:x"), element(7, b"\x05")])
    lying = message(1, [element(14, "Liar"), element(5, IMPOSTOR_MAC)], True, payload_length=1400)
    torn = bytearray(impostor)
    struct.pack_into(">H", torn, 14 + 2, 900)  # the first element claims 900 bytes
    struct.pack_into(">H", torn, 8, 0)
    struct.pack_into(">H", torn, 8, checksum(bytes(torn), True))
    return [(ETH_P_DISCOVERY, camera), (ETH_P_DISCOVERY, nvd), (0x0801, impostor),
            (ETH_P_DISCOVERY, lying), (ETH_P_DISCOVERY, bytes(torn)), (ETH_P_DISCOVERY, impostor[:6])]


def serve_raw(iface, delay):
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_DISCOVERY))
    s.bind((iface, ETH_P_DISCOVERY))
    own_mac = s.getsockname()[4]

    def loop():
        while True:
            frame = s.recv(2048)
            if len(frame) < 28 or frame[14 + 1] != 2:
                continue
            requester = frame[6:12]
            # After the WS-Discovery answer and before the UDP one, so the
            # merge of one camera's three answers has a fixed order to show.
            time.sleep(delay)
            for ether_type, body in raw_replies(own_mac):
                s.send(requester + own_mac + struct.pack(">H", ether_type) + body)
    threading.Thread(target=loop, daemon=True).start()


# --- UDP broadcast ----------------------------------------------------------

def udp_replies():
    def adv(msg_type, els):
        return message(msg_type, els, odd_high=False)
    camera = adv(1, [element(5, CAMERA_MAC), element(7, b"\x05"), element(8, "198.51.100.2"),
                     element(14, "Lobby camera"), element(19, struct.pack(">H", 8080)),
                     element(24, "QR-CAM-0001"), element(6, "LC%2D100")])
    nvr = adv(4, [element(5, NVR_MAC), element(7, b"\x05"), element(8, "198.51.100.3"),
                  element(19, struct.pack(">H", 0)), element(24, "QR-NVR-0002")])
    foreign = adv(1, [element(5, FOREIGN_MAC), element(7, b"\x0f"), element(8, "198.51.100.5")])
    lying = adv(1, [element(5, IMPOSTOR_MAC), element(7, b"\x05")])
    lying = bytearray(lying)
    struct.pack_into(">H", lying, 10, 1800)
    struct.pack_into(">H", lying, 8, 0)
    struct.pack_into(">H", lying, 8, checksum(bytes(lying), False))
    torn = bytearray(adv(1, [element(5, IMPOSTOR_MAC), element(7, b"\x05")]))
    struct.pack_into(">H", torn, len(torn) - 3, 700)
    struct.pack_into(">H", torn, 8, 0)
    struct.pack_into(">H", torn, 8, checksum(bytes(torn), False))
    oversize = adv(1, [element(5, IMPOSTOR_MAC), element(7, b"\x05"), element(24, "x" * 2500)])
    return [camera, nvr, foreign, bytes(lying), bytes(torn), oversize, camera[:10]]


def serve_udp(delay):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.bind(("0.0.0.0", 5001))

    def answer(sender):
        time.sleep(delay)
        for body in udp_replies():
            s.sendto(body, ("255.255.255.255", 5001))
            s.sendto(body, sender)

    def loop():
        while True:
            data, sender = s.recvfrom(4096)
            if len(data) >= 14 and data[1] == 2:
                threading.Thread(target=answer, args=(sender,), daemon=True).start()
    threading.Thread(target=loop, daemon=True).start()


# --- WS-Discovery -----------------------------------------------------------

def probe_matches(relates_to, matches):
    body = "".join(
        "<d:ProbeMatch><a:EndpointReference><a:Address>%s</a:Address></a:EndpointReference>"
        "<d:Types>%s</d:Types><d:Scopes>%s</d:Scopes><d:XAddrs>%s</d:XAddrs>"
        "<d:MetadataVersion>1</d:MetadataVersion></d:ProbeMatch>" % m for m in matches)
    return ('<?xml version="1.0" encoding="UTF-8"?>'
            '<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" '
            'xmlns:a="http://schemas.xmlsoap.org/ws/2004/08/addressing" '
            'xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery" '
            'xmlns:dn="http://www.onvif.org/ver10/network/wsdl">'
            '<s:Header><a:MessageID>urn:uuid:7d1d0000-0000-4000-8000-000000000001</a:MessageID>'
            '<a:RelatesTo>%s</a:RelatesTo>'
            '<a:To>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</a:To>'
            '<a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</a:Action>'
            '</s:Header><s:Body><d:ProbeMatches>%s</d:ProbeMatches></s:Body></s:Envelope>'
            % (relates_to, body)).encode()


CAMERA_MATCH = ("urn:uuid:5f0c2a10-0000-4000-8000-001122aabbcc", "dn:NetworkVideoTransmitter",
                "onvif://www.onvif.org/name/Lobby%20Cam onvif://www.onvif.org/hardware/LC-100 VX-IPC",
                "http://198.51.100.2/onvif/device_service")
BELL_MATCH = ("urn:uuid:5f0c2a10-0000-4000-8000-0011223344ff", "dn:DoorBellCamera",
              "onvif://www.onvif.org/name/Bell VX-DBC", "http://198.51.100.6/onvif/device_service")
IMPOSTOR_MATCH = ("urn:uuid:5f0c2a10-0000-4000-8000-666666666666", "dn:NetworkVideoTransmitter",
                  "VX-IPC", "http://198.51.100.66/onvif/device_service")


def serve_wsdd(own_ip, junk_every):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.bind(("0.0.0.0", 3702))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 socket.inet_aton("239.255.255.250") + socket.inet_aton(own_ip))
    probers = set()
    lock = threading.Lock()

    def loop():
        while True:
            data, sender = s.recvfrom(65536)
            text = data.decode("utf-8", "replace")
            mid = re.search(r"<[^>]*MessageID[^>]*>([^<]+)<", text)
            types = re.search(r"<[^>]*Types[^>]*>([^<]+)<", text)
            if not mid or not types:
                continue
            with lock:
                first = sender not in probers
                probers.add(sender)
            t = types.group(1)
            if "NetworkVideoTransmitter" in t:
                s.sendto(probe_matches(mid.group(1), [CAMERA_MATCH]), sender)
                s.sendto(probe_matches("urn:uuid:not-your-probe", [IMPOSTOR_MATCH]), sender)
            if "DoorBellCamera" in t:
                s.sendto(probe_matches(mid.group(1), [BELL_MATCH]), sender)
            if first:
                s.sendto(b"\x00junk<<<", sender)
                s.sendto(probe_matches(mid.group(1), [CAMERA_MATCH])[:200], sender)

    def junk():
        while True:
            time.sleep(junk_every)
            with lock:
                targets = list(probers)
            for target in targets:
                s.sendto(b"<not-soap/>", target)
    threading.Thread(target=loop, daemon=True).start()
    if junk_every > 0:
        threading.Thread(target=junk, daemon=True).start()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--iface", required=True)
    p.add_argument("--ip", required=True)
    p.add_argument("--udp-delay", type=float, default=1.5)
    p.add_argument("--raw-delay", type=float, default=0.5)
    p.add_argument("--junk-every", type=float, default=0)
    a = p.parse_args()
    serve_wsdd(a.ip, a.junk_every)
    serve_raw(a.iface, a.raw_delay)
    serve_udp(a.udp_delay)
    print("ready", flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
