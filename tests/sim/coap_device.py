#!/usr/bin/python3
"""A scripted CoAP device for the CoAP client's tests.

Listens on a free UDP port of the given host, prints "PORT <n>" on standard
output, then answers every confirmable request the way --behaviour says,
until standard input closes. With --mode it enciphers and deciphers every
datagram as a whole with AES-128 (modes 0 ECB, 1 CBC, 2 CFB128, 3 OFB128;
padding 0 is PKCS#7, 1 to 4 none), as the client's devices do.

Behaviours:
  piggyback   ACK carrying the answer
  separate    empty ACK, then a confirmable answer (re-sent until acknowledged)
  drop-first  ignore the first request, answer its retransmission piggybacked
  wrong-token / short-token   answer with another 8-byte / a 4-byte token
  duplicate   send the piggybacked answer twice
  garbage     answer with bytes that do not decipher
  spoof       answer correctly, but from another port
  describe    piggyback a JSON description of the request as the payload
  silent      never answer
  reset       reset the request (an empty RST with the request's message id)
  reset-stranger   an empty RST with a message id that is not the request's
Each line the device prints after PORT describes one datagram it took
("REQ ...", "ACK ...", "UNREADABLE ...").
"""
import argparse
import json
import os
import select
import socket
import sys
import time

from cryptography.hazmat.primitives import padding as sympadding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


class DatagramCipher:
    def __init__(self, mode, pad, key, iv):
        self.mode, self.pad, self.key, self.iv = mode, pad, key, iv

    def _cipher(self):
        m = {0: lambda: modes.ECB(), 1: lambda: modes.CBC(self.iv),
             2: lambda: modes.CFB(self.iv), 3: lambda: modes.OFB(self.iv)}[self.mode]()
        return Cipher(algorithms.AES(self.key), m)

    def _block_mode(self):
        return self.mode in (0, 1)

    def encrypt(self, data):
        if self.pad == 0 and self._block_mode():
            p = sympadding.PKCS7(128).padder()
            data = p.update(data) + p.finalize()
        e = self._cipher().encryptor()
        return e.update(data) + e.finalize()

    def decrypt(self, data):
        d = self._cipher().decryptor()
        out = d.update(data) + d.finalize()
        if self.pad == 0 and self._block_mode():
            u = sympadding.PKCS7(128).unpadder()
            out = u.update(out) + u.finalize()
        return out


def parse(dgram):
    if len(dgram) < 4 or dgram[0] >> 6 != 1:
        raise ValueError("not CoAP")
    mtype, tkl = (dgram[0] >> 4) & 3, dgram[0] & 15
    if tkl > 8 or len(dgram) < 4 + tkl:
        raise ValueError("bad token length")
    code, mid = dgram[1], int.from_bytes(dgram[2:4], "big")
    token = dgram[4:4 + tkl]
    i, options, marker, payload = 4 + tkl, 0, False, b""
    while i < len(dgram):
        if dgram[i] == 0xFF:
            marker, payload = True, dgram[i + 1:]
            break
        delta, length = dgram[i] >> 4, dgram[i] & 15
        i += 1
        if delta == 13:
            i += 1
        elif delta == 14:
            i += 2
        if length == 13:
            length, i = dgram[i] + 13, i + 1
        elif length == 14:
            length, i = int.from_bytes(dgram[i:i + 2], "big") + 269, i + 2
        i += length
        options += 1
    return {"type": mtype, "code": code, "mid": mid, "token": token,
            "options": options, "marker": marker, "payload": payload}


def build(mtype, code, mid, token, payload=b""):
    head = bytes([0x40 | (mtype << 4) | len(token), code]) + mid.to_bytes(2, "big") + token
    return head + (b"\xff" + payload if payload else b"")


def code_byte(text):
    cls, detail = text.split(".")
    return (int(cls) << 5) | int(detail)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--behaviour", default="piggyback")
    ap.add_argument("--code", default="2.05")
    ap.add_argument("--payload", default="ok")
    ap.add_argument("--payload-size", type=int, default=0, help="answer with this many 'x' bytes")
    ap.add_argument("--mode", type=int, default=-1)
    ap.add_argument("--padding", type=int, default=0)
    ap.add_argument("--key", default="")
    ap.add_argument("--iv", default="")
    args = ap.parse_args()

    cipher = None
    if args.mode >= 0:
        cipher = DatagramCipher(args.mode, args.padding, bytes.fromhex(args.key), bytes.fromhex(args.iv))
    family = socket.AF_INET6 if ":" in args.host else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_DGRAM)
    sock.bind((args.host, 0))
    other = socket.socket(family, socket.SOCK_DGRAM)
    other.bind((args.host, 0))
    print("PORT %d" % sock.getsockname()[1], flush=True)

    payload = (b"x" * args.payload_size) if args.payload_size else args.payload.encode()
    code = code_byte(args.code)
    seen = 0
    pending = None  # (datagram, peer, next send time, tries) of a separate answer
    next_mid = 0x5A00

    def send(data, peer, via=sock):
        via.sendto(cipher.encrypt(data) if cipher else data, peer)

    while True:
        timeout = 0.2 if pending else None
        ready, _, _ = select.select([sock, sys.stdin], [], [], timeout)
        if sys.stdin in ready and not os.read(sys.stdin.fileno(), 1024):
            return
        if pending and time.monotonic() >= pending[2]:
            data, peer, _, tries = pending
            if tries < 4:
                send(data, peer)
                pending = (data, peer, time.monotonic() + 0.5, tries + 1)
        if sock not in ready:
            continue
        raw, peer = sock.recvfrom(70000)
        try:
            msg = parse(cipher.decrypt(raw) if cipher else raw)
        except Exception as e:  # noqa: BLE001 - a test device reports and goes on
            print("UNREADABLE %d %s" % (len(raw), e), flush=True)
            continue
        if msg["type"] == 2 and msg["code"] == 0:
            print("ACK mid=%d" % msg["mid"], flush=True)
            if pending and int.from_bytes(pending[0][2:4], "big") == msg["mid"]:
                pending = None
            continue
        if msg["type"] != 0:
            print("OTHER type=%d" % msg["type"], flush=True)
            continue
        seen += 1
        print("REQ mid=%d tkl=%d code=%d options=%d marker=%d len=%d" % (
            msg["mid"], len(msg["token"]), msg["code"], msg["options"], int(msg["marker"]),
            len(msg["payload"])), flush=True)
        b, mid, token = args.behaviour, msg["mid"], msg["token"]
        if b == "silent" or (b == "drop-first" and seen == 1):
            continue
        if b in ("reset", "reset-stranger"):
            send(build(3, 0, mid if b == "reset" else (mid + 1) & 0xFFFF or 1, b""), peer)
            continue
        if b == "separate":
            if pending:
                continue  # a retransmission of the request: the answer is on its way
            send(build(2, 0, mid, b""), peer)
            next_mid += 1
            pending = (build(0, code, next_mid, token, payload), peer, time.monotonic() + 0.1, 0)
            continue
        body = payload
        if b == "describe":
            body = json.dumps({"type": msg["type"], "code": msg["code"], "tkl": len(msg["token"]),
                               "options": msg["options"], "marker": msg["marker"],
                               "length": len(msg["payload"])}).encode()
        if b == "drop-first":
            body = b"attempt=%d" % seen
        if b == "wrong-token":
            token = bytes(x ^ 0xFF for x in token)
        if b == "short-token":
            token = token[:4]
        if b == "garbage":
            sock.sendto(os.urandom(37), peer)
            continue
        answer = build(2, code, mid, token, body)
        send(answer, peer, other if b == "spoof" else sock)
        if b == "duplicate":
            send(answer, peer)


if __name__ == "__main__":
    main()
