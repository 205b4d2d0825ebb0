#!/usr/bin/python3
"""Independent reference of the QUIC draft-18 protection this system's peers
speak, written from the draft and the suite's description with Python's
`cryptography` package: Initial secrets from the draft-18 salt, the
"AES256-CBC" AEAD (CBC over whole blocks under IV ^ packet number, the tail
complemented, no tag), AES-128-GCM, the header-protection mask, the 64-bit
x9_62 exchange, and a decoder of a pcap of first flights down to the TLS
messages. Each command prints its results, one `name hex` per line, or JSON.
"""
import json
import math
import struct
import sys

from cryptography.hazmat.primitives import hashes, hmac
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDFExpand

SALT = bytes.fromhex("ef4fb0abb47470c41befcf8031334fae485e09a0")
VERSION = 0xff000012
SUITES = {"own": (32, 16, 32), "gcm": (16, 12, 16)}


def hmac256(key, data):
    h = hmac.HMAC(key, hashes.SHA256())
    h.update(data)
    return h.finalize()


def expand_label(secret, label, context, length):
    full = b"tls13 " + label.encode()
    info = struct.pack(">H", length) + bytes([len(full)]) + full + bytes([len(context)]) + context
    return HKDFExpand(hashes.SHA256(), length, info).derive(secret)


def initial_secrets(dcid):
    initial = hmac256(SALT, dcid)
    return expand_label(initial, "client in", b"", 32), expand_label(initial, "server in", b"", 32)


def keys_of(secret, suite):
    k, i, h = SUITES[suite]
    return expand_label(secret, "quic key", b"", k), expand_label(secret, "quic iv", b"", i), \
        expand_label(secret, "quic hp", b"", h)


def nonce(iv, pn):
    pnb = pn.to_bytes(len(iv), "big")
    return bytes(a ^ b for a, b in zip(iv, pnb))


def cbc_tail(key, iv, data, decrypt):
    whole = len(data) // 16 * 16
    out = b""
    if whole:
        c = Cipher(algorithms.AES(key), modes.CBC(iv))
        op = c.decryptor() if decrypt else c.encryptor()
        out = op.update(data[:whole]) + op.finalize()
    return out + bytes((~b) & 0xff for b in data[whole:])


def own_mask(hp_key, sample):
    # The cipher over five zero bytes: a tail, so only complemented.
    return cbc_tail(hp_key, sample[:16], bytes(5), False)


def gcm_mask(hp_key, sample):
    e = Cipher(algorithms.AES(hp_key), modes.ECB()).encryptor()
    return (e.update(sample[:16]) + e.finalize())[:5]


def power(x, y, m):
    try:
        r = math.pow(float(x), float(y))
    except OverflowError:
        r = math.inf
    v = 1 << 63 if (math.isnan(r) or r >= 2.0 ** 64) else int(r)
    return v % m


def share(v):
    return v.to_bytes(8, "little") + b"\x00"


def varint(b, at):
    n = 1 << (b[at] >> 6)
    v = b[at] & 0x3f
    for i in range(1, n):
        v = (v << 8) | b[at + i]
    return v, at + n


def unprotect(pkt, pn_offset, suite, secret):
    key, iv, hp = keys_of(secret, suite)
    sample = pkt[pn_offset + 4:pn_offset + 20]
    mask = own_mask(hp, sample) if suite == "own" else gcm_mask(hp, sample)
    first = pkt[0] ^ (mask[0] & 0x0f)
    pn_len = (first & 3) + 1
    pn_bytes = bytes(a ^ b for a, b in zip(pkt[pn_offset:pn_offset + pn_len], mask[1:]))
    pn = int.from_bytes(pn_bytes, "big")
    header = bytes([first]) + pkt[1:pn_offset] + pn_bytes
    body = pkt[pn_offset + pn_len:]
    if suite == "own":
        plain = cbc_tail(key, nonce(iv, pn), body, True)
    else:
        plain = AESGCM(key).decrypt(nonce(iv, pn), body, header)
    return first, pn, pn_len, plain


def frames(plain):
    crypto, at, kinds = [], 0, []
    while at < len(plain):
        t, at = varint(plain, at)
        if t == 0:
            kinds.append("PADDING")
            while at < len(plain) and plain[at] == 0:
                at += 1
        elif t == 6:
            off, at = varint(plain, at)
            ln, at = varint(plain, at)
            crypto.append((off, plain[at:at + ln]))
            at += ln
            kinds.append("CRYPTO")
        elif t in (2, 3):
            largest, at = varint(plain, at)
            _, at = varint(plain, at)
            count, at = varint(plain, at)
            _, at = varint(plain, at)
            for _ in range(2 * count + (3 if t == 3 else 0)):
                _, at = varint(plain, at)
            kinds.append("ACK")
        else:
            raise ValueError("unexpected frame %d" % t)
    return crypto, kinds


def parse_tp_list(b, at):
    (n,) = struct.unpack_from(">H", b, at)
    at += 2
    end, params = at + n, {}
    while at < end:
        pid, ln = struct.unpack_from(">HH", b, at)
        at += 4
        val = b[at:at + ln]
        at += ln
        params[str(pid)] = varint(val, 0)[0] if pid not in (0, 2, 12, 13) and val else val.hex()
    return params


def hello_body(msg, kind):
    """The body of a hello and the offset past its version, random and
    session ID."""
    assert msg[0] == kind
    body = msg[4:4 + int.from_bytes(msg[1:4], "big")]
    return body, 2 + 32 + 1 + body[2 + 32]


def client_hello(msg):
    body, at = hello_body(msg, 1)
    (n,) = struct.unpack_from(">H", body, at)
    suites = [struct.unpack_from(">H", body, at + 2 + 2 * i)[0] for i in range(n // 2)]
    at += 2 + n
    at += 1 + body[at]
    (ext_len,) = struct.unpack_from(">H", body, at)
    at += 2
    out = {"cipher_suites": suites}
    end = at + ext_len
    while at < end:
        et, ln = struct.unpack_from(">HH", body, at)
        at += 4
        e = body[at:at + ln]
        at += ln
        if et == 0:
            out["server_name"] = e[5:].decode()
        elif et == 10:
            out["supported_groups"] = [struct.unpack_from(">H", e, 2 + 2 * i)[0] for i in range(e[1] // 2)]
        elif et == 43:
            out["supported_versions"] = [struct.unpack_from(">H", e, 1 + 2 * i)[0] for i in range(e[0] // 2)]
        elif et == 51:
            group, sl = struct.unpack_from(">HH", e, 2)
            out["key_share"] = {"group": group, "share": e[6:6 + sl].hex()}
        elif et == 0xffa5:
            out["transport_parameters"] = {"initial_version": struct.unpack_from(">I", e, 0)[0],
                                           "params": parse_tp_list(e, 4)}
    return out


def server_hello(msg):
    body, at = hello_body(msg, 2)
    (suite,) = struct.unpack_from(">H", body, at)
    return {"cipher_suite": suite}


def read_pcap(path):
    data = open(path, "rb").read()
    assert struct.unpack_from("<I", data, 0)[0] == 0xa1b2c3d4
    at, out = 24, []
    while at + 16 <= len(data):
        _, _, incl, _ = struct.unpack_from("<IIII", data, at)
        at += 16
        pkt = data[at:at + incl]
        at += incl
        ihl = (pkt[0] & 0x0f) * 4
        sport, dport = struct.unpack_from(">HH", pkt, ihl)
        out.append((sport, dport, pkt[ihl + 8:]))
    return out


def reassemble(chunks):
    buf = b""
    for off, data in sorted(chunks):
        if off <= len(buf) < off + len(data):
            buf = buf[:off] + data
    return buf


def split_messages(stream):
    out, at = [], 0
    while at + 4 <= len(stream):
        n = int.from_bytes(stream[at + 1:at + 4], "big")
        out.append(stream[at:at + 4 + n])
        at += 4 + n
    return out


def sha256(data):
    h = hashes.Hash(hashes.SHA256())
    h.update(data)
    return h.finalize()


def handshake_secrets(shared, transcript):
    zeros = bytes(32)
    early = hmac256(zeros, zeros)
    derived = expand_label(early, "derived", sha256(b""), 32)
    hs = hmac256(derived, shared)
    th = sha256(transcript)
    return expand_label(hs, "c hs traffic", th, 32), expand_label(hs, "s hs traffic", th, 32)


def verify_data(base, transcript):
    return hmac256(expand_label(base, "finished", b"", 32), sha256(transcript))


def decode_capture(path, suite, x962=None):
    """x962: (M, G, P) to derive the handshake keys as the client does and
    open the Handshake packets as well."""
    first_dcid, client_port = None, None
    report = {"datagrams": [], "client_hello": None, "server_hello": None}
    streams = {("client", 0): [], ("server", 0): [], ("client", 2): [], ("server", 2): []}
    handshake_packets = []
    for sport, dport, dgram in read_pcap(path):
        if client_port is None:
            client_port = sport
        side = "client" if sport == client_port else "server"
        entry = {"from": side, "size": len(dgram), "packets": []}
        at = 0
        while at < len(dgram):
            pkt = dgram[at:]
            if pkt[0] & 0x80 == 0:
                entry["packets"].append({"type": "short"})
                break
            version = struct.unpack_from(">I", pkt, 1)[0]
            dl, sl = pkt[5] >> 4, pkt[5] & 0x0f
            dl, sl = (dl + 3 if dl else 0), (sl + 3 if sl else 0)
            dcid, scid = pkt[6:6 + dl], pkt[6 + dl:6 + dl + sl]
            p = 6 + dl + sl
            ptype = (pkt[0] >> 4) & 3
            if ptype == 0:
                tl, p = varint(pkt, p)
                p += tl
            length, p = varint(pkt, p)
            total = p + length
            info = {"type": ["Initial", "0-RTT", "Handshake", "Retry"][ptype], "version": version,
                    "dcid": dcid.hex(), "scid": scid.hex(), "length": length}
            if ptype == 0:
                if first_dcid is None:
                    first_dcid = dcid
                cs, ss = initial_secrets(first_dcid)
                first, pn, pn_len, plain = unprotect(bytes(pkt[:total]), p, suite,
                                                     cs if side == "client" else ss)
                crypto, kinds = frames(plain)
                info.update({"pn": pn, "pn_length": pn_len, "frames": kinds})
                streams[(side, 0)].extend(crypto)
            elif ptype == 2:
                handshake_packets.append((side, info, bytes(pkt[:total]), p))
            entry["packets"].append(info)
            at += total
        report["datagrams"].append(entry)
    ch_bytes = reassemble(streams[("client", 0)])
    sh_bytes = reassemble(streams[("server", 0)])
    if ch_bytes:
        report["client_hello"] = client_hello(ch_bytes)
    if sh_bytes:
        report["server_hello"] = server_hello(sh_bytes)
    if x962 and ch_bytes and sh_bytes:
        m, g, p = x962
        server_share = bytes.fromhex(server_hello_share(sh_bytes))
        shared = share(power(int.from_bytes(server_share[:8], "little"), p, m))
        c_hs, s_hs = handshake_secrets(shared, ch_bytes + sh_bytes)
        for side, info, pkt, pn_offset in handshake_packets:
            _, pn, pn_len, plain = unprotect(pkt, pn_offset, "own", c_hs if side == "client" else s_hs)
            crypto, kinds = frames(plain)
            info.update({"pn": pn, "pn_length": pn_len, "frames": kinds})
            streams[(side, 2)].extend(crypto)
        server_msgs = split_messages(reassemble(streams[("server", 2)]))
        client_msgs = split_messages(reassemble(streams[("client", 2)]))
        transcript = ch_bytes + sh_bytes
        report["server_handshake_messages"] = [msg[0] for msg in server_msgs]
        for msg in server_msgs[:-1]:
            transcript += msg
        report["server_finished_verified"] = bool(server_msgs) and \
            server_msgs[-1][4:] == verify_data(s_hs, transcript)
        transcript += server_msgs[-1] if server_msgs else b""
        report["client_handshake_messages"] = [msg[0] for msg in client_msgs]
        report["client_finished_verified"] = bool(client_msgs) and \
            client_msgs[-1][4:] == verify_data(c_hs, transcript)
    return report


def server_hello_share(msg):
    body, at = hello_body(msg, 2)
    at += 2 + 1
    (ext_len,) = struct.unpack_from(">H", body, at)
    at += 2
    end = at + ext_len
    while at < end:
        et, ln = struct.unpack_from(">HH", body, at)
        if et == 51:
            (sl,) = struct.unpack_from(">H", body, at + 6)
            return body[at + 8:at + 8 + sl].hex()
        at += 4 + ln
    raise ValueError("no key share")


def main(argv):
    cmd = argv[1]
    if cmd == "initial":
        for dcid_hex in argv[3:]:
            cs, ss = initial_secrets(bytes.fromhex(dcid_hex))
            for name, secret in (("client", cs), ("server", ss)):
                k, i, h = keys_of(secret, argv[2])
                print(dcid_hex, name, k.hex(), i.hex(), h.hex())
    elif cmd == "seal":  # seal SUITE SECRET PN PAYLOAD
        key, iv, _ = keys_of(bytes.fromhex(argv[3]), argv[2])
        n = nonce(iv, int(argv[4]))
        payload = bytes.fromhex(argv[5])
        print(cbc_tail(key, n, payload, False).hex() if argv[2] == "own" else AESGCM(key).encrypt(n, payload, b"").hex())
    elif cmd == "cbc":  # cbc KEY IV DATA: one call over all of DATA
        print(cbc_tail(bytes.fromhex(argv[2]), bytes.fromhex(argv[3]), bytes.fromhex(argv[4]), False).hex())
    elif cmd == "mask":  # mask SUITE SECRET SAMPLE
        _, _, hp = keys_of(bytes.fromhex(argv[3]), argv[2])
        s = bytes.fromhex(argv[4])
        print((own_mask(hp, s) if argv[2] == "own" else gcm_mask(hp, s)).hex())
    elif cmd == "x962":  # x962 M G P Q PEER
        m, g, p, q, peer = (int(a) for a in argv[2:7])
        print("client_share", share(power(g, p, m)).hex())
        print("server_share", share(power(g, q, m)).hex())
        print("client_secret", share(power(peer, p, m)).hex())
        print("server_secret", share(power(peer, q, m)).hex())
    elif cmd == "decode":  # decode PCAP SUITE [M G P]
        x962 = tuple(int(a) for a in argv[4:7]) if len(argv) >= 7 else None
        print(json.dumps(decode_capture(argv[2], argv[3], x962), sort_keys=True))
    else:
        raise SystemExit("unknown command " + cmd)


if __name__ == "__main__":
    main(sys.argv)
