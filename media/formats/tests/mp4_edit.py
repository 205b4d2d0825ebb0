#!/usr/bin/python3
"""Rewrites ffmpeg-made MP4 and WAV files into forms ffmpeg never writes.

usage: mp4_edit.py EDIT IN OUT
  mvhd-v1       the movie header as version 1 (64-bit times)
  mdat-size0    the last box (mdat) with size 0: to the end of the file
  mdat-size1    the mdat with size 1 and a 64-bit size
  audio-stss    the second track gains a sync-sample table naming sample 1
  moov-3g       the moov declares 3 GiB
  wav-list      a LIST chunk between "fmt " and "data"
  wav-byterate0 a byte rate of 0
Sizes of the enclosing boxes and, when the moov comes before the media
data, every chunk offset are kept right.
"""
import struct
import sys

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl", b"edts"}


def parse(data):
    """A list of [type, payload or children] of the boxes in data."""
    boxes, pos = [], 0
    while pos + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if size == 0:
            size = len(data) - pos
        body = data[pos + 8:pos + size]
        boxes.append([kind, parse(body) if kind in CONTAINERS else body])
        pos += size
    return boxes


def serialize(boxes):
    out = b""
    for kind, body in boxes:
        payload = serialize(body) if isinstance(body, list) else body
        out += struct.pack(">I4s", len(payload) + 8, kind) + payload
    return out


def find(boxes, kind):
    return [b for b in boxes if b[0] == kind]


def shift_offsets(boxes, delta):
    for box in boxes:
        kind, body = box
        if isinstance(body, list):
            shift_offsets(body, delta)
        elif kind == b"stco":
            n = struct.unpack(">I", body[4:8])[0]
            entries = [struct.unpack(">I", body[8 + 4 * i:12 + 4 * i])[0] + delta for i in range(n)]
            box[1] = body[:8] + b"".join(struct.pack(">I", e) for e in entries)


def edit_moov(data, change):
    top = parse(data)
    moov = find(top, b"moov")[0]
    before = len(serialize([moov]))
    change(moov[1])
    delta = len(serialize([moov])) - before
    kinds = [b[0] for b in top]
    if kinds.index(b"moov") < kinds.index(b"mdat"):
        shift_offsets(moov[1], delta)
    return serialize(top)


def mvhd_v1(moov):
    box = find(moov, b"mvhd")[0]
    b = box[1]
    assert b[0] == 0
    ctime, mtime, scale, duration = struct.unpack(">IIII", b[4:20])
    box[1] = b"\x01" + b[1:4] + struct.pack(">QQIQ", ctime, mtime, scale, duration) + b[20:]


def audio_stss(moov):
    stbl = find(find(find(find(moov, b"trak")[1][1], b"mdia")[0][1], b"minf")[0][1], b"stbl")[0][1]
    stbl.append([b"stss", struct.pack(">III", 0, 1, 1)])


def main():
    edit, src, dst = sys.argv[1:4]
    data = open(src, "rb").read()
    if edit == "mvhd-v1":
        data = edit_moov(data, mvhd_v1)
    elif edit == "audio-stss":
        data = edit_moov(data, audio_stss)
    elif edit in ("mdat-size0", "mdat-size1", "moov-3g"):
        pos = 0
        while pos + 8 <= len(data):
            size, kind = struct.unpack(">I4s", data[pos:pos + 8])
            if edit == "moov-3g" and kind == b"moov":
                data = data[:pos] + struct.pack(">I", 3 << 30) + data[pos + 4:]
                break
            if kind == b"mdat" and edit == "mdat-size0":
                assert pos + size == len(data)
                data = data[:pos] + struct.pack(">I", 0) + data[pos + 4:]
                break
            if kind == b"mdat" and edit == "mdat-size1":
                top = parse(data)
                kinds = [b[0] for b in top]
                assert kinds.index(b"moov") < kinds.index(b"mdat")
                moov = find(top, b"moov")[0]
                shift_offsets(moov[1], 8)
                head = serialize([b for b in top[:kinds.index(b"mdat")]])
                body = find(top, b"mdat")[0][1]
                tail = serialize(top[kinds.index(b"mdat") + 1:])
                data = head + struct.pack(">I4sQ", 1, b"mdat", len(body) + 16) + body + tail
                break
            pos += size
    elif edit == "wav-list":
        at = data.index(b"data")
        chunk = b"LIST" + struct.pack("<I", 26) + b"INFOISFT" + struct.pack("<I", 14) + b"zel test tool\0"
        data = data[:at] + chunk + data[at:]
        data = data[:4] + struct.pack("<I", len(data) - 8) + data[8:]
    elif edit == "wav-byterate0":
        data = data[:28] + struct.pack("<I", 0) + data[32:]
    else:
        sys.exit("unknown edit " + edit)
    open(dst, "wb").write(data)


main()
