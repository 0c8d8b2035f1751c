#!/usr/bin/python3
"""Band energies of two 16-bit decodes of one stream, compared.

band_energy.py OURS.raw OURS_CHANNELS REF.raw REF_CHANNELS REF_OFFSET_FRAMES RATE [TOP [summed]]
Both are cut to their common length (at least the whole stream minus the first and last
frame), split into 16 bands of equal width on a Bark-like (log) scale from 100 Hz to TOP x the
rate (default 0.45: 0.9 x Nyquist), and each band's energy over the whole signal (several seconds) is compared. Prints the
largest difference in dB among bands holding at least 1e-6 of the total energy, per channel.
"""
import sys
import numpy as np

ours_path, ours_ch, ref_path, ref_ch, ref_offset, rate = sys.argv[1:7]
top = float(sys.argv[7]) if len(sys.argv) > 7 else 0.45
summed = len(sys.argv) > 8 and sys.argv[8] == "summed"
ours = np.fromfile(ours_path, dtype='<i2').reshape(-1, int(ours_ch)).astype(np.float64)
ref = np.fromfile(ref_path, dtype='<i2').reshape(-1, int(ref_ch)).astype(np.float64)
ours = ours[int(ref_offset):]
n = min(len(ours), len(ref)) - 2048
ours, ref = ours[1024:n], ref[1024:n]
rate = float(rate)
edges = np.geomspace(100.0, top * rate, 17)
worst = 0.0
f = np.fft.rfftfreq(n - 1024, 1.0 / rate)
spectra = [(np.abs(np.fft.rfft(ours[:, ch])) ** 2, np.abs(np.fft.rfft(ref[:, ch])) ** 2) for ch in range(int(ref_ch))]
if summed:
    spectra = [(sum(a for a, _ in spectra), sum(b for _, b in spectra))]
for a, b in spectra:
    total = b.sum()
    for lo, hi in zip(edges[:-1], edges[1:]):
        sel = (f >= lo) & (f < hi)
        ea, eb = a[sel].sum(), b[sel].sum()
        if eb < 1e-6 * total:
            continue
        worst = max(worst, abs(10 * np.log10(ea / eb)))
print(f"{worst:.4f}")
