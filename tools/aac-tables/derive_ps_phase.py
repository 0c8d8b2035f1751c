"""Measures the parametric-stereo IPD and OPD codebooks from the reference decoder (used by
derive_ps_tables.py and ps_crosscheck.py).

libfaad applies the phases: with the IID and ICC at index 0 a band whose parameter bin carries
phases comes out as left = e^(i theta1) s and right = e^(i theta2) s, theta1 the OPD and theta2 the
OPD minus the IPD. So the IPD shows as the phase of left against right, the OPD as the phase of
left against the same frames decoded without phases (the mono signal s). Phases only reach the
bins below 11 (IID mode 1: 11 phase parameters), which no SBR band of a 44.1 kHz stream reaches:
these frames run at 96 kHz output (psprobe.SETUP_96) with a sinusoid in QMF band 5, on phase
parameter 10 (the last), and one in band 7, a bin without phases that must stay untouched.

An index k reads as the phase k * 45 degrees, assuming that a QMF-domain rotation by e^(i phi)
advances the phase of the output's positive-frequency component by phi (the synthesis bank's
convention).

Frequency books: one envelope; the probe opens its row (a running sum modulo 8, so the last
parameter shows the probe's delta), the other row is delta 0. A probe counts as a codeword when the
frames decode and read the same delta under four continuations: the reserved bit and the spare
bits all zeros or all ones, the probed row's last parameter moved by +1, and the other row (IPD or
OPD) moved by +1; the band without phases must stay at 0 throughout.

Time books: two envelopes (frame class 1, borders 1 and 2, the decoder repeats the last), the
first frequency coded (delta 0), the second time coded with the probe at parameter 10. The
phases are smoothed over the last three envelopes, so a time delta v does not read as v * 45
degrees; each v's reading is measured first with a frequency-coded second envelope of the value
v, and the readings are matched against that table. The second envelope's other row is frequency
coded; the continuations are the two fills and that row moved by +1."""
import itertools

import numpy as np

import psprobe as p
from derive_tables import walk

SETUP = p.SETUP_96
SINES = (5, 7)
PHASE_BAND, PLAIN_BAND = 5, 7
IPD_PARAMS = 11
IID_ZERO = None           # set from the IID frequency book: its delta-0 codeword
FRAMES = 14
SEGMENT = (950, 1870)     # output samples of a frame that show the second envelope alone
_FRAME = p.Frame(SINES, setup=SETUP)
_MONO = {}


def payload(envs, fill):
    """A PS payload with IID mode 1 (all deltas 0), no ICC, and the extension carrying phases:
    `envs` lists per envelope (ipd_dt, ipd row bits, opd_dt, opd row bits); one envelope uses
    fixed borders, two the borders 1 and 2. The reserved bit and the extension's spare bits are
    `fill`."""
    b = p.ps_header(1, None, ext=True)
    if len(envs) == 1:
        p.frame_fixed(b)
    else:
        p.frame_variable(b, [1, 2])
    for _ in envs:
        b.put(0, 1).raw(IID_ZERO * 20)
    ext = [0, 0, 1]  # id 0, enable_ipdopd
    for ipd_dt, ipd, opd_dt, opd in envs:
        ext += [ipd_dt] + [int(c) for c in ipd] + [opd_dt] + [int(c) for c in opd]
    ext.append(fill)  # the reserved bit: an over-read of the last row reads it first
    size = (len(ext) + 7) // 8
    if size >= 15:
        b.put(15, 4).put(size - 15, 8)
    else:
        b.put(size, 4)
    b.bits.extend(ext)
    b.bits.extend([fill] * (8 * size - len(ext)))
    return b


def mono(n_env):
    """The left channel of the same frames without phases (IID and ICC 0: the mono signal)."""
    if n_env not in _MONO:
        b = p.ps_header(1, None)
        if n_env == 1:
            p.frame_fixed(b)
        else:
            p.frame_variable(b, [1, 2])
        for _ in range(n_env):
            b.put(0, 1).raw(IID_ZERO * 20)
        lr = p.stereo(p.decode([_FRAME.block(b)] * FRAMES, SETUP))
        _MONO[n_env] = {band: p.band_signal(lr[0], band, rate=SETUP.out_rate) for band in SINES}
    return _MONO[n_env]


def phases(envs, fill=0):
    """Per band (IPD reading, OPD reading) in degrees, (-180, 180]; None when a frame fails."""
    lr = p.stereo(p.decode([_FRAME.block(payload(envs, fill), fill)] * FRAMES, SETUP))
    if lr is None:
        return None
    ref = mono(len(envs))
    out = []
    for band in SINES:
        zl = p.band_signal(lr[0], band, rate=SETUP.out_rate)
        zr = p.band_signal(lr[1], band, rate=SETUP.out_rate)
        z0 = ref[band]
        keep = np.zeros(len(zl), bool)
        offset = np.arange(len(zl)) % p.FRAME
        keep[:] = (offset >= SEGMENT[0]) & (offset < SEGMENT[1]) if len(envs) > 1 else True
        keep[:p.FRAME] = False
        keep[-p.FRAME:] = False
        ipd = np.degrees(np.angle(np.mean(zl[keep] * np.conj(zr[keep]))))
        opd = np.degrees(np.angle(np.mean(zl[keep] * np.conj(z0[keep]))))
        out.append((float(ipd), float(opd)))
    return out


def index_of(deg):
    """The phase index of a reading that sits within 3 degrees of a multiple of 45."""
    k = int(np.round(deg / 45.0))
    return k % 8 if abs(deg - 45.0 * k) < 3.0 else None


def table_index(deg, table):
    """The index whose table reading is within 3 degrees, None if none."""
    d = [abs((deg - t + 180.0) % 360.0 - 180.0) for t in table]
    i = int(np.argmin(d))
    return i if d[i] < 3.0 else None


class PhaseBook:
    """One of the four books: `what` 'ipd' or 'opd', `time` the direction. The bootstraps fill
    in the frequency delta-0 and +1 codewords of both kinds, and for time books the reading
    tables and the time delta-0 and +1 codewords."""

    def __init__(self, what, time=False):
        self.what, self.time = what, time
        self.zero, self.plus, self.tzero, self.table = {}, {}, {}, {}

    def other(self):
        return "opd" if self.what == "ipd" else "ipd"

    def second(self, mine, other_delta, probe_time=True):
        """Two envelopes: the first all delta 0; the second has the probed kind's row `mine`
        (time coded) and the other kind frequency coded to `other_delta` (0 or 1)."""
        o = self.other()
        other_row = self.zero[o] * IPD_PARAMS if other_delta == 0 else self.plus[o] + self.zero[o] * (IPD_PARAMS - 1)
        rows = {self.what: (1 if probe_time else 0, mine), o: (0, other_row)}
        first = (0, self.zero["ipd"] * IPD_PARAMS, 0, self.zero["opd"] * IPD_PARAMS)
        return [first, rows["ipd"] + rows["opd"]]

    def read(self, envs, fill=0):
        """(index of the probed kind, index of the other kind): phase indexes, or for two
        envelopes indexes into the reading tables; None when off them or when the plain band
        moved."""
        ph = phases(envs, fill)
        if ph is None:
            return None
        plain = ph[SINES.index(PLAIN_BAND)]
        if abs(plain[0]) > 1.0 or abs(plain[1]) > 1.0:
            return None
        ipd, opd = ph[SINES.index(PHASE_BAND)]
        got = {"ipd": ipd, "opd": opd}
        if len(envs) == 1:
            a, b = index_of(got[self.what]), index_of(got[self.other()])
        else:
            a = table_index(got[self.what], self.table[self.what])
            b = table_index(got[self.other()], self.table[self.other()])
        return None if a is None or b is None else (a, b)

    def test(self, probe):
        """The probe's delta (0 .. 7), None when it is not a codeword."""
        w, o = self.what, self.other()
        if not self.time:
            def one(mine, other_delta):
                rows = {w: mine, o: self.zero[o] * IPD_PARAMS if other_delta == 0
                        else self.plus[o] + self.zero[o] * (IPD_PARAMS - 1)}
                return [(0, rows["ipd"], 0, rows["opd"])]
            row = probe + self.zero[w] * (IPD_PARAMS - 1)
            cases = [(one(row, 0), 0, (0, 0)), (one(row, 0), 1, (0, 0)),
                     (one(probe + self.zero[w] * (IPD_PARAMS - 2) + self.plus[w], 0), 0, (1, 0)),
                     (one(row, 1), 0, (0, 1))]
        else:
            mine = self.tzero[w] * (IPD_PARAMS - 1) + probe
            cases = [(self.second(mine, 0), 0, (0, 0)), (self.second(mine, 0), 1, (0, 0)),
                     (self.second(mine, 1), 0, (0, 1))]
        base = None
        for envs, fill, (dm, do) in cases:
            r = self.read(envs, fill)
            if r is None:
                return None
            if base is None:
                base = r[0]
            if r != ((base + dm) % 8, do):
                return None
        return base


def strings(max_len, avoid=()):
    for n in range(1, max_len + 1):
        for c in itertools.product("01", repeat=n):
            c = "".join(c)
            if not any(c.startswith(a) for a in avoid):
                yield c


def still(envs):
    """Every band reads phase 0 under both fills."""
    for fill in (0, 1):
        ph = phases(envs, fill)
        if ph is None or any(abs(x) > 0.5 for band in ph for x in band):
            return False
    return True


def freq_bootstrap(book):
    """The delta-0 codewords of both frequency books (the shortest pair whose repetitions over
    the rows leave every phase 0 under both fills), then the +1 of each (the shortest string whose
    k-fold repetition reads the index k, k = 1 .. 7)."""
    pairs = sorted(((a, b) for a in strings(3) for b in strings(3)), key=lambda ab: len(ab[0]) + len(ab[1]))
    zero = next((a, b) for a, b in pairs if still([(0, a * IPD_PARAMS, 0, b * IPD_PARAMS)]))
    book.zero = {"ipd": zero[0], "opd": zero[1]}
    for what in ("ipd", "opd"):
        other = "opd" if what == "ipd" else "ipd"
        for c in strings(6, (book.zero[what],)):
            for k in range(1, 8):
                rows = {what: c * k + book.zero[what] * (IPD_PARAMS - k), other: book.zero[other] * IPD_PARAMS}
                ph = phases([(0, rows["ipd"], 0, rows["opd"])])
                band = None if ph is None else ph[SINES.index(PHASE_BAND)]
                if band is None or index_of(band[0] if what == "ipd" else band[1]) != k:
                    break
            else:
                book.plus[what] = c
                break
        else:
            raise RuntimeError("no phase delta +1")


def measure_tables(book):
    """The reading tables of a second envelope's values 0 .. 7 (frequency coded after a first
    envelope of 0), per kind."""
    for what in ("ipd", "opd"):
        helper = PhaseBook(what)
        helper.zero, helper.plus = book.zero, book.plus
        table = []
        for v in range(8):
            envs = helper.second(book.plus[what] * v + book.zero[what] * (IPD_PARAMS - v), 0, probe_time=False)
            band = phases(envs)[SINES.index(PHASE_BAND)]
            table.append(band[0] if what == "ipd" else band[1])
        book.table[what] = table


def time_bootstrap(book):
    """The reading tables, then the time delta-0 codewords of both kinds."""
    measure_tables(book)
    for what in ("ipd", "opd"):
        helper = PhaseBook(what, time=True)
        helper.zero, helper.plus, helper.table = book.zero, book.plus, book.table
        book.tzero[what] = next(c for c in strings(4) if still(helper.second(c * IPD_PARAMS, 0)))


def measure(what, direction):
    """The book's codes (codeword -> delta 0 .. 7)."""
    book = PhaseBook(what, time=direction == "t")
    freq_bootstrap(book)
    if book.time:
        time_bootstrap(book)
    return walk(book.test, 16)


def book_from(what, direction, books):
    """A PhaseBook set up from measured books (names fIPD, fOPD, tIPD, tOPD): the frequency books'
    delta 0 and +1, the time books' delta 0, and the reading tables measured again."""
    def code(name, v):
        return next(c for c, x in books[name].items() if x == v)

    book = PhaseBook(what, time=direction == "t")
    book.zero = {"ipd": code("fIPD", 0), "opd": code("fOPD", 0)}
    book.plus = {"ipd": code("fIPD", 1), "opd": code("fOPD", 1)}
    if book.time:
        measure_tables(book)
        book.tzero = {"ipd": code("tIPD", 0), "opd": code("tOPD", 0)}
    return book


def check_book(name, codes):
    if sorted(codes.values()) != list(range(8)):
        raise RuntimeError("%s: values %r" % (name, sorted(codes.values())))
    if sum(2.0 ** -len(c) for c in codes) != 1.0:
        raise RuntimeError(name + ": not a complete prefix code")
