#!/usr/bin/python3
"""Decodes an ADTS stream with libfaad to 16-bit little-endian PCM at the stream's own rate:
implicit SBR upsampling off, so that LC streams at 24 kHz and below are not played through the
SBR filter bank at twice their rate (the faad command line has no such switch). Mono comes out as
two identical channels; libfaad drops the first frame. The ctypes binding is
tools/aac-tables/faadprobe.py.
    faad_decode.py IN.aac OUT.raw"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "aac-tables"))
import faadprobe  # noqa: E402


def main(src, dst):
    pcm = faadprobe.decode_adts_s16(open(src, "rb").read())
    if pcm is None:
        return 1
    open(dst, "wb").write(pcm)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
