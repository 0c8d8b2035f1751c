"""Crafted AAC-LC raw data blocks decoded by libfaad through ctypes; the MDCT lines of a decoded
block are recovered by projecting the output onto the sine-window lapped basis."""
import ctypes
import numpy as np

_faad = ctypes.CDLL("libfaad.so.2")


class FrameInfo(ctypes.Structure):
    _fields_ = [("bytesconsumed", ctypes.c_ulong), ("samples", ctypes.c_ulong), ("channels", ctypes.c_ubyte),
                ("error", ctypes.c_ubyte), ("samplerate", ctypes.c_ulong), ("sbr", ctypes.c_ubyte),
                ("object_type", ctypes.c_ubyte), ("header_type", ctypes.c_ubyte), ("nfront", ctypes.c_ubyte),
                ("nside", ctypes.c_ubyte), ("nback", ctypes.c_ubyte), ("nlfe", ctypes.c_ubyte),
                ("channel_position", ctypes.c_ubyte * 64), ("ps", ctypes.c_ubyte)]


class Config(ctypes.Structure):
    _fields_ = [("defObjectType", ctypes.c_ubyte), ("defSampleRate", ctypes.c_ulong), ("outputFormat", ctypes.c_ubyte),
                ("downMatrix", ctypes.c_ubyte), ("useOldADTSFormat", ctypes.c_ubyte),
                ("dontUpSampleImplicitSBR", ctypes.c_ubyte)]


_faad.NeAACDecOpen.restype = ctypes.c_void_p
_faad.NeAACDecGetCurrentConfiguration.restype = ctypes.POINTER(Config)
_faad.NeAACDecGetCurrentConfiguration.argtypes = [ctypes.c_void_p]
_faad.NeAACDecSetConfiguration.argtypes = [ctypes.c_void_p, ctypes.POINTER(Config)]
_faad.NeAACDecInit2.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                ctypes.POINTER(ctypes.c_ubyte)]
_faad.NeAACDecInit2.restype = ctypes.c_byte
_faad.NeAACDecDecode.argtypes = [ctypes.c_void_p, ctypes.POINTER(FrameInfo), ctypes.c_char_p, ctypes.c_ulong]
_faad.NeAACDecDecode.restype = ctypes.POINTER(ctypes.c_float)
_faad.NeAACDecClose.argtypes = [ctypes.c_void_p]


class Bits:
    """MSB-first bit string builder."""

    def __init__(self):
        self.bits = []

    def put(self, value, n):
        for i in range(n - 1, -1, -1):
            self.bits.append((value >> i) & 1)
        return self

    def raw(self, s):
        self.bits.extend(int(c) for c in s)
        return self

    def tobytes(self, minimum=0):
        b = self.bits + [0] * ((-len(self.bits)) % 8)
        out = bytes(int("".join(map(str, b[i:i + 8])), 2) for i in range(0, len(b), 8))
        return out + bytes(max(0, minimum - len(out)))


def silent_block():
    b = Bits()
    b.put(0, 3).put(0, 4).put(0, 8)  # SCE, tag, global gain
    b.put(0, 1).put(0, 2).put(0, 1).put(0, 6).put(0, 1)  # ics_info: long window, max_sfb 0
    b.put(0, 3)  # pulse, tns, gain control
    b.put(7, 3)  # END
    return b.tobytes()


class Decoder:
    def __init__(self, rate_index, channels=1):
        self.h = _faad.NeAACDecOpen()
        cfg = _faad.NeAACDecGetCurrentConfiguration(self.h)
        cfg.contents.outputFormat = 4  # float
        cfg.contents.dontUpSampleImplicitSBR = 1
        _faad.NeAACDecSetConfiguration(self.h, cfg)
        asc = bytes([(2 << 3) | (rate_index >> 1), ((rate_index & 1) << 7) | (channels << 3)])
        rate, ch = ctypes.c_ulong(), ctypes.c_ubyte()
        if _faad.NeAACDecInit2(self.h, asc, 2, ctypes.byref(rate), ctypes.byref(ch)) < 0:
            raise RuntimeError("init")
        self.channels = channels

    def close(self):
        _faad.NeAACDecClose(self.h)

    def decode(self, block):
        info = FrameInfo()
        p = _faad.NeAACDecDecode(self.h, ctypes.byref(info), block, len(block))
        if info.error or not p:
            return None, info
        n = info.samples
        return np.ctypeslib.as_array(p, shape=(n,)).copy(), info


def decode_blocks(rate_index, blocks, channels=1):
    """Decodes the blocks in order on a fresh decoder; a list of (samples or None, error, bytesconsumed)."""
    d = Decoder(rate_index, channels)
    out = []
    for blk in blocks:
        s, info = d.decode(blk)
        out.append((s, info.error, info.bytesconsumed))
    d.close()
    return out


def lapped_basis(n=2048):
    """Rows: the sine-windowed lapped basis of one long block, line k in row k."""
    t = np.arange(n) + 0.5
    w = np.sin(np.pi * t / n)
    k = np.arange(n // 2)[:, None] + 0.5
    return w[None, :] * np.cos(2 * np.pi / n * (t[None, :] + n / 4) * k)


_BASIS = None


def lines_of(blocks_out, first=1):
    """MDCT lines of the block decoded at index `first` (its output spans calls first and first + 1)."""
    global _BASIS
    if _BASIS is None:
        _BASIS = lapped_basis()
    y = np.concatenate([blocks_out[first][0][0::2], blocks_out[first + 1][0][0::2]]).astype(np.float64)
    return _BASIS @ y


_faad.NeAACDecInit.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                               ctypes.POINTER(ctypes.c_ubyte)]
_faad.NeAACDecInit.restype = ctypes.c_long


def decode_adts_s16(data):
    """A whole ADTS stream to 16-bit little-endian PCM at its own rate (implicit SBR upsampling
    off); mono comes out as two identical channels and the first frame is dropped, as libfaad
    does. None when the stream does not open."""
    h = _faad.NeAACDecOpen()
    cfg = _faad.NeAACDecGetCurrentConfiguration(h)
    cfg.contents.outputFormat = 1  # 16-bit
    cfg.contents.dontUpSampleImplicitSBR = 1
    _faad.NeAACDecSetConfiguration(h, cfg)
    rate, channels = ctypes.c_ulong(), ctypes.c_ubyte()
    pos = _faad.NeAACDecInit(h, data, len(data), ctypes.byref(rate), ctypes.byref(channels))
    if pos < 0:
        _faad.NeAACDecClose(h)
        return None
    out = bytearray()
    while pos < len(data):
        info = FrameInfo()
        rest = data[pos:]
        p = _faad.NeAACDecDecode(h, ctypes.byref(info), rest, len(rest))
        if info.bytesconsumed == 0:
            break
        pos += info.bytesconsumed
        if info.error == 0 and info.samples and p:
            out += ctypes.string_at(p, info.samples * 2)
    _faad.NeAACDecClose(h)
    return bytes(out)
