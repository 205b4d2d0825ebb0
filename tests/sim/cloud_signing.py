"""The platform's checks of the two request-signing schemes.

Each check takes what arrived (the request target as sent, the headers as a
case-insensitive mapping, the raw body bytes) and the platform's own copy of
the key pair, and returns None when the request is signed right or a short
reason text when it is not. Nothing here trusts the client's arithmetic: the
signature is recomputed from the received bytes and compared in constant
time.

Scheme 2 (the cloud API): "X-Authorization" is
    Timestamp=<s>,Nonce=<32 of [A-Za-z0-9]>,AccessKey=<ak>,Signature=<64 hex>,TerminalId=<id>
with, for pathOnly = the target up to its first "?":
    stringToSign = "HmacSHA256\\n" ts "\\n" "POST " pathOnly " veltrix_request" "\\n" hex(SHA-256(body))
    k1 = HMAC-SHA256(SK, ts); k2 = HMAC-SHA256(k1, pathOnly); k3 = HMAC-SHA256(k2, "veltrix")
    Signature = hex(HMAC-SHA256(k3, stringToSign))

Scheme 1 (the basic cloud): "X-Authorization" is
    Timestamp=<s>,Nonce=<decimal, below 10^16>,AccessKey=<ak>,Signature=<40 hex>
with P = the target (query included) without a leading "/":
    canonical = P "\\n" X-ExtraInfo "\\n" base64(MD5(body)) "\\n" ts "\\n" nonce
    Signature = hex(HMAC-SHA1(SK, canonical))
"""

import base64
import hashlib
import hmac
import re
import threading
import time

SCHEME2_FIELDS = ("Timestamp", "Nonce", "AccessKey", "Signature", "TerminalId")
SCHEME1_FIELDS = ("Timestamp", "Nonce", "AccessKey", "Signature")
NONCE2 = re.compile(r"[A-Za-z0-9]{32}\Z")
NONCE1 = re.compile(r"(0|[1-9][0-9]{0,15})\Z")
HEX64 = re.compile(r"[0-9a-f]{64}\Z")
HEX40 = re.compile(r"[0-9a-f]{40}\Z")
# Whole seconds since 1970 without leading zeros. Ten digits covers 2001 to
# 2286; a milliseconds stamp (13 digits) is refused as what it is.
TIMESTAMP = re.compile(r"[1-9][0-9]{8,9}\Z")
EXTRA_INFO = re.compile(r"(Account-Token=[^,]*,)?Term-Id=[^,]*\Z")


def parse_pairs(value, fields):
    """Splits "K1=v1,K2=v2,..." into a dict when the keys are exactly fields,
    in that order; None otherwise."""
    if value is None:
        return None
    parts = value.split(",")
    if len(parts) != len(fields):
        return None
    result = {}
    for part, field in zip(parts, fields):
        key, sep, item = part.partition("=")
        if not sep or key != field:
            return None
        result[key] = item
    return result


def scheme2_signature(secret_key, timestamp, path_only, body):
    string_to_sign = "\n".join((
        "HmacSHA256", timestamp, "POST " + path_only + " veltrix_request",
        hashlib.sha256(body).hexdigest()))
    k1 = hmac.new(secret_key.encode(), timestamp.encode(), hashlib.sha256).digest()
    k2 = hmac.new(k1, path_only.encode(), hashlib.sha256).digest()
    k3 = hmac.new(k2, b"veltrix", hashlib.sha256).digest()
    return hmac.new(k3, string_to_sign.encode(), hashlib.sha256).hexdigest()


def scheme1_signature(secret_key, target, extra_info, body, timestamp, nonce):
    path = target[1:] if target.startswith("/") else target
    body_digest = base64.b64encode(hashlib.md5(body).digest()).decode()
    canonical = "\n".join((path, extra_info, body_digest, timestamp, nonce))
    return hmac.new(secret_key.encode(), canonical.encode(), hashlib.sha1).hexdigest()


class NonceBook:
    """Remembers the nonces seen, so that a replayed or repeated nonce is
    refused. Bounded: the oldest are forgotten first."""

    def __init__(self, limit=200000):
        self._lock = threading.Lock()
        self._seen = {}
        self._limit = limit

    def first_use(self, scope, nonce):
        key = (scope, nonce)
        with self._lock:
            if key in self._seen:
                return False
            self._seen[key] = True
            if len(self._seen) > self._limit:
                self._seen.pop(next(iter(self._seen)))
            return True


class Verifier:
    """One endpoint's checker: a key pair, an optional clock window and the
    nonce book."""

    def __init__(self, access_key, secret_key, max_skew_seconds=0, nonces=None):
        self.access_key = access_key
        self.secret_key = secret_key
        self.max_skew_seconds = max_skew_seconds
        self.nonces = nonces or NonceBook()

    def _check_time(self, timestamp):
        if not TIMESTAMP.match(timestamp):
            return "timestamp is not whole seconds since 1970"
        # Off by default: tests drive the library with a manual clock.
        if self.max_skew_seconds > 0 and abs(int(timestamp) - time.time()) > self.max_skew_seconds:
            return "timestamp outside the accepted window"
        return None

    def check_scheme2(self, target, headers, body):
        value = headers.get("X-Authorization")
        if value is None:
            return "missing X-Authorization"
        if value == "":
            return "empty X-Authorization"
        pairs = parse_pairs(value, SCHEME2_FIELDS)
        if pairs is None:
            return "X-Authorization is not Timestamp,Nonce,AccessKey,Signature,TerminalId"
        reason = self._check_time(pairs["Timestamp"])
        if reason:
            return reason
        if not NONCE2.match(pairs["Nonce"]):
            return "nonce is not 32 characters of [A-Za-z0-9]"
        if pairs["AccessKey"] != self.access_key:
            return "unknown access key"
        if not HEX64.match(pairs["Signature"]):
            return "signature is not 64 lower-case hex digits"
        path_only = target.split("?", 1)[0]
        expected = scheme2_signature(self.secret_key, pairs["Timestamp"], path_only, body)
        if not hmac.compare_digest(expected, pairs["Signature"]):
            return "signature mismatch"
        # Only a request that verified spends its nonce, so a forged request
        # cannot burn the nonce of a genuine one.
        if not self.nonces.first_use(2, pairs["Nonce"]):
            return "nonce used before"
        return None

    def check_scheme1(self, target, headers, body):
        value = headers.get("X-Authorization")
        if value is None:
            return "missing X-Authorization"
        pairs = parse_pairs(value, SCHEME1_FIELDS)
        if pairs is None:
            return "X-Authorization is not Timestamp,Nonce,AccessKey,Signature"
        extra_info = headers.get("X-ExtraInfo")
        if extra_info is None:
            return "missing X-ExtraInfo"
        if not EXTRA_INFO.match(extra_info):
            return "X-ExtraInfo is not [Account-Token=...,]Term-Id=..."
        reason = self._check_time(pairs["Timestamp"])
        if reason:
            return reason
        if not NONCE1.match(pairs["Nonce"]):
            return "nonce is not a decimal number below 10^16"
        if pairs["AccessKey"] != self.access_key:
            return "unknown access key"
        if not HEX40.match(pairs["Signature"]):
            return "signature is not 40 lower-case hex digits"
        expected = scheme1_signature(self.secret_key, target, extra_info, body,
                                     pairs["Timestamp"], pairs["Nonce"])
        if not hmac.compare_digest(expected, pairs["Signature"]):
            return "signature mismatch"
        # Scheme-1 nonces are short; a repeat within one timestamp is what a
        # fixed or unseeded generator gives away.
        if not self.nonces.first_use(1, (pairs["Timestamp"], pairs["Nonce"])):
            return "nonce used before"
        return None
