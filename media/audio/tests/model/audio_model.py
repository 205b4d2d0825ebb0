#!/usr/bin/python3
"""Reference model of the audio algorithm library's fixed-point arithmetic.

Written from the algorithm descriptions, independently of the C++ sources,
so that a transcription slip in either shows up as a mismatch. Standard
library only; the two external libraries (the Speex resampler and the WebRTC
voice-activity detector) are called through ctypes, exactly as the library
links them.

Usage: audio_model.py COMMAND [ARGS...] < whitespace-separated integers
Prints whitespace-separated numbers (floats with repr, so they round-trip).
"""

import ctypes
import math
import struct
import sys

# ---------------------------------------------------------------- helpers


def wrap16(v):
    return ((v + 32768) & 0xFFFF) - 32768


def sat16(v):
    return max(-32768, min(32767, v))


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def c_round(x):
    """round half away from zero"""
    return int(math.floor(x + 0.5)) if x >= 0 else -int(math.floor(-x + 0.5))


SINE = [int(32767 * math.sin(2 * math.pi * k / 1024)) for k in range(1024)]


def split_twiddle(i, order):
    """(cos, sin) of the real split at bin i: table entry i * 2^(10 - order).
    At order 11 the step is half an entry; the point between two entries is
    the same sine read at 2048 points, truncated the same way."""
    if order <= 10:
        at = i << (10 - order)
        return SINE[at + 256], SINE[at]
    return (int(32767 * math.sin(2 * math.pi * (i + 512) / 2048)),
            int(32767 * math.sin(2 * math.pi * i / 2048)))

# ---------------------------------------------------------------- FFT


def norm_shift(v):
    if v == 0:
        return 0
    w = v if v > 0 else (~v) & 0xFFFF
    if w == 0:
        return 15
    zeros = 16 - w.bit_length()
    return zeros - 1


def max_abs(values):
    if not values:
        return 0
    return min(32767, max(abs(v) for v in values))


def bit_reverse_pairs(re, im, stages):
    n = 1 << stages
    for i in range(n):
        r = int(format(i, '0%db' % stages)[::-1], 2) if stages > 0 else 0
        if i < r:
            re[i], re[r] = re[r], re[i]
            im[i], im[r] = im[r], im[i]


def complex_fft(re, im, order):
    n = 1 << (order - 1)
    l, k = 1, 9
    while l < n:
        for m in range(l):
            wr = SINE[(m << k) + 256]
            wi = -SINE[m << k]
            for i in range(m, n, 2 * l):
                j = i + l
                tr = (wr * re[j] - wi * im[j] + 1) >> 1
                ti = (wi * re[j] + wr * im[j] + 1) >> 1
                a, b = re[i], im[i]
                re[j] = wrap16((a * 16384 - tr) >> 15)
                im[j] = wrap16((b * 16384 - ti) >> 15)
                re[i] = wrap16((a * 16384 + tr) >> 15)
                im[i] = wrap16((b * 16384 + ti) >> 15)
        l *= 2
        k -= 1
    # split the n-point result into the n + 1 bins of 2n real samples
    re.append(0)
    im.append(0)
    r0, i0 = re[0], im[0]
    re[0], im[0] = wrap16((r0 + i0) >> 1), 0
    re[n], im[n] = wrap16((r0 - i0) >> 1), 0
    for i in range(1, n // 2 + 1):
        c, s = split_twiddle(i, order)
        pr, pi_, qr, qi = re[i], im[i], re[n - i], im[n - i]
        t = (c * (qi + pi_) - s * (pr - qr) + 2) >> 2
        u = (2 - c * (pr - qr) - s * (qi + pi_)) >> 2
        re[i] = wrap16((t + qr * 8192 + pr * 8192) >> 15)
        im[i] = wrap16(((pi_ - qi) * 8192 + u) >> 15)
        re[n - i] = wrap16(((qr + pr) * 8192 - t) >> 15)
        im[n - i] = wrap16((u - (pi_ - qi) * 8192) >> 15)


def real_fft(order, samples):
    """-> list of 2^order + 2 ints (re, im interleaved)"""
    re = list(samples[0::2])
    im = list(samples[1::2])
    bit_reverse_pairs(re, im, order - 1)
    complex_fft(re, im, order)
    out = []
    for a, b in zip(re, im):
        out += [a, b]
    return out


def real_ifft(order, spectrum):
    """-> (halvings, 2^order ints)"""
    n = 1 << (order - 1)
    re = list(spectrum[0::2])
    im = list(spectrum[1::2])
    b, e = re[0], re[n]
    re[0], im[0] = wrap16(b + e), wrap16(b - e)
    re[n], im[n] = 0, 0
    for i in range(1, n // 2 + 1):
        c, h = split_twiddle(i, order)
        sr, si, rr, ri = re[i], im[i], re[n - i], im[n - i]
        mm = (1 - (ri + si) * c - h * (sr - rr)) >> 1
        ll = (c * (sr - rr) - (ri + si) * h + 1) >> 1
        re[i] = wrap16((mm + (rr + sr) * 16384 + 8192) >> 14)
        im[i] = wrap16((ll + (si - ri) * 16384 + 8192) >> 14)
        re[n - i] = wrap16(((rr + sr) * 16384 - mm + 8192) >> 14)
        im[n - i] = wrap16((ll - (si - ri) * 16384 + 8192) >> 14)
    re, im = re[:n], im[:n]
    bit_reverse_pairs(re, im, order - 1)
    halvings = 0
    l, k = 1, 9
    while l < n:
        peak = max_abs(re + im)
        if peak >= 27147:
            shift = 16
        elif peak >= 13574:
            shift = 15
        else:
            shift = 14
        halvings += shift - 14
        rnd = 1 << (shift - 1)
        for m in range(l):
            wr = SINE[(m << k) + 256]
            wi = SINE[m << k]
            for i in range(m, n, 2 * l):
                j = i + l
                tr = (wr * re[j] - wi * im[j] + 1) >> 1
                ti = (wi * re[j] + wr * im[j] + 1) >> 1
                a, b2 = re[i], im[i]
                re[j] = wrap16((rnd + a * 16384 - tr) >> shift)
                im[j] = wrap16((rnd + b2 * 16384 - ti) >> shift)
                re[i] = wrap16((rnd + a * 16384 + tr) >> shift)
                im[i] = wrap16((rnd + b2 * 16384 + ti) >> shift)
        l *= 2
        k -= 1
    out = []
    for a, b2 in zip(re, im):
        out += [a, b2]
    return halvings, out


def shift_left16(values, s):
    return [wrap16(v << s) for v in values]


def real_fft_normalized(samples):
    length = len(samples)
    order = (length - 1).bit_length()
    buf = list(samples) + [0] * ((1 << order) - length)
    s = norm_shift(max_abs(samples))
    return s, real_fft(order, shift_left16(buf, s))

# ---------------------------------------------------------------- PCM marking, resamplers


def embed(samples, text):
    data = text.encode() + b'\0'
    if len(samples) < 8 * len(data):
        return -1, samples
    out = list(samples)
    for i in range(8 * len(data)):
        bit = (data[i // 8] >> (i % 8)) & 1
        out[i] = (out[i] & ~1) | bit
    return 0, out


def linear(src, in_rate, out_rate):
    n = len(src)
    out_n = n * out_rate // in_rate
    out = []
    for i in range(out_n):
        p = i * n
        k, r = p // out_n, p % out_n
        right = src[min(k + 1, n - 1)]
        out.append(wrap16((out_n // 2 + (out_n - r) * src[k] + r * right) // out_n))
    return out


class Stream:
    def __init__(self, in_rate, out_rate):
        self.in_rate, self.out_rate = in_rate, out_rate
        self.up = 1 if in_rate < out_rate else 0
        self.hist = [0] * 2048
        self.read = 0
        self.fill = 0

    def process(self, block):
        count = len(block)
        if self.fill + count >= 2048:
            unread = self.hist[self.read:self.fill]
            self.hist = unread + [0] * (2048 - len(unread))
            self.fill, self.read = len(unread), 0
        self.hist[self.fill:self.fill + count] = block
        self.fill += count
        if self.fill - self.read < count + self.up or count == 0:
            return []
        out_n = count * self.out_rate // self.in_rate
        out = []
        for i in range(out_n):
            p = i * count
            k = self.read + p // out_n
            r = p % out_n
            right = self.hist[min(k + 1, self.fill - 1)]
            out.append(wrap16((out_n // 2 + (out_n - r) * self.hist[k] + r * right) // out_n))
        self.read += count
        return out

# ---------------------------------------------------------------- spectral analysis


class MinStd:
    M = 2147483647

    def __init__(self, seed):
        self.x = seed % self.M or 1

    def __call__(self):
        self.x = self.x * 48271 % self.M
        return self.x


HANN129 = [int(16384 * 0.5 * (1 - math.cos(2 * math.pi * n / 256))) for n in range(129)]


def spectral(block, smoothed, rng):
    count = len(block)
    frames = (count - 192) // 64
    power = [0.0] * 129
    for f in range(frames):
        seg = block[64 * f:64 * f + 256]
        win = [(seg[n] * HANN129[n if n <= 128 else 256 - n] + 8192) >> 14 for n in range(256)]
        spectrum = real_fft(8, win)
        for k in range(129):
            g = 1 if k in (0, 128) else 2
            power[k] += float(spectrum[2 * k] ** 2 + spectrum[2 * k + 1] ** 2) * 0.000434 * g / frames
    level = []
    for k in range(129):
        js = range(max(k - 5, 0), min(k + 5, 128) + 1)
        total = 0.0
        for j in js:
            total += power[j]
        mean = total / len(js)
        level.append(f32(max(10 * math.log10(mean + 1e-8), 0.0)))
    sound = any(v > 1 for v in level)
    for k in range(129):
        a, b = rng(), rng()
        if sound:
            v = ((a % 10 + 1) * 0.2 * math.sin(k * 6.28318 / (b % 20 + 5)) + level[k]) * 0.25 + smoothed[k] * 0.75
            smoothed[k] = max(v, 0.0)
        else:
            smoothed[k] = level[k] * 0.25 + smoothed[k] * 0.75
    s = smoothed
    out = []
    for b in range(129):
        if b < 32:
            out += [s[b], (s[b] + s[b + 1]) / 2, (s[b] + s[b + 1] + s[b + 2]) / 3]
        if 32 <= b < 64 or b % 10 == 0:
            out.append(s[b])
    return out[:138]

# ---------------------------------------------------------------- filter sections, equaliser, notch


class Section:
    def __init__(self, coeffs=None):
        self.c = list(coeffs) if coeffs else [0] * 7
        self.x1 = self.x2 = self.y1 = self.y2 = 0

    def active(self):
        return any(self.c)

    def run(self, data, mode):
        rnd, d = {0: (64, 7), 1: (8192, 14)}.get(mode, (0, 0))
        c = self.c
        out = []
        for s in data:
            x = (c[6] * s + rnd) >> d
            y = (c[3] * x + c[4] * self.x1 + c[5] * self.x2 - c[1] * self.y1 - c[2] * self.y2 + rnd) >> d
            self.x2, self.x1 = self.x1, x
            self.y2, self.y1 = self.y1, y
            out.append(sat16(y))
        return out


def run_sections(data, sections, mode):
    for s in sections:
        if s.active():
            data = s.run(data, mode)
    return data


def notch(freq, q):
    sec = Section()
    if freq == 0 or not q > 0 or math.isinf(q):
        return sec
    w = 2 * math.pi * freq / 8000
    b = math.tan(w / q / 2)
    a = (1 - b) / (1 + b) + 1
    c4 = int(-2 * math.cos(w) * a * 16384)
    sec.c = [16384, c4 >> 1, int((a - 1) * 16384), int(a * 16384), c4, int(a * 16384), 8192]
    return sec

# ---------------------------------------------------------------- howling suppressor


HS_WIN = [0] * 1024
for _i in range(256):
    HS_WIN[_i] = c_round(16384 * 0.5 * (1 - math.cos(2 * math.pi * _i / 511)))
for _i in range(255, 769):
    HS_WIN[_i] = 16384
for _i in range(256):
    HS_WIN[1023 - _i] = HS_WIN[_i]


class Howling:
    def __init__(self, rate):
        self.rate = rate
        self.persist = 2
        self.q_high = self.q_low = 2
        known = rate in (8000, 16000)
        self.split_freq = {8000: 1500, 16000: 750}.get(rate, 0)
        self.split_bin = int(self.split_freq / 7.8125)
        if rate == 8000:
            self.ranges = [(20, 64), (65, 422), (423, 512)]
        elif rate == 16000:
            self.ranges = [(10, 96), (97, 320), (321, 512)]
        else:
            self.ranges = [(0, 0)] * 3
        self.peak_range = (64, 480) if known else (0, 0)
        self.quiet = 10000 if known else 0
        self.prev = [0] * 768
        self.tail = [0] * 256
        self.cand = [[-1] * 100, [-1] * 100]
        self.active = [[0] * 100, [0] * 100]
        self.tracked = [[-2] * 100, [-2] * 100]
        self.tcount = [[0] * 100, [0] * 100]
        self.sections = [Section() for _ in range(200)]
        self.run_count = 0
        self.last_pct = 0
        self.last_howl = False

    # -- the howling decision
    def decide(self, p, T):
        regions = []  # [start, end, open]
        inside = False
        i = 0
        while len(regions) < 99 and i < 510:
            if not inside:
                if p[i] < T and (p[i + 1] >= T or p[i + 2] >= T):
                    regions.append([i, None])
                    inside = True
            elif p[i] > T and ((p[i + 1] <= T and p[i + 2] <= T) or (p[i + 2] <= T and p[i + 3] <= T)):
                regions[-1][1] = i + 1
                inside = False
            i += 1
        if regions and regions[-1][1] is None:
            return -1
        merged = []
        for r in regions:
            if merged and r[0] - merged[-1][1] <= 1:
                merged[-1][1] = r[1]
            else:
                merged.append(list(r))
        strong, dist = [], []
        G = N = 0
        best_peak, best_width = None, 0
        for r in merged:
            start, end = r
            seg = range(start, end + 1)
            maxima = [w for w in seg if w > 0 and p[w] >= p[w - 1] and p[w] >= p[w + 1]]
            M = max(p[w] for w in seg)
            peak_bin = next(w for w in seg if p[w] == M)
            if M > 1.5 * T:
                if strong:
                    dist.append(peak_bin - strong[-1])
                strong.append(peak_bin)
            if len(maxima) > 1:
                keep = list(maxima)
                lead = 0
                while lead < len(keep) and p[keep[lead]] < M / 10:
                    lead += 1
                trail = len(keep)
                while trail > lead and p[keep[trail - 1]] < M / 10:
                    trail -= 1
                if 0 < lead < trail:
                    for j in range(keep[lead] - 1, start - 1, -1):
                        if self._is_min(p, j):
                            start = j
                            break
                if lead < trail < len(keep):
                    for j in range(keep[trail - 1] + 1, end + 1):
                        if self._is_min(p, j):
                            end = j
                            break
                maxima = keep[lead:trail]
            width = end - start
            if width < 0:
                return -1
            energy = sum(p[j] for j in range(max(start, 1), end + 1))
            G += energy
            if 1 <= len(maxima) <= 3 and width < 14:
                N += energy
            if best_peak is None or M > best_peak:
                best_peak, best_width = M, width
            r[0], r[1] = start, end
        K = len(strong)
        H = 0
        if K == 2:
            if strong[0] > 0:
                ratio = (strong[1] * 100 // strong[0]) % 100
                H = 1 if (ratio < 16 or ratio > 84 or 44 <= ratio <= 56) else 0
        else:
            d = sorted(dist, reverse=True)
            for t, u in zip(d, d[1:]):
                ok = t - u < 3 and t > 9
                if not ok and u > 0 and t > 1.5 * u:
                    m = (t * 100 // u) % 100
                    ok = m < 16 or m > 89
                if ok:
                    H += 1
            if H:
                H += 1
        harmonic = (H > 0 and 2 * H >= K) or H > 5
        P = 0 if G == 0 else N * 100 // G
        R = len(merged)
        if N >= 0.85 * G:
            if R == 1:
                howl = merged[0][0] * (merged[0][1] - merged[0][0]) > 200
            else:
                howl = (not harmonic) and R != 0
        elif N > 0.45 * G:
            veto = (self.last_pct > 84 and not self.last_howl) or \
                   (harmonic and best_width < 14 and self.run_count < 3)
            howl = (not veto) and R != 0
        else:
            veto = self.last_pct > 44 and not self.last_howl
            howl = (not veto) and R != 0
        self.run_count = self.run_count + 1 if howl else 0
        self.last_pct = P
        self.last_howl = howl
        return 1 if howl else 0

    @staticmethod
    def _is_min(p, j):
        return (j == 0 or p[j] <= p[j - 1]) and (j + 1 >= 513 or p[j] <= p[j + 1])

    @staticmethod
    def _top(p, lo, hi, n):
        order = sorted(range(lo, hi + 1), key=lambda b: (-p[b], b))
        return (order + [-1] * n)[:n]

    def fill(self, p):
        uppers = [self.split_bin, 512]
        self.cand[0] = self._top(p, 0, self.split_bin, 10) + [-1] * 90
        self.cand[1] = self._top(p, self.split_bin, 512, 100)
        for band in (0, 1):
            n = 10 if band == 0 else 100
            cand = self.cand[band]
            total = sum(p[: uppers[band] + 1])
            mean = total / (uppers[band] + 1)
            for i in range(n):
                if cand[i] >= 0 and p[cand[i]] < 10 * mean and p[cand[i]] < 0.05 * total:
                    cand[i] = -1
            if self.persist <= 1:
                continue
            tr, tc = self.tracked[band], self.tcount[band]
            present = set(cand[:n])
            for t in range(n):
                if tc[t] > 0:
                    tc[t] = min(tc[t] + 1, 32767) if tr[t] in present else 0
            for i in range(n):
                b = cand[i]
                if b < 0:
                    continue
                slot = next((t for t in range(n) if tc[t] > 0 and tr[t] == b), None)
                if slot is None:
                    slot = next((t for t in range(n) if tc[t] == 0), None)
                    if slot is not None:
                        tr[slot], tc[slot] = b, 1
                if slot is None or tc[slot] < self.persist:
                    cand[i] = -1

    def peaks(self, p, E):
        lo, hi = self.peak_range
        if hi <= lo:
            return
        entries = self.cand[1]
        d = max(range(lo, hi), key=lambda b: (p[b], -b))
        if p[d] > 0.3 * E:
            entries[95:100] = [d - 2, d - 1, d, d + 1, d + 2]
        top = []
        for _ in range(10):
            b = max(range(lo, hi), key=lambda x: (p[x], -x))
            top.append(b)
            p[b] = -p[b]
        taken = {5: 10, 4: 6, 3: 5, 2: 4, 1: 3, 0: 2}
        for k in (5, 4, 3, 2, 1, 0):
            if -p[top[k]] > 0.1 * E:
                entries[85:85 + taken[k]] = top[:taken[k]]
                break

    def notches(self, p):
        for band in (0, 1):
            n = 10 if band == 0 else 100
            for i in range(n):
                if self.active[band][i] and self.active[band][i] not in self.cand[band][:n]:
                    self.sections[band * 100 + i] = Section()
                    self.active[band][i] = 0
        for band in (0, 1):
            n = 10 if band == 0 else 100
            act = self.active[band]
            for e in self.cand[band][:n]:
                if e <= 1:
                    continue
                slot = next((j for j in range(n) if act[j] == e), None)
                if slot is None:
                    slot = next((j for j in range(n) if act[j] == 0), None)
                if slot is None:
                    continue
                f = e * 7.8125
                pw = float(p[e])
                if self.rate == 16000 and f < 300:
                    q = max(math.inf if pw == 0 else 3.6e7 / pw, 400.0)
                else:
                    low = f <= self.split_freq if self.rate in (8000, 16000) else True
                    c = float(self.q_low if low else self.q_high)
                    if pw == 0:
                        ratio = math.inf if c > 0 else 0.0
                    else:
                        ratio = c * 90000 / pw
                    q = max(ratio, c)
                q = min(q, 1200.0)
                act[slot] = e
                self.sections[band * 100 + slot] = notch(f, q)

    def process(self, block):
        frame = self.prev[512:] + list(block)
        self.prev = list(block)
        frame = [(HS_WIN[i] * frame[i]) >> 15 for i in range(1024)]
        shift, spectrum = real_fft_normalized(frame)
        p = [spectrum[0] ** 2] + [spectrum[2 * k] ** 2 + spectrum[2 * k + 1] ** 2 for k in range(1, 512)] + [spectrum[1024] ** 2]
        p = [v >> shift for v in p]
        S = sum(p[1:512])
        T = max(S // 511, 2000)
        E = sum(sum(p[a:b]) for a, b in self.ranges)
        if S < self.quiet:
            self.cand = [[-1] * 100, [-1] * 100]
        else:
            if self.decide(p, T) == 1:
                self.fill(p)
            else:
                self.cand = [[-1] * 100, [-1] * 100]
            self.peaks(p, E)
            self.notches(p)
            frame = run_sections(frame, self.sections, 1)
        mixed = [frame[i] + (self.tail[i] if i < 256 else 0) for i in range(1024)]
        self.tail = frame[768:]
        out = [2 * max(-16383, min(16383, v)) for v in mixed[:768]]
        notches = sum(1 for band in self.active for a in band if a)
        return out, notches

# ---------------------------------------------------------------- voice changer


def speex():
    lib = ctypes.CDLL('libspeexdsp.so.1')
    lib.speex_resampler_init_frac.restype = ctypes.c_void_p
    lib.speex_resampler_init_frac.argtypes = [ctypes.c_uint32] * 6 + [ctypes.POINTER(ctypes.c_int)]
    lib.speex_resampler_process_int.argtypes = [ctypes.c_void_p, ctypes.c_uint32,
                                                ctypes.POINTER(ctypes.c_int16), ctypes.POINTER(ctypes.c_uint32),
                                                ctypes.POINTER(ctypes.c_int16), ctypes.POINTER(ctypes.c_uint32)]
    lib.speex_resampler_reset_mem.argtypes = [ctypes.c_void_p]
    lib.speex_resampler_skip_zeros.argtypes = [ctypes.c_void_p]
    lib.speex_resampler_destroy.argtypes = [ctypes.c_void_p]
    return lib


class SpeexOneShot:
    """Resamples each window from a fresh filter state."""

    def __init__(self, lib, n_in, n_out):
        self.lib = lib
        err = ctypes.c_int(0)
        self.st = lib.speex_resampler_init_frac(1, n_in, n_out, n_in, n_out, 0, ctypes.byref(err))
        self.n_in, self.n_out = n_in, n_out

    def __call__(self, values):
        self.lib.speex_resampler_reset_mem(self.st)
        self.lib.speex_resampler_skip_zeros(self.st)
        src = (ctypes.c_int16 * self.n_in)(*values[: self.n_in])
        dst = (ctypes.c_int16 * self.n_out)()
        il, ol = ctypes.c_uint32(self.n_in), ctypes.c_uint32(self.n_out)
        self.lib.speex_resampler_process_int(self.st, 0, src, ctypes.byref(il), dst, ctypes.byref(ol))
        return list(dst[: ol.value]) + [0] * (self.n_out - ol.value)


class VoiceChanger:
    def __init__(self, rate, semitones):
        wide = rate == 16000
        self.f = 256 if wide else 128
        self.h = self.f // 2
        self.hist_size = 2 * 1024 if wide else 1024
        self.order = 8 if wide else 7
        self.seg_len = self.h + self.f
        self.bins = self.f // 2 + 1
        x = f32(semitones)
        p = 2.0 ** (x / 12.0)
        e = 2.0 ** -0.25 if x < 0 else 2.0 ** (1.0 / 3.0)
        self.stretched = int(self.seg_len * p + 0.5)
        self.warped_bins = int(self.bins * e + 0.5)
        lib = speex()
        self.seg_rs = SpeexOneShot(lib, self.stretched, self.seg_len)
        self.env_rs = SpeexOneShot(lib, self.bins, self.warped_bins)
        f = self.f
        self.syn = [c_round(16384 * 0.5 * (1 - math.cos(2 * math.pi * i / f))) for i in range(f)]
        self.ana = [c_round(16384 * math.sin(math.pi * i / (f + 1))) for i in range(f // 2)] + [16384]
        self.b0, self.b1, self.a1 = [f32(v) for v in ((1.906, -1.7267, -0.82068) if wide else
                                                      (1.8301, -1.4983, -0.66818))]
        self.x1 = self.y1 = 0.0
        self.history = [0] * self.hist_size
        self.tail = [0] * self.h
        self.pending = []   # input ring
        self.ready = []     # output ring
        self.calls = 0

    def _spectrum(self, frame):
        s = norm_shift(max_abs(frame))
        v = shift_left16(frame, s)
        half = self.f // 2
        v = [(self.ana[j if j <= half else self.f - j] * v[j] + 8192) >> 14 for j in range(self.f)]
        return s, real_fft(self.order, v)

    def _smooth(self, spectrum):
        n = self.bins
        m = [int(math.sqrt(spectrum[2 * k] ** 2 + spectrum[2 * k + 1] ** 2)) for k in range(n)]
        out = []
        for k in range(n):
            if k == 0:
                out.append((m[0] + m[1]) // 2)
            elif k == n - 1:
                out.append((m[k - 1] + m[k]) // 2)
            else:
                out.append((m[k - 1] + m[k] + m[k + 1]) // 3)
        return out

    def _hop(self):
        f, h, n = self.f, self.h, self.bins
        seg = self.seg_rs(self.history[: self.stretched])
        corr = []
        for lag in range(h):
            acc = 0.0
            for j in range(h):
                acc = f32(acc + f32(seg[lag + j] * self.tail[j]))
            corr.append(acc)
        c = corr.index(max(corr))
        sa, A = self._spectrum(self.history[:f])
        sb, B = self._spectrum(seg[c:c + f])
        s = min(sa, sb)
        diff = min(abs(sa - sb), 15)
        if sa > sb:
            A = [v >> diff for v in A]
        elif sb > sa:
            B = [v >> diff for v in B]
        smA, smB = self._smooth(A), self._smooth(B)
        W = self.env_rs([sat16(v) for v in smA])
        W += [0] * (max(self.warped_bins, n) + 10 - len(W))
        for k in range(min(self.warped_bins, n - 10)):
            W[k] = W[k + 10]
        for k in range(9, min(self.warped_bins, n)):
            if smB[k] > 8:
                g = f32(W[k] / smB[k])
                for idx in (2 * k, 2 * k + 1):
                    v = f32(f32(B[idx] * g) + 0.5)
                    B[idx] = int(max(-16384.0, min(16383.0, v)))
        g, frame = real_ifft(self.order, B)
        adj = g - s
        frame = [sat16(v << adj) if adj >= 0 else v >> -adj for v in frame]
        out = [wrap16((self.syn[h + i] * self.tail[i] + self.syn[i] * frame[i]) >> 14) for i in range(h)]
        self.tail = frame[h:2 * h]
        res = []
        for v in out:
            x = float(v >> 1)
            y = f32(f32(f32(self.b0 * x) + f32(self.b1 * self.x1)) - f32(self.a1 * self.y1))
            self.x1, self.y1 = x, y
            res.append(int(f32(f32(2.0 * max(-16384.0, min(16383.0, y))) + 0.5)))
        room = 2048 - len(self.ready)
        self.ready += res[:room]

    def process(self, block):
        room = 2048 - len(self.pending)
        self.pending += block[:room]
        while len(self.pending) >= self.h:
            chunk, self.pending = self.pending[: self.h], self.pending[self.h:]
            self.history = self.history[self.h:] + chunk
            self._hop()
        out = None
        if len(self.ready) >= len(block):
            out, self.ready = self.ready[: len(block)], self.ready[len(block):]
        if self.calls < 4:
            self.calls += 1
            out = None
        return out if out is not None else [0] * len(block)

# ---------------------------------------------------------------- voice-activity detector wrapper


class Vad:
    def __init__(self):
        self.lib = ctypes.CDLL('libwebrtc_audio_processing.so.1')
        self.lib.WebRtcVad_Create.restype = ctypes.c_void_p
        self.lib.WebRtcVad_Init.argtypes = [ctypes.c_void_p]
        self.lib.WebRtcVad_set_mode.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.lib.WebRtcVad_Process.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(ctypes.c_int16),
                                               ctypes.c_size_t]
        self.inst = self.lib.WebRtcVad_Create()
        self.lib.WebRtcVad_Init(self.inst)
        self.lib.WebRtcVad_set_mode(self.inst, 3)
        self.state = 0
        self.hang = 0

    def process(self, block, rate):
        scaled = [(20 * v) >> 8 for v in block]
        arr = (ctypes.c_int16 * len(scaled))(*scaled)
        decision = self.lib.WebRtcVad_Process(self.inst, rate, arr, len(scaled))
        energy = sum(v * v for v in scaled) if scaled else -1
        if decision < 0:
            return None
        if self.state == 0 or decision != 0:
            self.hang = 0
            new = decision
        else:
            self.hang += 1
            new = 1 if self.hang <= 16 else 0
        changed = 1 if new != self.state else 0
        self.state = new
        return [decision, new, changed, energy]

# ---------------------------------------------------------------- command line


def main(argv):
    cmd, args = argv[1], argv[2:]
    data = [int(t) for t in sys.stdin.read().split()]
    out = []
    if cmd == 'rfft':
        out = real_fft(int(args[0]), data)
    elif cmd == 'rifft':
        g, vals = real_ifft(int(args[0]), data)
        out = [g] + vals
    elif cmd == 'rfftnorm':
        s, spectrum = real_fft_normalized(data)
        out = [s] + spectrum
    elif cmd == 'normshift':
        out = [norm_shift(v) for v in data]
    elif cmd == 'embed':
        rc, vals = embed(data, args[0])
        out = [rc] + vals
    elif cmd == 'linear':
        out = linear(data, int(args[0]), int(args[1]))
    elif cmd == 'stream':
        st, block = Stream(int(args[0]), int(args[1])), int(args[2])
        for i in range(0, len(data), block):
            res = st.process(data[i:i + block])
            out += [len(res)] + res
    elif cmd == 'spectral':
        rng, block, smoothed = MinStd(int(args[0])), int(args[1]), [0.0] * 129
        for i in range(0, len(data) - block + 1, block):
            out += spectral(data[i:i + block], smoothed, rng)
    elif cmd == 'eq':
        secs = [Section([128, -56, 0, 128, -128, 0, 170]), Section([128, 56, 0, 128, 128, 0, 170])]
        block = int(args[0])
        for i in range(0, len(data), block):
            out += run_sections(data[i:i + block], secs, 0)
    elif cmd == 'notch':
        for a, b in zip(args[0::2], args[1::2]):
            out += notch(float(a), float(b)).c
    elif cmd == 'hs':
        hs = Howling(int(args[0]))
        if len(args) > 1:
            hs.q_high, hs.q_low, hs.persist = int(args[1]), int(args[2]), int(args[3])
        for i in range(0, len(data) - 767, 768):
            vals, notches = hs.process(data[i:i + 768])
            out += [notches] + vals
    elif cmd == 'vc':
        vc, block = VoiceChanger(int(args[0]), float(args[1])), int(args[2])
        out = [vc.stretched, vc.warped_bins]
        for i in range(0, len(data) - block + 1, block):
            out += vc.process(data[i:i + block])
    elif cmd == 'vad':
        vad, rate, block = Vad(), int(args[0]), int(args[1])
        for i in range(0, len(data) - block + 1, block):
            res = vad.process(data[i:i + block], rate)
            out += res if res is not None else [-1, -1, -1, -1]
    else:
        sys.stderr.write('unknown command %s\n' % cmd)
        return 2
    sys.stdout.write(' '.join(repr(v) for v in out) + '\n')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
