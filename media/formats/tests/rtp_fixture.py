#!/usr/bin/python3
"""Packs an Annex B H.264 or H.265 stream into RTP (RFC 6184 single NAL unit
and FU-A packets; RFC 7798 single NAL unit and FU packets), framed as the
device's interleaved stream: a '@' kind 0 description of channel 0 first,
then '$' frames.

  rtp_fixture.py IN OUT --codec h264|h265 [options]

  --interleave N     interleave id of the video (default 0)
  --mtu N            largest payload (default 1000)
  --seq N            first sequence number (default 0)
  --pad N            pad every packet with N bytes (P bit set)
  --ext KIND         'utc' (profile 1, microseconds) or 'elements' (profile
                     0x0100: elements 1, 3 with value 1, 4 and padding)
  --drop-fu-middle K leave out the middle fragment of the K-th fragmented
                     NAL unit (counting from 1); prints that unit's index
  --stap-a           send each access unit's SPS and PPS as one STAP-A
  --utc-ms N         wall-clock time of the first frame for --ext

One access unit lasts 3600 ticks of the 90 kHz clock; the marker bit is set
on its last packet.
"""
import argparse
import struct


def nal_units(data):
    """(start, end) of each NAL unit after its start code."""
    starts = []
    i = 0
    n = len(data)
    while i + 3 <= n:
        if data[i] == 0 and data[i + 1] == 0 and data[i + 2] == 1:
            starts.append(i + 3)
            i += 3
        else:
            i += 1
    units = []
    for k, s in enumerate(starts):
        e = starts[k + 1] - 3 if k + 1 < len(starts) else n
        while k + 1 < len(starts) and e > s and data[e - 1] == 0:
            e -= 1
        units.append(data[s:e])
    return units


def nal_type(unit, codec):
    return unit[0] & 0x1F if codec == 'h264' else (unit[0] >> 1) & 0x3F


def is_vcl(unit, codec):
    t = nal_type(unit, codec)
    return 1 <= t <= 5 if codec == 'h264' else t < 32


def first_in_picture(unit, codec):
    return (unit[1 if codec == 'h264' else 2] & 0x80) != 0


def access_units(units, codec):
    aus, cur, seen_vcl = [], [], False
    for u in units:
        starts = (not is_vcl(u, codec)) or first_in_picture(u, codec)
        if seen_vcl and starts:
            aus.append(cur)
            cur, seen_vcl = [], False
        cur.append(u)
        seen_vcl = seen_vcl or is_vcl(u, codec)
    if cur:
        aus.append(cur)
    return aus


def fragments(unit, codec, mtu):
    """Payloads for one NAL unit: itself, or FU packets."""
    if len(unit) <= mtu:
        return [unit]
    if codec == 'h264':
        indicator = (unit[0] & 0xE0) | 28
        body = unit[1:]
        kind = unit[0] & 0x1F
        room = mtu - 2
        out = []
        for off in range(0, len(body), room):
            s = 0x80 if off == 0 else 0
            e = 0x40 if off + room >= len(body) else 0
            out.append(bytes([indicator, s | e | kind]) + body[off:off + room])
        return out
    head0 = (unit[0] & 0x81) | (49 << 1)
    body = unit[2:]
    kind = (unit[0] >> 1) & 0x3F
    room = mtu - 3
    out = []
    for off in range(0, len(body), room):
        s = 0x80 if off == 0 else 0
        e = 0x40 if off + room >= len(body) else 0
        out.append(bytes([head0, unit[1], s | e | kind]) + body[off:off + room])
    return out


def extension(kind, utc_ms):
    if kind == 'utc':
        return struct.pack('>HHQ', 1, 2, utc_ms * 1000)
    # profile 0x0100: element 1 (one word), a padding byte... kept to whole
    # words: 1 xx xx xx | 3 xx xx 01 | 4 xx xx xx ssss | 0 0 0 0
    words = bytes([1, 0, 0, 0, 3, 0, 0, 1, 4, 0, 0, 0]) + struct.pack('>I', utc_ms // 1000) + bytes(4)
    return struct.pack('>HH', 0x0100, len(words) // 4) + words


def rtp(seq, ts, marker, pt, payload, pad, ext):
    b0 = 0x80 | (0x20 if pad else 0) | (0x10 if ext else 0)
    head = struct.pack('>BBHII', b0, (0x80 if marker else 0) | pt, seq & 0xFFFF, ts & 0xFFFFFFFF, 0x1234)
    tail = b''
    if pad:
        tail = bytes(pad - 1) + bytes([pad])
    return head + (ext or b'') + payload + tail


def frame(marker, channel, body):
    return bytes([marker, channel]) + struct.pack('>H', len(body)) + body


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('src')
    ap.add_argument('out')
    ap.add_argument('--codec', required=True, choices=['h264', 'h265'])
    ap.add_argument('--interleave', type=int, default=0)
    ap.add_argument('--mtu', type=int, default=1000)
    ap.add_argument('--seq', type=int, default=0)
    ap.add_argument('--pad', type=int, default=0)
    ap.add_argument('--ext', choices=['utc', 'elements'])
    ap.add_argument('--drop-fu-middle', type=int, default=0)
    ap.add_argument('--stap-a', action='store_true')
    ap.add_argument('--utc-ms', type=int, default=1700000000000)
    a = ap.parse_args()
    codec_id = 100 if a.codec == 'h264' else 101
    data = open(a.src, 'rb').read()
    aus = access_units(nal_units(data), a.codec)
    out = bytearray()
    # Channel 0: video only (flags 2), its interleave id and codec.
    out += frame(ord('@'), 0, struct.pack('>HBBB', 0, 2, a.interleave, codec_id))
    seq = a.seq
    fragmented = 0
    index = 0
    for n, au in enumerate(aus):
        ts = n * 3600
        packets = []
        units = list(au)
        if a.stap_a and a.codec == 'h264':
            sets = [u for u in units if nal_type(u, 'h264') in (7, 8)]
            if sets:
                stap = bytes([24]) + b''.join(struct.pack('>H', len(u)) + u for u in sets)
                packets.append(stap)
                index += len(sets)
                units = [u for u in units if nal_type(u, 'h264') not in (7, 8)]
        for u in units:
            parts = fragments(u, a.codec, a.mtu)
            if len(parts) > 1:
                fragmented += 1
                if fragmented == a.drop_fu_middle:
                    print(index)
                    parts[len(parts) // 2] = None
            packets.extend(parts)
            index += 1
        for k, payload in enumerate(packets):
            if payload is not None:
                ext = extension(a.ext, a.utc_ms + n * 40) if a.ext else None
                body = rtp(seq, ts, k == len(packets) - 1, 96, payload, a.pad, ext)
                out += frame(ord('$'), a.interleave, body)
            seq += 1
    open(a.out, 'wb').write(out)


if __name__ == '__main__':
    main()
