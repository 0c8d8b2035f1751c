"""HE-AACv2 frames whose AAC-LC core carries chosen MDCT lines, with an SBR payload of silent
envelopes and a parametric-stereo payload, decoded by libfaad through ctypes; and a model of the
QMF banks that predicts the output of a signal placed in one QMF band.

- `random_cores` builds core elements whose low lines (codebook 1, values -1, 0, 1) change at
  random every frame: a noise-like signal in the lowest QMF bands. `core_signal` decodes the same
  elements without SBR: the 22.05 kHz time signal that the SBR decoder's analysis bank sees.
- `analysis` is the standard's 32-band complex analysis bank (window c(2n), kernel
  2 exp(i pi (k + 1/2)(2n - 1/2) / 64)); `synthesis` the 64-band one whose window
  derive_qmf_window.py measured. Together with the output offset LAG (measured by `find_lag`)
  they reproduce libfaad's output of the core's low bands to 1e-7 of its size, so the output
  difference of two decodes that differ in the PS parameters of one band is a known linear
  function of that band's QMF-domain signal.
- `ps_iid`/`ps_icc` build PS payloads whose rows are coded with the frequency-direction
  codebooks through two codewords only: "0" is the delta 0 (an all-zero row leaves left and
  right equal) and a run of ones followed by zeros is one nonzero delta, so "0" * b + word gives
  the bins b and up one value and the bins below the value 0 (a step at bin b).
"""
import numpy as np

import faadprobe as f
import psprobe as p
import sbrprobe as s
from crosscheck import parse_tables
from derive_qmf_window import read_cpp

QMF_WINDOW = "src/AACdecoder/OrvaneSBRQmfWindow.cpp"
AAC_TABLES = "src/AACdecoder/OrvaneAACTables.cpp"
FRAME = p.FRAME            # output samples per channel per frame
IID_STEP = "111111111"     # IID codeword (normal, frequency direction): index -7, left -25 dB
ICC_STEP = "11111111"      # ICC codeword (frequency direction): coherence 0, mixing angle pi/4


class Tables:
    def __init__(self, root):
        self.window = read_cpp(root + "/" + QMF_WINDOW)
        t = parse_tables(root + "/" + AAC_TABLES)
        self.sf0 = format(t["scaleFactorCodes"][60], "0%db" % t["scaleFactorLengths"][60])
        self.codes, self.lengths = t["spectrumCodes"], t["spectrumLengths"]
        self.offsets = t["kBandsLong24000"]  # 22.05 kHz uses the 24 kHz band table

    def cb1(self, v):
        i = 27 * (v[0] + 1) + 9 * (v[1] + 1) + 3 * (v[2] + 1) + (v[3] + 1)
        return format(self.codes[i], "0%db" % self.lengths[i])


def element_header(tables, gain, nsfb, codebook):
    """A single channel element up to its spectral data: long window, one section of `codebook`
    over the bands 0 .. nsfb - 1, every scale factor equal to the global gain."""
    b = f.Bits()
    b.put(0, 3).put(0, 4).put(gain, 8).put(0, 1).put(0, 2).put(0, 1).put(nsfb, 6).put(0, 1)
    b.put(codebook, 4)
    n = nsfb
    while n >= 31:
        b.put(31, 5)
        n -= 31
    b.put(n, 5)
    b.raw(tables.sf0 * nsfb)
    b.put(0, 3)  # no pulse, TNS or gain control
    return b


def core_element(tables, lines, nsfb, gain=160):
    """A single channel element, long window, codebook 1 in the bands 0 .. nsfb - 1 (scale
    factors all equal to the global gain)."""
    b = element_header(tables, gain, nsfb, 1)
    for i in range(0, tables.offsets[nsfb], 4):
        b.raw(tables.cb1(lines[i:i + 4]))
    return b


def random_cores(tables, frames, seed, nsfb):
    rng = np.random.default_rng(seed)
    return [core_element(tables, list(rng.integers(-1, 2, tables.offsets[nsfb])), nsfb) for _ in range(frames)]


def core_signal(cores):
    blocks = []
    for c in cores:
        b = f.Bits()
        b.bits = list(c.bits)
        b.put(7, 3)
        blocks.append(b.tobytes())
    out = f.decode_blocks(s.CORE_RATE_INDEX, blocks)
    return np.concatenate([a if a is not None and len(a) else np.zeros(2 * 1024) for a, _, _ in out])[0::2].astype(np.float64)


def sbr_payload(ps_bits):
    """Header (start band 14, linear), one channel, two silent envelopes, no sinusoids; the PS
    payload as extension id 2, sized to whole bytes."""
    b = f.Bits()
    b.put(1, 1).put(1, 1).put(5, 4).put(0, 4).put(0, 3).put(0, 2).put(1, 1).put(1, 1)
    b.put(0, 2).put(0, 1).put(0, 2)
    b.put(3, 2).put(3, 2).put(0, 1).put(1, 1)
    b.put(0, 1)
    b.put(0, 2).put(1, 2).put(1, 1)  # FIXFIX, two envelopes
    b.put(0, 1).put(0, 1).put(0, 1).put(0, 1).put(0, 2)
    for _ in range(2):
        b.put(0, 6).raw("0" * 7)
    b.put(0, 5).put(0, 5)
    b.put(0, 1)
    b.put(1, 1)
    n = (2 + len(ps_bits.bits) + 7) // 8
    if n < 15:
        b.put(n, 4)
    else:
        b.put(15, 4).put(n - 15, 8)
    b.put(2, 2)
    b.bits.extend(ps_bits.bits)
    b.bits.extend([0] * (8 * n - 2 - len(ps_bits.bits)))
    return b


def block(core, ps_bits):
    return s.block_with_sbr(sbr_payload(ps_bits), 1, core)


def ps_iid(iid_mode, row):
    b = p.ps_header(iid_mode=iid_mode)
    p.frame_fixed(b)
    b.put(0, 1).raw(row)
    return b


def ps_icc(icc_mode, row):
    b = p.ps_header(icc_mode=icc_mode)
    p.frame_fixed(b)
    b.put(0, 1).raw(row)
    return b


def decode(blocks):
    """Left and right output of the blocks on a fresh decoder (frames that fail are silent)."""
    out = p.decode(blocks)
    y = np.concatenate([o if o is not None else np.zeros(2 * FRAME) for o in out]).astype(np.float64)
    return y[0::2], y[1::2]


def analysis(window, x, bands=32):
    """X[l, k]: slot l reads the core samples 32 l .. 32 l + 31 as its newest."""
    slots = len(x) // 32
    xp = np.concatenate([np.zeros(320), x])
    n = np.arange(320)
    kernel = 2 * np.exp(1j * np.pi * (np.arange(bands)[:, None] + 0.5) * (2 * np.arange(64)[None, :] - 0.5) / 64)
    X = np.zeros((slots, bands), complex)
    for l in range(slots):
        u = (xp[320 + 32 * l + 31 - n] * window[2 * n]).reshape(5, 64).sum(axis=0)
        X[l] = kernel @ u
    return X


def band_kernel(window, k):
    t = np.arange(640)
    return np.exp(1j * np.pi * (k + 0.5) * (2 * (t % 128) - 255) / 128) / 64 * window


def synthesis(window, Y):
    """Output of the QMF rows Y[s, k] (k < 64): slot s's block starts at sample 64 s."""
    S, M = Y.shape
    K = np.stack([band_kernel(window, k) for k in range(M)])
    blocks = np.real(Y @ K)
    out = np.zeros(64 * S + 640)
    for sl in range(S):
        out[64 * sl:64 * sl + 640] += blocks[sl]
    return out


def synthesis_one_band(window, k, Z):
    """Output of the signal Z[s] in QMF band k alone (faster than `synthesis`)."""
    blocks = np.real(np.asarray(Z)[:, None] * band_kernel(window, k)[None, :])
    out = np.zeros(64 * len(Z) + 640)
    for sl in range(len(Z)):
        out[64 * sl:64 * sl + 640] += blocks[sl]
    return out


def find_lag(window, X, y, bands):
    """The output offset: y(t) = synthesis(X)(t + LAG)."""
    Y = np.zeros((X.shape[0], 64), complex)
    Y[:, :bands] = X[:, :bands]
    a, b = synthesis(window, Y), synthesis(window, 1j * Y)
    n = len(y)

    def xc(v):
        return np.fft.irfft(np.fft.rfft(y, 2 * n) * np.conj(np.fft.rfft(v[:n], 2 * n)))

    e = xc(a) ** 2 + xc(b) ** 2
    lag = int(np.argmax(e))
    return lag if lag < n else lag - 2 * n


def slot_matrix(window, k, slots, lo, hi, lag):
    """Columns: the output over [lo, hi) of a unit real and a unit imaginary value of each slot
    in band k; rows of slots that reach no output sample are dropped (returned mask)."""
    t = np.arange(640)
    K = band_kernel(window, k)
    cols = np.zeros((hi - lo, 2 * slots))
    for n in range(slots):
        pos = 64 * n + t + lag - lo
        ok = (pos >= 0) & (pos < hi - lo)
        cols[pos[ok], 2 * n] = np.real(K)[ok]
        cols[pos[ok], 2 * n + 1] = np.real(1j * K)[ok]
    used = np.abs(cols).sum(axis=0) > 0
    return cols[:, used], used


def cb11(tables, y, z):
    """Codebook 11 codeword of the pair, its sign bits and escape sequences."""
    a, b = min(abs(y), 16), min(abs(z), 16)
    i = 17 * a + b + SPECTRUM_START_11
    bits = format(tables.codes[i], "0%db" % tables.lengths[i])
    for v in (y, z):
        if v:
            bits += "1" if v < 0 else "0"
    for v in (y, z):
        if abs(v) >= 16:
            n = int(np.floor(np.log2(abs(v)))) - 4
            bits += "1" * n + "0" + format(abs(v) - (1 << (n + 4)), "0%db" % (n + 4))
    return bits


SPECTRUM_START_11 = 952  # codebook 11's first entry in the spectral code table


def tone_cores(tables, freq, frames, nsfb=34, gain=120, phase=0.3):
    """Core elements whose lines are the quantised MDCT of a steady sinusoid of `freq` (in QMF band
    units of the output, 0 .. 5), codebook 11 with 13-bit escapes: the decoded core is the
    sinusoid with quantisation noise about 80 dB below it."""
    n = 2048
    basis = f.lapped_basis(n)
    t = np.arange(1024 * (frames + 1))
    x = np.cos(np.pi * freq / 32 * t + phase)  # freq / 64 cycles per core sample
    lines = [basis @ x[1024 * i:1024 * i + n] for i in range(frames)]
    top = max(np.abs(v[:tables.offsets[nsfb]]).max() for v in lines)
    out = []
    for v in lines:
        q = np.sign(v) * np.round((np.abs(v) / top * 8191.0 ** (4 / 3)) ** 0.75)
        q = q.astype(int)[:tables.offsets[nsfb]]
        b = element_header(tables, gain, nsfb, 11)
        for i in range(0, len(q), 2):
            b.raw(cb11(tables, int(q[i]), int(q[i + 1])))
        out.append(b)
    return out
