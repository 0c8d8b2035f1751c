"""HE-AACv2 frames with crafted parametric-stereo payloads, decoded by libfaad through ctypes.

The core is silent (signalled as object type 29; by default a 22.05 kHz core and 44.1 kHz output,
SETUP_96 gives 48/96 kHz with SBR from QMF band 5, low enough for the bins that carry phases) and
the SBR payload has a linear one-QMF-band-per-band layout (bands 11 to 54 by default), one envelope over
the whole frame, no noise and a sinusoid in every chosen QMF band. Its extended data carries the
PS payload (extension id 2) built by the caller. libfaad mixes each band's sinusoid into left and
right by the IID and ICC of the band's parameter bin, so
- the left/right level ratio of a band shows the IID (a pure pan when the ICC index is 0), and
- 2 <L, R> / (|L|^2 + |R|^2) of a band shows the coherence (exact for a sinusoid whose
  decorrelated copy is an all-pass or delayed one of equal level, at an IID of 0).

Usage from a measuring script:
    frame = psprobe.Frame(sines=(12, 16, 20, 28, 44))
    ps = psprobe.ps_header(iid_mode=0, icc_mode=None)  # f.Bits; then the frame and the rows:
    psprobe.frame_fixed(ps).put(0, 1).raw("0" * 10)   # iid_dt 0, ten IID deltas 0
    out = psprobe.decode([frame.block(ps)] * 12)      # list of stereo float arrays or None
    psprobe.band_stats(psprobe.stereo(out), band)     # (left dB, right dB, coherence, ...)

Measured with it: a parameter change at slot 0 of a frame reaches the output between samples
about 130 and 580 of that frame (QMF synthesis and the band filter here); QMF bands 11-13 follow parameter bin 15 of the 20-bin layout, 14-17 bin 16,
18-22 bin 17, 23-34 bin 18 and 35 on bin 19.
"""
import numpy as np

import faadprobe as f
import sbrprobe as s

class Setup:
    """Rates and SBR range of the frames: the core and output rate indexes, the output rate, and
    bs_start_freq / bs_stop_freq with the k0 and k2 they give (linear, no alter scale, xover 0)."""

    def __init__(self, core_index, out_index, out_rate, start, stop, k0, k2):
        self.core_index, self.out_index, self.out_rate = core_index, out_index, out_rate
        self.start, self.stop, self.k0, self.k2 = start, stop, k0, k2


# 22.05 kHz core, 44.1 kHz output, QMF bands 11 .. 54.
SETUP_44 = Setup(s.CORE_RATE_INDEX, 4, s.OUT_RATE, 2, 11, 11, 55)
# 48 kHz core, 96 kHz output, QMF bands 5 .. 14: the lowest SBR band reachable, 5, lies in a
# parameter bin that carries phases.
SETUP_96 = Setup(3, 0, 96000, 0, 15, 5, 15)
K0, K2 = SETUP_44.k0, SETUP_44.k2
OUT_RATE = SETUP_44.out_rate
FRAME = 2048           # output samples per channel per frame
ENV_ZERO = "00"        # delta 0 of the SBR 1.5 dB envelope codebook, frequency direction (a
                       # FIXFIX frame of one envelope always has the 1.5 dB resolution)
FRAMES = 12            # frames decoded per measurement
SETTLE = 4             # first frames dropped (decoder start-up and filter histories)


def sbr_header(b, setup=SETUP_44):
    b.put(1, 1).put(1, 1).put(setup.start, 4).put(setup.stop, 4).put(0, 3).put(0, 2).put(1, 1).put(1, 1)
    b.put(0, 2).put(0, 1).put(0, 2)  # linear, no alter scale, one noise band
    b.put(3, 2).put(3, 2).put(0, 1).put(1, 1)  # limiter bands 3, no gain limit, no interpolation, smoothing


class Frame:
    """The SBR part of every frame: `sines` are the QMF bands (K0 .. K2 - 1) that carry a sinusoid,
    `level` the 1.5 dB envelope value of every band."""

    def __init__(self, sines, level=64, setup=SETUP_44):
        self.sines, self.level, self.setup = tuple(sines), level, setup

    def sbr_bits(self, ps_bits, spare_fill=0):
        """The SBR payload with `ps_bits` (f.Bits) as extension id 2. libfaad does not fail a PS
        payload that reads past its extension, so the extension has two bytes more than the
        payload needs, all `spare_fill` (0 or 1): a parser that reads past the end of the PS
        payload sees different bits under the two fills. The SBR extension loop reads the spare
        bytes as extensions of id 0 or 3, which it skips."""
        b = f.Bits()
        sbr_header(b, self.setup)
        b.put(0, 1)  # no bs_data_extra
        b.put(0, 2).put(0, 2).put(0, 1)  # FIXFIX, one envelope, low frequency resolution
        b.put(0, 1).put(0, 1)  # envelope and noise in frequency direction
        b.put(0, 2)  # inverse filtering off
        k0, k2 = self.setup.k0, self.setup.k2
        n_low = (k2 - k0) - (k2 - k0) // 2
        b.put(self.level, 7).raw(ENV_ZERO * (n_low - 1))
        b.put(30, 5)  # one noise band, floor 30: no noise
        b.put(1, 1)
        for band in range(k0, k2):
            b.put(1 if band in self.sines else 0, 1)
        used = 2 + len(ps_bits.bits)
        size = (used + 7) // 8 + 2
        b.put(1, 1)
        if size < 15:
            b.put(size, 4)
        else:
            b.put(15, 4).put(size - 15, 8)
        b.put(2, 2)
        b.bits.extend(ps_bits.bits)
        b.bits.extend([spare_fill] * (8 * size - used))
        return b

    def block(self, ps_bits, spare_fill=0):
        return s.block_with_sbr(self.sbr_bits(ps_bits, spare_fill), 1)


def ps_header(iid_mode=None, icc_mode=None, ext=False):
    """enable_ps_header and the header fields; None disables IID or ICC."""
    b = f.Bits()
    b.put(1, 1)
    b.put(0 if iid_mode is None else 1, 1)
    if iid_mode is not None:
        b.put(iid_mode, 3)
    b.put(0 if icc_mode is None else 1, 1)
    if icc_mode is not None:
        b.put(icc_mode, 3)
    b.put(1 if ext else 0, 1)
    return b


def frame_fixed(b, num_env_idx=1):
    """frame_class 0 (fixed borders); num_env_idx 1 is one envelope over the frame."""
    b.put(0, 1).put(num_env_idx, 2)
    return b


def frame_variable(b, borders):
    """frame_class 1 with the given borders (1 .. 32) of 1 to 4 envelopes (num_env_idx = count - 1)."""
    b.put(1, 1).put(len(borders) - 1, 2)
    for t in borders:
        b.put(t - 1, 5)
    return b


def asc_ps(setup=SETUP_44):
    """Explicit HE-AACv2 signalling (object type 29): libfaad runs its PS decoder on a mono core
    only when the stream says so (implicit detection works too; explicit type 5 turns PS off)."""
    b = f.Bits()
    b.put(29, 5).put(setup.core_index, 4).put(1, 4).put(setup.out_index, 4)  # PS, core rate, mono, output rate
    b.put(2, 5).put(0, 3)  # AAC-LC core; GASpecificConfig: 1024 frames, no core coder, no extension
    return b.tobytes()


class Decoder:
    def __init__(self, setup=SETUP_44):
        self.h = f._faad.NeAACDecOpen()
        cfg = f._faad.NeAACDecGetCurrentConfiguration(self.h)
        cfg.contents.outputFormat = 4  # float
        f._faad.NeAACDecSetConfiguration(self.h, cfg)
        asc = asc_ps(setup)
        rate, ch = f.ctypes.c_ulong(), f.ctypes.c_ubyte()
        if f._faad.NeAACDecInit2(self.h, asc, len(asc), f.ctypes.byref(rate), f.ctypes.byref(ch)) < 0:
            raise RuntimeError("init")

    def decode_with_info(self, block):
        info = f.FrameInfo()
        p = f._faad.NeAACDecDecode(self.h, f.ctypes.byref(info), block, len(block))
        if info.error or not p:
            return None, info
        return np.ctypeslib.as_array(p, shape=(info.samples,)).copy(), info

    def close(self):
        f._faad.NeAACDecClose(self.h)


def decode(blocks, setup=SETUP_44):
    """Decodes the blocks on a fresh decoder; a list of stereo interleaved arrays, None for a frame
    that failed or that libfaad did not decode as parametric stereo (after the first)."""
    d = Decoder(setup)
    out = []
    for i, blk in enumerate(blocks):
        x, info = d.decode_with_info(blk)
        if x is None or (i > 0 and (not info.ps or info.channels != 2 or len(x) != 2 * FRAME)):
            x = None
        out.append(x)
    d.close()
    return out


def stereo(out, first=SETTLE):
    """Left and right of the frames from `first` on, as float64 arrays; None if any failed."""
    if any(o is None for o in out[first:]):
        return None
    x = np.concatenate(out[first:]).astype(np.float64)
    return x[0::2], x[1::2]


def band_signal(x, band, width=None, rate=OUT_RATE):
    """Complex baseband of the QMF band's centre, low-passed to +-width/2 Hz (a band's width by
    default) by a windowed-sinc filter long enough to keep the neighbouring sinusoids out."""
    fm = (band + 0.5) * rate / 128
    n = np.arange(len(x))
    z = x * np.exp(-2j * np.pi * fm * n / rate)
    taps = 511
    cutoff = (width or rate / 256) / rate
    t = np.arange(taps) - taps // 2
    h = np.sinc(2 * cutoff * t) * np.blackman(taps)
    h /= h.sum()
    return np.convolve(z, h, mode="same")


def band_stats(lr, band, segment=None, rate=OUT_RATE):
    """(left level dB, right level dB, 2<L,R>/(|L|^2+|R|^2), mean power (|L|^2+|R|^2)/2, <L,R>) of
    the QMF band over the whole pair, or over the output samples `segment` = (lo, hi) of every
    frame (one frame at each end left out for the filter's edges); None when the band is silent."""
    left, right = lr
    zl, zr = band_signal(left, band, rate=rate), band_signal(right, band, rate=rate)
    if segment is None:
        keep = slice(FRAME, -FRAME)
    else:
        offset = np.arange(len(zl)) % FRAME
        keep = (offset >= segment[0]) & (offset < segment[1])
        keep[:FRAME] = False
        keep[-FRAME:] = False
    zl, zr = zl[keep], zr[keep]
    el, er = np.mean(np.abs(zl) ** 2), np.mean(np.abs(zr) ** 2)
    cross = np.mean((zl * np.conj(zr)).real)
    if el + er < 1e-12:
        return None
    return (10 * np.log10(el + 1e-300), 10 * np.log10(er + 1e-300), 2 * cross / (el + er),
            (el + er) / 2, cross)
