#!/usr/bin/python3
"""Measures the SBR Huffman codebooks from a reference decoder's behaviour on crafted HE-AAC frames
and writes them as C++ source (src/AACdecoder/OrvaneSBRCodebooks.cpp):
    /usr/bin/python3 tools/aac-tables/derive_sbr_tables.py src/AACdecoder/OrvaneSBRCodebooks.cpp

Each frame has a silent core and an SBR payload (sbrprobe.py) at 44.1 kHz output with the high
bands 18-20 and 20-23 (one low band 18-23), two envelopes that split the frame in halves, and a
sinusoid in every high band, so each half of the frame shows the level its envelope value gives:
- level codebooks, frequency direction: the first envelope codes band 1 as band 0 plus the probe;
  the second envelope is band 0's value alone (low resolution). The probe's delta is the level
  difference of the upper sinusoid between the halves, in steps of 1.5 or 3 dB;
- level codebooks, time direction: the first envelope (low resolution) is the previous frame's
  last envelope plus the probe;
- balance codebooks: the same in a coupled channel pair, where the balance sets the left/right
  ratio of the sinusoid (the level envelope codes its delta 0 with the codebook measured before);
- noise codebooks (time direction): the first noise floor is the previous frame's last one plus
  the probe; the ratio of noise to sinusoid energy is 2^(6 - value).
A probe string counts as a codeword when the frames decode and show the same delta on the lattice
under two continuations that differ in the noise floors that follow (an over- or under-read shifts
them and changes the noise level seen). Each walk checks a Kraft sum of 1 and the value range."""
import sys

import numpy as np

import faadprobe as f
import sbrprobe as s
from derive_tables import walk

FRAMES = 14
UPPER, LOWER = 21, 19  # QMF bands of the two sinusoids
NOISE_BAND = 20


def header(b, amp):
    b.put(1, 1).put(amp, 1).put(5, 4).put(0, 4).put(2, 3).put(0, 2).put(1, 1).put(1, 1)
    b.put(0, 2).put(1, 1).put(0, 2)  # linear, alter scale, one noise band
    b.put(3, 2).put(3, 2).put(0, 1).put(0, 1)  # no gain limit, no interpolation, no smoothing


def grid(b, res0):
    # VARFIX: lead 0, one relative border of 8 time slots, pointer 0, resolutions res0 and low
    b.put(2, 2).put(0, 2).put(1, 2).put(3, 2).put(0, 2).put(res0, 1).put(0, 1)


def blackman_harris(n):
    t = 2 * np.pi * (np.arange(n) + 0.5) / n
    return 0.35875 - 0.48829 * np.cos(t) + 0.14128 * np.cos(2 * t) - 0.01168 * np.cos(3 * t)


def half_levels(x, band):
    """dB levels of the sinusoid in `band` in the first and second half of the (periodic) frame:
    the signal shifted down by the band's centre and low-passed by a window whose side lobes keep
    the neighbouring sinusoids out."""
    fm = (band + 0.5) * s.OUT_RATE / 128
    n = np.arange(len(x))
    z = x * np.exp(-2j * np.pi * fm * n / s.OUT_RATE)
    w = blackman_harris(256)
    w /= w.sum()
    levels = []
    for centre in (768, 1856):
        e = [abs(np.dot(z[p + centre - 128:p + centre + 128], w)) ** 2
             for p in range(2048, len(x) - 4096, 2048)]
        levels.append(10 * np.log10(np.mean(e) + 1e-30))
    return levels[0], levels[1]


def noise_level(x):
    power = np.abs(np.fft.rfft(x * blackman_harris(len(x)))) ** 2
    freqs = np.fft.rfftfreq(len(x), 1.0 / s.OUT_RATE)
    lo, hi = NOISE_BAND * s.OUT_RATE / 128, (NOISE_BAND + 1) * s.OUT_RATE / 128
    return 10 * np.log10(power[(freqs > lo + 60) & (freqs < hi - 60)].mean() + 1e-30)


class Book:
    """One codebook's probe: `measure` decodes frames with the probe and the second envelope's
    start value `second` and returns the sinusoid levels."""

    def __init__(self, kind, amp, direction, zero_code=""):
        self.kind, self.amp, self.direction, self.zero_code = kind, amp, direction, zero_code
        self.start_bits = 7 if amp == 0 else 6
        self.start = 64 if amp == 0 else 32
        self.step = 10 * np.log10(2.0) * (0.5 if amp == 0 else 1.0)  # dB per step

    def payload(self, probe, second):
        b = f.Bits()
        header(b, self.amp)
        b.put(0, 1)  # no bs_data_extra
        high = 1 if self.direction == "f" else 0
        d = 1 if self.direction == "t" else 0
        if self.kind == "level":
            grid(b, high)
            b.put(d, 1).put(0, 1).put(0, 1).put(0, 1)  # df_env, df_noise
            b.put(0, 2)  # invf
            if not d:
                b.put(self.start, self.start_bits)
            b.raw(probe).put(second, self.start_bits)
            b.put(30, 5).put(30, 5)
            b.put(1, 1).put(0 if high else 1, 1).put(1 if high else 0, 1)  # one sinusoid: the probed band
        else:  # balance: channel 1 of a coupled channel pair
            b.put(1, 1)
            grid(b, high)
            b.put(0, 1).put(0, 1).put(0, 1).put(0, 1)  # level: df env, df noise
            b.put(d, 1).put(0, 1).put(0, 1).put(0, 1)  # balance
            b.put(0, 2)
            b.put(self.start, self.start_bits).raw(self.zero_code if high else "")
            b.put(self.start, self.start_bits)
            b.put(20, 5).put(20, 5)
            bal_bits = self.start_bits - 1
            if not d:
                b.put(12 >> (1 - self.amp) if False else 6, bal_bits)
            b.raw(probe).put(second, bal_bits)
            b.put(6, 5).put(6, 5)
            for _ in range(2):
                b.put(1, 1).put(1, 1).put(1, 1)
        b.put(0, 1)
        return b

    def measure(self, probe, second):
        """(first-half band 19, first-half band 21, second-half band 19) in steps."""
        channels = 1 if self.kind == "level" else 2
        out = s.decode([s.block_with_sbr(self.payload(probe, second), channels)] * FRAMES, channels)
        if any(o is None or len(o) != 4096 for o in out[1:]):
            return None
        x = np.concatenate(out[6:]).astype(np.float64)
        if self.kind == "level":
            a19, b19 = half_levels(x[0::2], LOWER)
            a21, b21 = half_levels(x[0::2], UPPER)
            if self.direction == "f":  # the sinusoid is in the upper band alone
                a19, b19 = b21, b21
        else:  # the balance as the right/left level ratio
            l19, m19 = half_levels(x[0::2], LOWER)
            r19, n19 = half_levels(x[1::2], LOWER)
            l21, _ = half_levels(x[0::2], UPPER)
            r21, _ = half_levels(x[1::2], UPPER)
            a19, b19, a21 = r19 - l19, n19 - m19, r21 - l21
        return a19 / self.step, a21 / self.step, b19 / self.step

    def test(self, probe):
        first = self.start if self.kind == "level" else 6
        result = self.test_with(probe, first)
        if result is None and self.direction == "t":  # large negative deltas need a high reference
            result = self.test_with(probe, 2 * first - 2)
        return result

    def test_with(self, probe, second_a):
        second_b = second_a - 4
        a = self.measure(probe, second_a)
        b = self.measure(probe, second_b)
        if a is None or b is None:
            return None
        if abs((a[2] - b[2]) - 4 * self.unit()) > 0.15:  # the second envelope reads as written
            return None
        if self.direction == "f" and self.kind == "level":  # against the start value
            da, db = a[1] - a[0], b[1] - b[0] - (second_a - second_b) * self.unit()
        elif self.direction == "f":
            da, db = a[1] - a[0], b[1] - b[0]
        else:  # time direction: against the previous frame's last envelope, the second one
            da, db = a[0] - a[2], b[0] - b[2]
        da, db = da / self.unit(), db / self.unit()
        if abs(da - db) > 0.1 or abs(da - round(da)) > 0.1:
            return None
        return int(round(da))

    def unit(self):
        return 1.0


class BalanceBook:
    """A balance codebook: channel 1 of a coupled pair. Its value v sets the right/left ratio of
    the sinusoids to -2 (v - centre) level steps; the second envelope's value is checked absolutely."""

    def __init__(self, amp, direction, level_zero_code):
        self.amp, self.direction, self.zero = amp, direction, level_zero_code
        self.level_bits = 7 if amp == 0 else 6
        self.bits = self.level_bits - 1
        self.centre = 12 if amp == 0 else 6
        self.top = 2 * self.centre
        self.step = 10 * np.log10(2.0) * (0.5 if amp == 0 else 1.0)

    def payload(self, probe, first, second):
        high = 1 if self.direction == "f" else 0
        b = f.Bits()
        header(b, self.amp)
        b.put(0, 1).put(1, 1)  # no data extra; coupling
        grid(b, high)
        b.put(0, 1).put(0, 1).put(0, 1).put(0, 1)  # level: df_env, df_noise
        b.put(0 if high else 1, 1).put(0, 1).put(0, 1).put(0, 1)  # balance
        b.put(0, 2)
        level_start = 64 if self.amp == 0 else 32
        b.put(level_start, self.level_bits).raw(self.zero if high else "").put(level_start, self.level_bits)
        b.put(30, 5).put(30, 5)
        if high:
            b.put(first, self.bits)
        b.raw(probe).put(second, self.bits)
        b.put(6, 5).put(6, 5)
        for _ in range(2):  # one sinusoid: the probed band
            b.put(1, 1).put(0 if high else 1, 1).put(1 if high else 0, 1)
        b.put(0, 1)
        return b

    def pans(self, probe, first, second):
        out = s.decode([s.block_with_sbr(self.payload(probe, first, second), 2)] * FRAMES, 2)
        if any(o is None or len(o) != 4096 for o in out[1:]):
            return None
        x = np.concatenate(out[6:]).astype(np.float64)
        band = UPPER if self.direction == "f" else LOWER
        l0, l1 = half_levels(x[0::2], band)
        r0, r1 = half_levels(x[1::2], band)
        if min(l0, l1, r0, r1) < -150:  # silence: a value out of range, or a misread
            return None
        return ((r0 - l0) / self.step, (r1 - l1) / self.step)

    def value_of(self, pan):
        return self.centre - pan / 2.0

    def test(self, probe):
        """A value out of range leaves both channels equal, as the centre does: a result counts
        only where it is off the centre, and all such must agree. In frequency direction a value
        of 0 may be clamped, and counts only from the top start value."""
        found = set()
        for anchor in (self.centre, self.top, 0, self.centre + self.centre // 2, self.centre // 2):
            first = anchor if self.direction == "f" else 0
            second = self.centre if self.direction == "f" else anchor
            p = self.pans(probe, first, second)
            if p is None or abs(self.value_of(p[1]) - second) > 0.1:
                continue
            v = self.value_of(p[0])
            if abs(v - round(v)) > 0.1 or round(v) == self.centre:
                continue
            if self.direction == "f" and first != self.top and round(v) == 0:
                continue
            found.add(int(round(v)) - (first if self.direction == "f" else second))
        return found.pop() if len(found) == 1 else None


OUT_OF_RANGE = 1000


def resolve_out_of_range(codes):
    """The two codewords of +-31 (never used by a valid stream, as floors stay in 0 .. 30) cannot
    be told apart by measurement; as in every other measured codebook, the all-ones codeword takes
    the largest positive delta, so it gets +31 and the other -31."""
    extra = [c for c, v in codes.items() if v == OUT_OF_RANGE]
    if len(extra) != 2 or not any(set(c) == {"1"} for c in extra):
        raise RuntimeError("out-of-range codewords %r" % extra)
    for c in extra:
        codes[c] = 31 if set(c) == {"1"} else -31
    return codes


class NoiseBook:
    """The noise-floor codebook in time direction: the first floor is the previous frame's last
    floor (the second, written as `second`) plus the probe; a floor value q puts noise at 2^(6 - q)
    times the sinusoid's energy. The offset of that ratio is taken from the second floor."""

    NOISE_FRAMES = 48
    # Equal floors read this many powers of two lower in the first half than in the second (the
    # measuring windows sit differently in their envelopes); measured, and constant over values.
    FIRST_HALF = -0.52

    def payload(self, probe, second):
        b = f.Bits()
        header(b, 1)
        b.put(0, 1)
        grid(b, 0)
        b.put(0, 1).put(0, 1).put(1, 1).put(0, 1)  # df_env 0 0, df_noise 1 0
        b.put(0, 2)
        b.put(32, 6).put(32, 6)
        b.raw(probe).put(second, 5)
        b.put(1, 1).put(1, 1).put(0, 1)  # a sinusoid in the lower band only
        b.put(0, 1)
        return b

    def ratios(self, probe, second):
        out = s.decode([s.block_with_sbr(self.payload(probe, second))] * self.NOISE_FRAMES)
        if any(o is None or len(o) != 4096 for o in out[1:]):
            return None
        x = np.concatenate(out[6:]).astype(np.float64)[0::2]
        result = []
        for lo, hi in ((576, 1088), (1536, 2048)):
            w = blackman_harris(hi - lo)
            freqs = np.fft.rfftfreq(hi - lo, 1.0 / s.OUT_RATE)
            sine = (freqs > 6718 - 120) & (freqs < 6718 + 120)
            noise = (freqs > 21 * 344.53 + 60) & (freqs < 23 * 344.53 - 60)
            es = en = 0.0
            for p in range(2048, len(x) - 4096, 2048):
                power = np.abs(np.fft.rfft(x[p + lo:p + hi] * w)) ** 2
                es += power[sine].sum()
                en += power[noise].sum()
            if es <= 0 or en <= 0:
                return None
            result.append(10 * np.log10(en / es) / (10 * np.log10(2.0)))  # in powers of two
        return result

    def calibrate(self):
        """The ratios of both halves for every floor value 0 .. 30, from the probe '0', which the
        walk confirms as the delta 0 (above a floor of 12 they follow 2^(6 - q) exactly; below it
        the sinusoid is louder than that, but every value stays apart)."""
        self.table = np.array([self.ratios("0", q) for q in range(31)])

    def value_of(self, ratio, half, tolerance=0.25):
        column = self.table[:, half]
        q = int(np.argmin(np.abs(column - ratio)))
        gaps = np.abs(np.diff(column))
        near = min(gaps[max(q - 1, 0):q + 1]) if len(gaps) else 1.0
        return q if abs(column[q] - ratio) < min(tolerance, near / 2.2) else None

    def test(self, probe):
        if not hasattr(self, "table"):
            self.calibrate()
        found, beyond = set(), []
        for anchor in (15, 30, 0):
            a = self.ratios(probe, anchor)
            # The second floor reads as written (a much louder first floor spills a little into it).
            if a is None or self.value_of(a[1], 1, 0.45) != anchor:
                continue
            q = self.value_of(a[0], 0)
            if q is not None:
                found.add(q - anchor)
            else:
                beyond.append((anchor, a[0]))
        if len(found) == 1:
            return found.pop()
        # The deltas of +-31 take every reference out of 0 .. 30, and the decoder plays a floor
        # out of range the same either way: such a codeword is aligned but has no value here.
        if not found and len(beyond) == 3:
            return OUT_OF_RANGE
        return None


class NoiseBalanceBook(NoiseBook):
    """The noise balance codebook in time direction, on channel 1 of a coupled pair: the balance
    value c moves the noise between the channels; the left/right noise ratio of each value is
    calibrated with the probe '0' as for the noise floors."""

    LEVEL_FLOOR = 20

    def payload(self, probe, second):
        b = f.Bits()
        header(b, 1)
        b.put(0, 1).put(1, 1)  # no data extra; coupling
        grid(b, 0)
        b.put(0, 1).put(0, 1).put(0, 1).put(0, 1)  # level: df env, df noise
        b.put(0, 1).put(0, 1).put(1, 1).put(0, 1)  # balance: noise floor 0 in time direction
        b.put(0, 2)
        b.put(32, 6).put(32, 6)
        b.put(self.LEVEL_FLOOR, 5).put(self.LEVEL_FLOOR, 5)
        b.put(6, 5).put(6, 5)  # balance envelopes: centre
        b.raw(probe).put(second, 5)
        for _ in range(2):
            b.put(1, 1).put(1, 1).put(0, 1)
        b.put(0, 1)
        return b

    def ratios(self, probe, second):
        out = s.decode([s.block_with_sbr(self.payload(probe, second), 2)] * self.NOISE_FRAMES, 2)
        if any(o is None or len(o) != 4096 for o in out[1:]):
            return None
        x = np.concatenate(out[6:]).astype(np.float64)
        result = []
        for lo, hi in ((576, 1088), (1536, 2048)):
            w = blackman_harris(hi - lo)
            freqs = np.fft.rfftfreq(hi - lo, 1.0 / s.OUT_RATE)
            noise = (freqs > 21 * 344.53 + 60) & (freqs < 23 * 344.53 - 60)
            energy = [0.0, 0.0]
            for ch in (0, 1):
                y = x[ch::2]
                for p in range(2048, len(y) - 4096, 2048):
                    energy[ch] += (np.abs(np.fft.rfft(y[p + lo:p + hi] * w)) ** 2)[noise].sum()
            if min(energy) <= 0:
                return None
            result.append(np.log2(energy[1] / energy[0]))
        return result

    def calibrate(self):
        self.table = np.array([self.ratios("0", c) for c in range(13)])

    def test(self, probe):
        if not hasattr(self, "table"):
            self.calibrate()
        found = set()
        for anchor in (6, 12, 0):
            a = self.ratios(probe, anchor)
            if a is None or self.value_of(a[1], 1, 0.45) != anchor:
                continue
            # A value out of range reads close to, not on, the table, or exactly as the centre.
            c = self.value_of(a[0], 0, 0.08)
            if c is not None and c != 6:
                found.add(c - anchor)
        return found.pop() if len(found) == 1 else None


# The codebooks in the order of sbrCodebookId, with how each is measured.
BOOKS = [
    ("tEnv15", "t_huffman_env_1_5dB", lambda b: walk(Book("level", 0, "t").test, 24), 60),
    ("fEnv15", "f_huffman_env_1_5dB", lambda b: walk(Book("level", 0, "f").test, 24), 60),
    ("tEnvBal15", "t_huffman_env_bal_1_5dB", lambda b: walk(BalanceBook(0, "t", "").test, 24), 24),
    ("fEnvBal15", "f_huffman_env_bal_1_5dB", lambda b: walk(BalanceBook(0, "f", zero_code(b["fEnv15"])).test, 24), 24),
    ("tEnv30", "t_huffman_env_3_0dB", lambda b: walk(Book("level", 1, "t").test, 24), 31),
    ("fEnv30", "f_huffman_env_3_0dB", lambda b: walk(Book("level", 1, "f").test, 24), 31),
    ("tEnvBal30", "t_huffman_env_bal_3_0dB", lambda b: walk(BalanceBook(1, "t", "").test, 24), 12),
    ("fEnvBal30", "f_huffman_env_bal_3_0dB", lambda b: walk(BalanceBook(1, "f", zero_code(b["fEnv30"])).test, 24), 12),
    ("tNoise30", "t_huffman_noise_3_0dB", lambda b: resolve_out_of_range(walk(NoiseBook().test, 24)), 31),
    ("tNoiseBal30", "t_huffman_noise_bal_3_0dB", lambda b: walk(NoiseBalanceBook().test, 24), 12),
]


def zero_code(codes):
    return next(c for c, v in codes.items() if v == 0)


def check_book(name, codes, span):
    values = sorted(codes.values())
    if values != list(range(-span, span + 1)):
        raise RuntimeError("%s: values %r" % (name, values))
    if sum(2.0 ** -len(c) for c in codes) != 1.0:
        raise RuntimeError(name + ": not a complete prefix code")


def tree_of(codes):
    """Pairs of bytes: from pair 0 each bit picks a byte, below 128 the next pair, else a leaf
    (the delta minus 64 as a byte)."""
    pairs, index = [], {"": 0}
    pairs.append([None, None])
    prefixes = sorted({c[:i] for c in codes for i in range(1, len(c))}, key=lambda p: (len(p), p))
    for p in prefixes:
        index[p] = len(pairs)
        pairs.append([None, None])
    for p in [""] + prefixes:
        for bit in (0, 1):
            child = p + str(bit)
            pairs[index[p]][bit] = (codes[child] - 64) & 0xFF if child in codes else index[child]
    if len(pairs) >= 128:
        raise RuntimeError("tree too large")
    return pairs


def write_cpp(path, books):
    out = ["// SBR Huffman codebooks, as tools/aac-tables/derive_sbr_tables.py measured them from a",
           "// reference decoder's behaviour on crafted frames; tools/aac-tables/sbr_crosscheck.py",
           "// decodes codewords of every book again through that decoder.",
           "// Generated: do not edit.",
           '#include "OrvaneSBRInternal.h"', "", "namespace Orvane {", "namespace sbr {", "namespace {", ""]
    for name, std_name, _, _ in BOOKS:
        codes = books.get(name)
        if codes is None:
            continue
        pairs = tree_of(codes)
        out.append("// The standard's %s: %d codewords." % (std_name, len(codes)))
        out.append("const uint8_t %sPairs[%d][2] = {" % (name, len(pairs)))
        row = []
        for a, b in pairs:
            row.append("{%d, %d}" % (a, b))
        for i in range(0, len(row), 8):
            out.append("    " + ", ".join(row[i:i + 8]) + ",")
        out.append("};")
        out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append("// Null entries are codebooks not measured yet: a payload that needs one is unusable.")
    out.append("const sbrHuffmanTree defaultCodebooks[codebookCount] = {")
    for name, _, _, _ in BOOKS:
        if name in books:
            out.append("    {%sPairs, %d}," % (name, len(tree_of(books[name]))))
        else:
            out.append("    {nullptr, 0},  // %s" % name)
    out.append("};")
    out += ["", "}  // namespace sbr", "}  // namespace Orvane", ""]
    with open(path, "w") as fh:
        fh.write("\n".join(out))


def main(path):
    books = {}
    for name, _, measure, span in BOOKS:
        if measure is None:
            continue
        codes = measure(books)
        check_book(name, codes, span)
        books[name] = codes
    write_cpp(path, books)


def measure_book(kind, amp, direction, zero_code=""):
    return walk(Book(kind, amp, direction, zero_code).test, 24)


if __name__ == "__main__" and sys.argv[1].endswith(".cpp"):
    main(sys.argv[1])
elif __name__ == "__main__" and sys.argv[1] == "noise":
    import json
    print(json.dumps(resolve_out_of_range(walk(NoiseBook().test, 24))))
elif __name__ == "__main__" and sys.argv[1] == "shownoise":
    book = NoiseBook()
    for p in sys.argv[2:]:
        print(p, book.test(p), [book.ratios(p, a) for a in (18, 16)])
elif __name__ == "__main__" and sys.argv[1] == "noisebalance":
    import json
    print(json.dumps(walk(NoiseBalanceBook().test, 24)))
elif __name__ == "__main__" and sys.argv[1] == "balance":
    import json
    print(json.dumps(walk(BalanceBook(int(sys.argv[2]), sys.argv[3], sys.argv[4]).test, 24)))
elif __name__ == "__main__" and sys.argv[1] == "showbalance":
    book = BalanceBook(int(sys.argv[2]), sys.argv[3], sys.argv[4])
    for p in sys.argv[5:]:
        print(p, book.test(p), [book.pans(p, a, a) for a in (0, book.centre, book.top)])
elif __name__ == "__main__" and sys.argv[1] == "walk":
    import json
    kind, amp, direction = sys.argv[2], int(sys.argv[3]), sys.argv[4]
    zero = sys.argv[5] if len(sys.argv) > 5 else ""
    codes = measure_book(kind, amp, direction, zero)
    print(json.dumps(codes))
elif __name__ == "__main__" and sys.argv[1] == "show":
    book = Book(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    for p in sys.argv[5:]:
        print(p, book.test(p), book.measure(p, book.start), book.measure(p, book.start - 4))
