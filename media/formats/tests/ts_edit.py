#!/usr/bin/python3
"""Edits an MPEG transport stream for the demultiplexer's fault fixtures.

  ts_edit.py drop-packet IN OUT OFFSETFILE PID N
      Removes the N-th packet of PID that neither starts a PES nor is followed
      by a packet of PID that starts one (so it sits in the middle of a PES);
      writes the removed packet's byte offset in IN to OFFSETFILE.
  ts_edit.py pointer IN OUT K
      Moves the section of every PAT and PMT packet K bytes further on and
      sets pointer_field to K (the skipped bytes are 0xFF, the section's
      stuffing loses K bytes).
"""
import sys

SIZE = 188


def packets(data):
    return [bytearray(data[i:i + SIZE]) for i in range(0, len(data) - SIZE + 1, SIZE)]


def pid_of(p):
    return ((p[1] & 0x1F) << 8) | p[2]


def pusi(p):
    return bool(p[1] & 0x40)


def payload_start(p):
    control = (p[3] >> 4) & 3
    if control == 2:
        return None
    return 5 + p[4] if control == 3 else 4


def pmt_pids(pkts):
    pids = set()
    for p in pkts:
        if pid_of(p) == 0 and pusi(p):
            start = payload_start(p)
            sec = start + 1 + p[start]
            length = ((p[sec + 1] & 0x0F) << 8) | p[sec + 2]
            for i in range(sec + 8, sec + 3 + length - 4, 4):
                number = (p[i] << 8) | p[i + 1]
                if number != 0:
                    pids.add(((p[i + 2] & 0x1F) << 8) | p[i + 3])
    return pids


def drop_packet(src, dst, offset_file, pid, n):
    pkts = packets(open(src, 'rb').read())
    own = [i for i, p in enumerate(pkts) if pid_of(p) == pid]
    count = 0
    for k in range(len(own) - 1):
        i, nxt = own[k], own[k + 1]
        if not pusi(pkts[i]) and not pusi(pkts[nxt]):
            count += 1
            if count == n:
                with open(offset_file, 'w') as f:
                    f.write('%d\n' % (i * SIZE))
                del pkts[i]
                open(dst, 'wb').write(b''.join(pkts))
                return
    sys.exit('no such packet')


def pointer(src, dst, k):
    pkts = packets(open(src, 'rb').read())
    psi = pmt_pids(pkts) | {0}
    for p in pkts:
        if pid_of(p) in psi and pusi(p):
            start = payload_start(p)
            if p[start] != 0:
                sys.exit('pointer_field already set')
            body = p[start + 1:]
            moved = bytes([0xFF] * k) + body[:len(body) - k]
            if any(b != 0xFF for b in body[len(body) - k:]):
                sys.exit('section too long to move')
            p[start] = k
            p[start + 1:] = moved
    open(dst, 'wb').write(b''.join(pkts))


if __name__ == '__main__':
    cmd = sys.argv[1]
    if cmd == 'drop-packet':
        drop_packet(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5], 0), int(sys.argv[6]))
    elif cmd == 'pointer':
        pointer(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    else:
        sys.exit(__doc__)
