#!/usr/bin/python3
"""Makes the WAV/AIFF corpus of the decoder tests and the reference PCM of every file.

usage: make_pcm_corpus.py OUTDIR

Sources are seeded numpy noise written as raw PCM; sox and ffmpeg turn them into WAV (plain and
extensible), AIFF and AIFF-C files. AIFF-C types the tools do not write (twos, in16/in24/in32 and
the little-endian 61ni/42ni/23ni) are made from a sox "NONE" file by patching the type bytes (and
byte-swapping the samples for the little-endian ones). fl32 is written by ffmpeg and must be
refused. Each file's samples are read back by an independent reader (scipy.io.wavfile for WAV, the
small chunk parser below for AIFF), converted to 16 bits with the single-precision steps the
decoder uses, mono duplicated to both channels, and stored as OUT.ref (raw int16 stereo).
ffprobe gives the rate and the frame count (of the base file for the patched types, which it
cannot read). manifest.txt: one line per file:
  name expect(ok|refused) rate frames wavTag(or '-')
"""
import os
import struct
import subprocess
import sys

import numpy as np
import scipy.io.wavfile as wavfile

K24 = np.frombuffer(struct.pack('<I', 0x377FFE02), dtype=np.float32)[0]
K32 = np.frombuffer(struct.pack('<I', 0x377FFE00), dtype=np.float32)[0]


def to16(samples, kind):
    """kind: 's16', 's24' (int32 with the value in the top three bytes), 's32', 'f32'."""
    if kind == 's16':
        return samples.astype(np.int16)
    if kind == 'f32':
        f = samples.astype(np.float32)
        f = np.where(np.isnan(f), np.float32(0), f)
        v = (f * np.float32(32767.0)).astype(np.float32)
        v = np.clip(v, np.float32(-32767.0), np.float32(32767.0))
        return np.trunc(v).astype(np.int16)
    k = K24 if kind == 's24' else K32
    v = samples.astype(np.int32).astype(np.float32) * k
    return np.trunc(v.astype(np.float32)).astype(np.int16)


def stereo(x16):
    if x16.ndim == 1:
        x16 = x16[:, None]
    if x16.shape[1] == 1:
        x16 = np.repeat(x16, 2, axis=1)
    return np.ascontiguousarray(x16.astype('<i2'))


def read_wav_reference(path, kind):
    rate, data = wavfile.read(path)
    if kind == 's24' and data.dtype == np.int32 and np.any(data & 0xFF):
        # Older scipy returns 24-bit samples right-aligned.
        data = data << 8
    return rate, to16(data, kind)


def read_aiff_reference(path):
    """Independent AIFF/AIFF-C reader: chunk walk, COMM, SSND, big- or little-endian samples."""
    b = open(path, 'rb').read()
    assert b[:4] == b'FORM'
    form = b[8:12]
    pos = 12
    comm = ssnd = None
    while pos + 8 <= len(b):
        cid = b[pos:pos + 4]
        size = struct.unpack('>I', b[pos + 4:pos + 8])[0]
        body = pos + 8
        if cid == b'COMM':
            comm = b[body:body + size]
        elif cid == b'SSND':
            off = struct.unpack('>I', b[body:body + 4])[0]
            ssnd = b[body + 8 + off:body + size]
        pos = body + size + (size & 1)
    ch, frames, bits = struct.unpack('>HIH', comm[:8])
    ext = comm[8:18]
    expo = ((ext[0] & 0x7F) << 8 | ext[1]) - 16383
    mant = int.from_bytes(ext[2:10], 'big')
    rate = int(round(mant * 2.0 ** (expo - 63)))
    ctype = comm[18:22] if form == b'AIFC' else b'NONE'
    little = ctype in (b'sowt', b'61ni', b'42ni', b'23ni')
    width = bits // 8
    raw = np.frombuffer(ssnd[:frames * ch * width], dtype=np.uint8).reshape(-1, width)
    if little:
        raw = raw[:, ::-1]
    # raw is now big-endian bytes per sample
    if width == 2:
        v = (raw[:, 0].astype(np.int32) << 8 | raw[:, 1]).astype(np.uint16).view(np.int16)
        kind = 's16'
    elif width == 3:
        v = (raw[:, 0].astype(np.uint32) << 24 | raw[:, 1].astype(np.uint32) << 16 |
             raw[:, 2].astype(np.uint32) << 8).view(np.int32)
        kind = 's24'
    else:
        v = (raw[:, 0].astype(np.uint32) << 24 | raw[:, 1].astype(np.uint32) << 16 |
             raw[:, 2].astype(np.uint32) << 8 | raw[:, 3]).view(np.int32)
        kind = 's32'
    return rate, to16(v.reshape(-1, ch), kind)


def ffprobe(path):
    out = subprocess.run(['ffprobe', '-v', 'error', '-select_streams', 'a:0', '-show_entries',
                          'stream=sample_rate,duration_ts', '-of', 'default=nw=1', path],
                         capture_output=True, text=True, check=True).stdout
    vals = dict(line.split('=') for line in out.split())
    return int(vals['sample_rate']), int(vals['duration_ts'])


def run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def wav_tag(path):
    b = open(path, 'rb').read()
    pos = 12
    while pos + 8 <= len(b):
        size = struct.unpack('<I', b[pos + 4:pos + 8])[0]
        if b[pos:pos + 4] == b'fmt ':
            return struct.unpack('<H', b[pos + 8:pos + 10])[0]
        pos += 8 + size + (size & 1)
    return -1


def patch_aifc(src, dst, ctype, swap):
    b = bytearray(open(src, 'rb').read())
    pos = 12
    width = 2
    while pos + 8 <= len(b):
        cid = bytes(b[pos:pos + 4])
        size = struct.unpack('>I', b[pos + 4:pos + 8])[0]
        body = pos + 8
        if cid == b'COMM':
            width = struct.unpack('>H', b[body + 6:body + 8])[0] // 8
            b[body + 18:body + 22] = ctype
        elif cid == b'SSND' and swap:
            off = struct.unpack('>I', b[body:body + 4])[0]
            start = body + 8 + off
            n = (size - 8 - off) // width * width
            a = np.frombuffer(bytes(b[start:start + n]), dtype=np.uint8).reshape(-1, width)[:, ::-1]
            b[start:start + n] = a.tobytes()
        pos = body + size + (size & 1)
    open(dst, 'wb').write(bytes(b))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = np.random.default_rng(7)
    rates = [8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000]
    manifest = []
    index = [0]

    def source(rate, ch, float_src=False):
        frames = int(rng.integers(700, 3000)) + rate // 40
        path = os.path.join(out, 'src%d.raw' % index[0])
        index[0] += 1
        if float_src:
            x = rng.uniform(-1.0, 1.0, size=(frames, ch)).astype('<f4')
        else:
            x = rng.integers(-2 ** 31, 2 ** 31 - 1, size=(frames, ch), dtype=np.int64).astype('<i4')
        x.tofile(path)
        return path

    def add(name, expect, ref, probe_from=None):
        path = os.path.join(out, name)
        # ffprobe cannot read every patched AIFF-C type: those take the values of their base file.
        rate, frames = ffprobe(os.path.join(out, probe_from or name))
        tag = wav_tag(path) if name.endswith('.wav') else -1
        if ref is not None:
            r, x16 = ref(path)
            assert r == rate, (name, r, rate)
            stereo(x16).tofile(path + '.ref')
        manifest.append('%s %s %d %d %s' % (name, expect, rate, frames, tag if tag >= 0 else '-'))

    sox_enc = {'s16': ['-e', 'signed', '-b', '16'], 's24': ['-e', 'signed', '-b', '24'],
               's32': ['-e', 'signed', '-b', '32'], 'f32': ['-e', 'floating-point', '-b', '32']}
    ff_codec = {'s16': 'pcm_s16le', 's24': 'pcm_s24le', 's32': 'pcm_s32le', 'f32': 'pcm_f32le'}
    n = 0
    for kind in ['s16', 's24', 's32', 'f32']:
        for ch in [1, 2]:
            for writer in ['sox', 'ffmpeg']:
                rate = rates[n % len(rates)]
                n += 1
                src = source(rate, ch, kind == 'f32')
                raw_in = ['-t', 'raw', '-r', str(rate), '-c', str(ch)] + (
                    ['-e', 'floating-point', '-b', '32'] if kind == 'f32' else ['-e', 'signed', '-b', '32'])
                name = 'w_%s_%dch_%d_%s.wav' % (kind, ch, rate, writer)
                path = os.path.join(out, name)
                if writer == 'sox':
                    # wavpcm: the plain format tag (1 or 3), never extensible.
                    run(['sox', '-D'] + raw_in + [src, '-t', 'wavpcm'] + sox_enc[kind] + [path])
                else:
                    fmt = 'f32le' if kind == 'f32' else 's32le'
                    run(['ffmpeg', '-y', '-f', fmt, '-ar', str(rate), '-ac', str(ch), '-i', src,
                         '-c:a', ff_codec[kind], path])
                add(name, 'ok', lambda p, k=kind: read_wav_reference(p, k))
    # 16-bit extensible: ffmpeg writes the extensible header above 48 kHz.
    for ch in [1, 2]:
        src = source(96000, ch)
        name = 'w_s16_%dch_96000_ext.wav' % ch
        run(['ffmpeg', '-y', '-f', 's32le', '-ar', '96000', '-ac', str(ch), '-i', src, '-c:a', 'pcm_s16le',
             os.path.join(out, name)])
        add(name, 'ok', lambda p: read_wav_reference(p, 's16'))
    # Float beyond full scale and NaN: clamped, NaN to 0.
    loud = np.array([[0.5, -0.5], [1.5, -1.5], [1e30, -1e30], [np.nan, -np.nan], [np.inf, -np.inf],
                     [1.0, -1.0], [0.99999, -0.99999]] * 300, dtype='<f4')
    loud_src = os.path.join(out, 'loud.raw')
    loud.tofile(loud_src)
    run(['ffmpeg', '-y', '-f', 'f32le', '-ar', '44100', '-ac', '2', '-i', loud_src, '-c:a', 'pcm_f32le',
         os.path.join(out, 'w_f32_loud.wav')])
    add('w_f32_loud.wav', 'ok', lambda p: read_wav_reference(p, 'f32'))
    # 8-bit and 3 channels are refused (left to the platform decoder).
    src = source(22050, 1)
    run(['sox', '-t', 'raw', '-r', '22050', '-c', '1', '-e', 'signed', '-b', '32', src, '-b', '8', '-e', 'unsigned',
         os.path.join(out, 'w_u8.wav')])
    add('w_u8.wav', 'refused', None)
    src = source(44100, 3)
    run(['ffmpeg', '-y', '-f', 's32le', '-ar', '44100', '-ac', '3', '-i', src, '-c:a', 'pcm_s16le',
         os.path.join(out, 'w_3ch.wav')])
    add('w_3ch.wav', 'refused', None)

    # AIFF 16/24/32 and AIFF-C.
    for i, bits in enumerate([16, 24, 32]):
        for ch in [1, 2]:
            rate = rates[(i * 2 + ch + 3) % len(rates)]
            src = source(rate, ch)
            raw_in = ['-t', 'raw', '-r', str(rate), '-c', str(ch), '-e', 'signed', '-b', '32']
            name = 'a_%d_%dch_%d.aiff' % (bits, ch, rate)
            run(['sox', '-D'] + raw_in + [src, '-t', 'aiff', '-b', str(bits), os.path.join(out, name)])
            add(name, 'ok', read_aiff_reference)
            base = 'c_%d_%dch_%d_NONE.aifc' % (bits, ch, rate)
            run(['sox', '-D'] + raw_in + [src, '-t', 'aifc', '-b', str(bits), os.path.join(out, base)])
            add(base, 'ok', read_aiff_reference)
            patched = [(b'twos', False)] if bits == 16 else []
            patched += [({16: b'in16', 24: b'in24', 32: b'in32'}[bits], False),
                        ({16: b'61ni', 24: b'42ni', 32: b'23ni'}[bits], True)]
            for ctype, swap in patched:
                name = 'c_%d_%dch_%d_%s.aifc' % (bits, ch, rate, ctype.decode())
                patch_aifc(os.path.join(out, base), os.path.join(out, name), ctype, swap)
                add(name, 'ok', read_aiff_reference, base)
            # A type whose sample size does not match is refused.
            if bits == 16:
                name = 'c_16_%dch_%d_in24.aifc' % (ch, rate)
                patch_aifc(os.path.join(out, base), os.path.join(out, name), b'in24', False)
                add(name, 'refused', None, base)
    for ch in [1, 2]:
        src = source(44100, ch)
        name = 'c_16_%dch_sowt.aifc' % ch
        run(['ffmpeg', '-y', '-f', 's32le', '-ar', '44100', '-ac', str(ch), '-i', src, '-c:a', 'pcm_s16le', '-f', 'aiff',
             os.path.join(out, name)])
        add(name, 'ok', read_aiff_reference)
    src = source(48000, 2, True)
    run(['ffmpeg', '-y', '-f', 'f32le', '-ar', '48000', '-ac', '2', '-i', src, '-c:a', 'pcm_f32be', '-f', 'aiff',
         os.path.join(out, 'c_fl32.aifc')])
    add('c_fl32.aifc', 'refused', None)

    for f in os.listdir(out):
        if f.endswith('.raw'):
            os.remove(os.path.join(out, f))
    open(os.path.join(out, 'manifest.txt'), 'w').write('\n'.join(manifest) + '\n')


if __name__ == '__main__':
    main()
