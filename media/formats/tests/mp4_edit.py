#!/usr/bin/python3
"""Rewrites ffmpeg-made MP4 and WAV files into forms ffmpeg never writes.

usage: mp4_edit.py EDIT IN OUT
  mvhd-v1       the movie header as version 1 (64-bit times)
  mdat-size0    the last box (mdat) with size 0: to the end of the file
  mdat-size1    the mdat with size 1 and a 64-bit size
  audio-stss    the second track gains a sync-sample table naming sample 1
  moov-3g       the moov declares 3 GiB
  big-sps       the video track's avcC carries a 2000-byte SPS
  deinterleave  every track's samples in one chunk, one track after the other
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


def stbl_of(trak):
    mdia = find(trak[1], b"mdia")[0][1]
    return find(find(mdia, b"minf")[0][1], b"stbl")[0][1]


def table(stbl, kind):
    body = find(stbl, kind)[0][1]
    return body


def sample_offsets(stbl):
    stsz = table(stbl, b"stsz")
    size, count = struct.unpack(">II", stsz[4:12])
    sizes = [size] * count if size else list(struct.unpack(">%dI" % count, stsz[12:12 + 4 * count]))
    stsc = table(stbl, b"stsc")
    n = struct.unpack(">I", stsc[4:8])[0]
    runs = [struct.unpack(">III", stsc[8 + 12 * i:20 + 12 * i]) for i in range(n)]
    stco = table(stbl, b"stco")
    m = struct.unpack(">I", stco[4:8])[0]
    chunks = struct.unpack(">%dI" % m, stco[8:8 + 4 * m])
    offsets, sample = [], 0
    for i, (first, per, _) in enumerate(runs):
        last = runs[i + 1][0] if i + 1 < n else m + 1
        for chunk in range(first, last):
            pos = chunks[chunk - 1]
            for _ in range(per):
                offsets.append(pos)
                pos += sizes[sample]
                sample += 1
    return offsets, sizes


def deinterleave(data):
    top = parse(data)
    moov = find(top, b"moov")[0]
    traks = find(moov[1], b"trak")
    payload = b""
    starts = []
    for trak in traks:
        stbl = stbl_of(trak)
        offsets, sizes = sample_offsets(stbl)
        starts.append(len(payload))
        payload += b"".join(data[o:o + s] for o, s in zip(offsets, sizes))
        for box in stbl:
            if box[0] == b"stsc":
                box[1] = struct.pack(">IIIII", 0, 1, 1, len(sizes), 1)
            elif box[0] == b"stco":
                box[1] = struct.pack(">III", 0, 1, 0)
    kinds = [b[0] for b in top]
    assert kinds.index(b"moov") < kinds.index(b"mdat")
    head = serialize(top[:kinds.index(b"mdat")])
    base = len(head) + 8
    for trak, start in zip(traks, starts):
        for box in stbl_of(trak):
            if box[0] == b"stco":
                box[1] = struct.pack(">III", 0, 1, base + start)
    head = serialize(top[:kinds.index(b"mdat")])
    return head + struct.pack(">I4s", len(payload) + 8, b"mdat") + payload


def big_sps(moov):
    for trak in find(moov, b"trak"):
        stbl = stbl_of(trak)
        for box in stbl:
            if box[0] != b"stsd" or b"avcC" not in box[1]:
                continue
            body = box[1]
            entry = body[8:]
            kids = parse(entry[86:])
            for kid in kids:
                if kid[0] == b"avcC":
                    c = kid[1]
                    sps = b"\x67" + b"\x00" * 1999
                    n = struct.unpack(">H", c[6:8])[0]
                    rest = c[8 + n:]
                    kid[1] = c[:5] + b"\xe1" + struct.pack(">H", len(sps)) + sps + rest
            inner = entry[8:86] + serialize(kids)
            box[1] = body[:8] + struct.pack(">I4s", len(inner) + 8, entry[4:8]) + inner


def main():
    edit, src, dst = sys.argv[1:4]
    data = open(src, "rb").read()
    if edit == "mvhd-v1":
        data = edit_moov(data, mvhd_v1)
    elif edit == "audio-stss":
        data = edit_moov(data, audio_stss)
    elif edit == "big-sps":
        data = edit_moov(data, big_sps)
    elif edit == "deinterleave":
        data = deinterleave(data)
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
