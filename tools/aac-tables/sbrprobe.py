"""HE-AAC frames with crafted SBR payloads over a silent AAC-LC core, decoded by libfaad through
ctypes (explicit SBR signalling, 22.05 kHz core, 44.1 kHz output). With a silent core the high
band holds only what the SBR payload adds: sinusoids and noise at the levels its envelope and
noise-floor values give, so band energies of the output show the decoded values."""
import ctypes

import numpy as np

import faadprobe as f

CORE_RATE_INDEX = 7   # 22050 Hz core
OUT_RATE = 44100


def asc_explicit_sbr(channels):
    b = f.Bits()
    b.put(5, 5).put(CORE_RATE_INDEX, 4).put(channels, 4).put(4, 4)  # SBR, core rate, channels, 44.1 kHz
    b.put(2, 5).put(0, 3)  # AAC-LC core; GASpecificConfig: 1024 frames, no core coder, no extension
    return b.tobytes()


def silent_sce(b):
    b.put(0, 3).put(0, 4).put(0, 8)
    b.put(0, 1).put(0, 2).put(0, 1).put(0, 6).put(0, 1)
    b.put(0, 3)


def silent_cpe(b):
    b.put(1, 3).put(0, 4).put(0, 1)  # CPE without common window
    for _ in range(2):
        b.put(0, 8).put(0, 1).put(0, 2).put(0, 1).put(0, 6).put(0, 1).put(0, 3)


def block_with_sbr(payload_bits, channels=1, element=None):
    """A raw data block: the silent element (or the bits of `element`), a fill element carrying
    the SBR payload bits, END."""
    n = (len(payload_bits.bits) + 4 + 7) // 8  # the 4-bit extension type is part of the count
    b = f.Bits()
    if element is not None:
        b.bits.extend(element.bits)
    else:
        (silent_sce if channels == 1 else silent_cpe)(b)
    b.put(6, 3)
    if n < 15:
        b.put(n, 4)
    else:
        b.put(15, 4).put(n - 14, 8)
    b.put(13, 4)
    b.bits.extend(payload_bits.bits)
    b.bits.extend([0] * (n * 8 - 4 - len(payload_bits.bits)))
    b.put(7, 3)
    return b.tobytes()


class Decoder:
    def __init__(self, channels=1):
        self.h = f._faad.NeAACDecOpen()
        cfg = f._faad.NeAACDecGetCurrentConfiguration(self.h)
        cfg.contents.outputFormat = 4  # float
        f._faad.NeAACDecSetConfiguration(self.h, cfg)
        asc = asc_explicit_sbr(channels)
        rate, ch = ctypes.c_ulong(), ctypes.c_ubyte()
        if f._faad.NeAACDecInit2(self.h, asc, len(asc), ctypes.byref(rate), ctypes.byref(ch)) < 0:
            raise RuntimeError("init")
        self.rate, self.channels = rate.value, ch.value

    def decode(self, block):
        info = f.FrameInfo()
        p = f._faad.NeAACDecDecode(self.h, ctypes.byref(info), block, len(block))
        if info.error or not p:
            return None
        return np.ctypeslib.as_array(p, shape=(info.samples,)).copy()

    def close(self):
        f._faad.NeAACDecClose(self.h)


def decode(blocks, channels=1):
    d = Decoder(channels)
    out = [d.decode(b) for b in blocks]
    d.close()
    return out


def band_energies(samples, channels, channel=0):
    """Energy of one output channel in each of the 64 QMF bands (width OUT_RATE / 128)."""
    x = samples[channel::channels].astype(np.float64)
    power = np.abs(np.fft.rfft(x * np.hanning(len(x)))) ** 2
    freqs = np.fft.rfftfreq(len(x), 1.0 / OUT_RATE)
    band = np.minimum((freqs / (OUT_RATE / 128)).astype(int), 63)
    return np.bincount(band, weights=power, minlength=64)
