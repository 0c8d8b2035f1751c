"""The same crafted raw data blocks as faadprobe, wrapped in ADTS and decoded by the ffmpeg
command line (libavcodec's AAC decoder): a second reference for the measured tables."""
import subprocess

import numpy as np

import faadprobe


def adts(block, rate_index, channels=1):
    n = len(block) + 7
    h = [0xFF, 0xF1, (1 << 6) | (rate_index << 2) | (channels >> 2), ((channels & 3) << 6) | (n >> 11),
         (n >> 3) & 0xFF, ((n & 7) << 5) | 0x1F, 0xFC]
    return bytes(h) + block


def decode_probes(rate_index, probes):
    """Decodes each block between silent blocks in one ffmpeg run; the 2048 output samples each
    block's window covers, or None when ffmpeg did not return the expected sample count."""
    silent = faadprobe.silent_block()
    stream = [silent]
    for p in probes:
        stream += [p, silent, silent]
    data = b"".join(adts(b, rate_index) for b in stream)
    out = subprocess.run(["ffmpeg", "-v", "error", "-f", "aac", "-i", "-", "-f", "f32le", "-ac", "1", "-"],
                         input=data, capture_output=True, check=True).stdout
    y = np.frombuffer(out, np.float32).astype(np.float64)
    if len(y) != 1024 * len(stream):
        return None
    return [y[1024 * (1 + 3 * i):1024 * (3 + 3 * i)] for i in range(len(probes))]
