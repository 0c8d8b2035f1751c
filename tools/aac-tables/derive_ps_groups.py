#!/usr/bin/python3
"""Measures the parameter groups of parametric stereo from a reference decoder's behaviour on
crafted HE-AACv2 frames (psprobe.py) and writes them as C++ source:
    /usr/bin/python3 tools/aac-tables/derive_ps_groups.py src/AACdecoder/OrvanePSGroupTables.cpp
    /usr/bin/python3 tools/aac-tables/derive_ps_groups.py --check src/AACdecoder/OrvanePSGroupTables.cpp
    /usr/bin/python3 tools/aac-tables/derive_ps_groups.py --hybrid   (bins across QMF bands 0 .. 4)

Every frame carries one IID row (20 bins in IID mode 1, the 20-band configuration; 34 bins in
IID mode 2, the 34-band one), the ICC off (index 0: a pure pan). Bin j gets the index +7 when bit
`bit` of j is set, else -7; a band's left/right level difference shows +-25 dB, and its sign over
the frames bit = 0 .. 5 spells the number of the bin that governs the band. A reading that is not
the full +-25 dB of those indexes (a band straddling two bins) fails the measurement.

QMF bands reached by SBR sinusoids (a third of the bands per decode, so the band filter of the
readings sees no neighbouring sinusoid):
- 48 kHz core, 96 kHz output, SBR over bands 5 .. 14 (psprobe.SETUP_96),
- 22.05 kHz core, 44.1 kHz output, bands 11 .. 54 (psprobe.SETUP_44; bands 15 .. 27 read here),
- the same rates with bs_start_freq 14, bs_stop_freq 15: bands 28 .. 63.
Bands below the SBR range (3 and 4, QMF groups of the 20-band configuration; the 34-band one
hybridises bands 0 .. 4) take core tones: the 48 kHz core of SETUP_96 carries single MDCT lines
(escape codebook, the codes of OrvaneAACTables.cpp) in the middle of the band, every line of
it reading the same bin; a band's lines are read at their frequency in the output's spectrum.

The group borders are where the bin changes from one band to the next. Each bin turned out to own
a single QMF group in both configurations (12 groups over bins 8 .. 19, 18 over bins 16 .. 33), so
the group counts leave no border to place by other means; the tool fails if that ever changes.

The hybrid groups, one hybrid sub-subband row each: a core tone sweep over every line of QMF
bands 0 .. 4 (the same binary codes) gives the bin of each frequency; a row whose frequency
(hybridCentre20, or the modulation of the 34-band filters in OrvanePSHybridTables.cpp) lies
inside its QMF band takes the bin read near that frequency (two thirds of the lines within a
quarter of the row's width agreeing). Those rows read:
  20 bins: band 0 rows 0 .. 3 (0.125 .. 0.875) bins 0 .. 3, band 1 rows 9 (1.25) and 8 (1.75)
           bins 4 and 5, band 2 rows 10 (2.25) and 11 (2.75) bins 6 and 7;
  34 bins: band 0 rows 0 .. 5 bins 0 .. 5, band 1 rows 16 .. 19 (1.125 .. 1.875) bins 6 .. 9,
           bands 2 .. 4 two rows each, bins 10 .. 15.
A row outside its band carries no tone of its own that levels could single out (a tone reaches it
only through the transition of the QMF band's response, together with an in-band row). The rows
below 0 Hz (band 0's: the image of the positive frequencies, whose phases must turn the other way)
take the bin of the in-band row whose modulation is their conjugate, flagged mapNegate; in the
20-band configuration these are the only ones. The 34-band rows outside their band above 0 Hz
take the bins in FITTED34, fitted against the reference decoders' outputs (see there). With
these tables this decoder's output on core tones at every line of bands 0 .. 4 agrees with
libfaad's: 20 bands, levels within 0.28 dB under every binary code, phases within 0.15 degrees
under IPD index 2 on bins 1 .. 10 (bin 0 at index 0); 34 bands, levels as in FITTED34, phases
within 0.2 degrees. Shared HE-AACv2 files (20 bands): low band within 1.1 LSB RMS of ffmpeg and
faad.
"""
import re
import sys

import numpy as np

try:
    import faadprobe as f  # loads libfaad through ctypes
    import psprobe as p
except OSError as e:
    print("libfaad missing (%s): skipped" % e)
    sys.exit(77)

ROOT = __file__.rsplit("/tools/", 1)[0]
S96 = p.SETUP_96
S44 = p.SETUP_44
S_HIGH = p.Setup(p.s.CORE_RATE_INDEX, 4, 44100, 14, 15, 28, 64)
# (setup, first band, end band) of the SBR readings.
SBR_RANGES = ((S96, 5, 15), (S44, 15, 28), (S_HIGH, 28, 64))
FRAMES = 10
CONFIGS = {20: dict(groups=22, hybrid=10, first_qmf=3, iid_mode=1),
           34: dict(groups=50, hybrid=32, first_qmf=5, iid_mode=2)}
PAN_DB = 25.0             # |level difference| of the IID indexes +-7 (iidStepsNormal)
PAN_TOLERANCE = 0.5
# A core tone reaches the QMF bands next to its own through the overlap of their responses, and
# those carry their own bins' parameters: in the middle of a band the pan stays within 1.5 dB.
CORE_TOLERANCE = 1.5


def _source(rel):
    with open(ROOT + "/" + rel) as fh:
        return fh.read()


def book(name):
    """{delta: codeword} of a measured PS codebook (OrvanePSCodebooks.cpp)."""
    m = re.search(r"const uint8_t %sPairs\[\d+\]\[2\] = \{(.*?)\};" % name,
                  _source("src/AACdecoder/OrvanePSCodebooks.cpp"), re.S)
    pairs = [tuple(map(int, x)) for x in re.findall(r"\{(\d+), (\d+)\}", m.group(1))]
    codes = {}

    def rec(node, prefix):
        for bit in (0, 1):
            v = pairs[node][bit]
            if v >= 128:
                codes[v - 225] = prefix + str(bit)
            else:
                rec(v, prefix + str(bit))
    rec(0, "")
    return codes


def _aac_array(name):
    m = re.search(r"%s\[\d+\] = \{(.*?)\};" % name, _source("src/AACdecoder/OrvaneAACTables.cpp"), re.S)
    return [int(x, 0) for x in re.findall(r"0x[0-9a-f]+|\d+", m.group(1))]


FIID = book("fIID")


def iid_row(vals):
    prev, bits = 0, ""
    for v in vals:
        bits += FIID[v - prev]
        prev = v
    return bits


def payload(bins, vals):
    b = p.ps_header(iid_mode=CONFIGS[bins]["iid_mode"])
    p.frame_fixed(b)
    b.put(0, 1).raw(iid_row(vals))
    return b


def code_rows(bins):
    """The IID rows of the binary code: row `bit` puts +7 on the bins with that bit set."""
    return [[7 if (j >> bit) & 1 else -7 for j in range(bins)] for bit in range((bins - 1).bit_length())]


def decode_bins(bins, diffs_of, tolerance=PAN_TOLERANCE):
    """{key: bin} from diffs_of(row) -> {key: level difference dB} over the code rows."""
    found = {}
    for bit, row in enumerate(code_rows(bins)):
        for key, d in diffs_of(row).items():
            if abs(abs(d) - PAN_DB) > tolerance:
                raise RuntimeError("%s: level difference %.2f dB, not a single bin's pan" % (key, d))
            found[key] = found.get(key, 0) | ((1 << bit) if d > 0 else 0)
    return found


def sbr_band_bins(bins, bands=None):
    """{QMF band: bin} for the bands reached by SBR sinusoids (all of 5 .. 63 by default)."""
    result = {}
    for setup, lo, hi in SBR_RANGES:
        wanted = [b for b in range(lo, hi) if bands is None or b in bands]
        for phase in range(3):
            sel = wanted[phase::3]
            if not sel:
                continue
            frame = p.Frame(sel, setup=setup)

            def diffs(row, frame=frame, sel=sel, setup=setup):
                lr = p.stereo(p.decode([frame.block(payload(bins, row))] * FRAMES, setup))
                if lr is None:
                    raise RuntimeError("frames did not decode as parametric stereo")
                out = {}
                for band in sel:
                    st = p.band_stats(lr, band, rate=setup.out_rate)
                    out[band] = st[0] - st[1]
                return out
            result.update(decode_bins(bins, diffs))
    return result


# Core tones: single MDCT lines of a 48 kHz core (SETUP_96: QMF band k holds lines 32k .. 32k + 31).
SF_CODES, SF_LENS = _aac_array("scaleFactorCodes"), _aac_array("scaleFactorLengths")
SP_CODES, SP_LENS, SP_START = (_aac_array("spectrumCodes"), _aac_array("spectrumLengths"),
                               _aac_array("spectrumCodebookStart"))
OFFSETS48 = _aac_array("kBandsLong48000")
LINE_HZ = 24000 / 1024
_CORE_FRAME = p.Frame((), level=0, setup=S96)   # no sinusoids, the lowest envelope: SBR adds nothing


def _code(codes, lens, i):
    return format(codes[i], "0%db" % lens[i])


def core_block(lines, ps_bits, amp=12, gain=100):
    """A raw data block: an SCE of the 48 kHz core whose spectrum holds `amp` at each of `lines`
    (at most one per pair; escape codebook, scale factors at the global gain), then the fill
    element with the SBR payload carrying `ps_bits`, END."""
    top = max(lines)
    nsfb = next(i for i in range(len(OFFSETS48)) if OFFSETS48[i + 1] > top) + 1
    b = f.Bits()
    b.put(0, 3).put(0, 4).put(gain, 8).put(0, 1).put(0, 2).put(0, 1).put(nsfb, 6).put(0, 1)
    b.put(11, 4).put(nsfb, 5)  # one section of the escape codebook
    for _ in range(nsfb):
        b.raw(_code(SF_CODES, SF_LENS, 60))  # scale-factor delta 0
    b.put(0, 1).put(0, 1).put(0, 1)  # no pulse, TNS or gain control
    lit = set(lines)
    for k in range(0, OFFSETS48[nsfb], 2):
        x, y = (amp if k in lit else 0), (amp if k + 1 in lit else 0)
        b.raw(_code(SP_CODES, SP_LENS, SP_START[10] + 17 * x + y))
        for v in (x, y):
            if v:
                b.put(0, 1)
    return p.s.block_with_sbr(_CORE_FRAME.sbr_bits(ps_bits), element=b)


def line_diffs(lines, ps_bits):
    """{line: left/right level difference dB} of the core tones, read from the output spectrum
    within 8 Hz of each tone's frequency."""
    lr = p.stereo(p.decode([core_block(lines, ps_bits)] * FRAMES, S96))
    if lr is None:
        raise RuntimeError("frames did not decode as parametric stereo")
    w = np.hanning(len(lr[0]))
    spectra = [np.fft.rfft(x * w) for x in lr]
    freq = np.fft.rfftfreq(len(lr[0]), 1.0 / S96.out_rate)
    out = {}
    for line in lines:
        sel = np.abs(freq - (line + 0.5) * LINE_HZ) < 8
        el, er = (np.sum(np.abs(s[sel]) ** 2) for s in spectra)
        out[line] = 10 * np.log10(el) - 10 * np.log10(er)
    return out


def line_bins(bins, lines, spacing=8, strict=True):
    """{line: bin} of core tones, `spacing` lines apart per decode. Not strict: a reading off the
    pure pan gives the bin as read, with None in a second dict entry for the line."""
    result = {}
    for r in range(spacing):
        sel = [ln for ln in lines if ln % spacing == r]
        if not sel:
            continue
        if strict:
            result.update(decode_bins(bins, lambda row, sel=sel: line_diffs(sel, payload(bins, row)),
                                      CORE_TOLERANCE))
        else:
            worst = {}
            for bit, row in enumerate(code_rows(bins)):
                for ln, d in line_diffs(sel, payload(bins, row)).items():
                    result[ln] = result.get(ln, 0) | ((1 << bit) if d > 0 else 0)
                    worst[ln] = max(worst.get(ln, 0.0), abs(abs(d) - PAN_DB))
            for ln in sel:
                result[ln] = (result[ln], worst[ln])
    return result


def core_band_bins(bins, bands):
    """{QMF band: bin} from core tones in the middle of each band (lines 12 .. 19 of its 32)."""
    middle = {band: range(32 * band + 12, 32 * band + 20) for band in bands}
    got = line_bins(bins, [ln for band in bands for ln in middle[band]])
    result = {}
    for band in bands:
        seen = {got[ln] for ln in middle[band]}
        if len(seen) != 1:
            raise RuntimeError("QMF band %d: core tones read bins %s" % (band, sorted(seen)))
        result[band] = seen.pop()
    return result


def band_bins(bins):
    """{QMF band: bin} for every band of the configuration's QMF groups."""
    first = CONFIGS[bins]["first_qmf"]
    result = sbr_band_bins(bins)
    if first < 5:
        result.update(core_band_bins(bins, range(first, 5)))
    return {b: result[b] for b in range(first, 64)}


def qmf_groups(bins, by_band):
    """(borders, bins) of the QMF groups: a group per run of bands on one bin."""
    cfg = CONFIGS[bins]
    borders, owners = [], []
    for band in range(cfg["first_qmf"], 64):
        if not owners or by_band[band] != owners[-1]:
            borders.append(band)
            owners.append(by_band[band])
    if len(owners) != cfg["groups"] - cfg["hybrid"] or len(set(owners)) != len(owners):
        raise RuntimeError("%d bins: %d QMF groups over bins %s, %d expected, each bin once"
                           % (bins, len(owners), owners, cfg["groups"] - cfg["hybrid"]))
    return borders, owners


# Hybrid rows: the 20-band configuration splits QMF band 0 into 8 rows (4 and 5 are added into 3
# and 2 before mixing, so they form no group), bands 1 and 2 into 2; the 34-band one splits bands
# 0 .. 4 into 12, 8, 4, 4, 4 rows. First row of each band:
HYBRID_SPLIT = {20: (8, 2, 2), 34: (12, 8, 4, 4, 4)}
MERGED20 = (4, 5)


def hybrid_frequencies(bins):
    """Frequency (QMF band units) of every hybrid row, and its QMF band. The 20-band rows take
    hybridCentre20; the 34-band rows their filter's modulation (OrvanePSHybridTables.cpp: row q
    turns by omega per sample between the taps 6 and 7), the frequency being omega / pi modulo 2
    nearest the band's centre (hybridCentre34 holds the decorrelator's own values instead)."""
    src = _source("src/AACdecoder/OrvanePSHybridTables.cpp")
    bands = [k for k, n in enumerate(HYBRID_SPLIT[bins]) for _ in range(n)]
    if bins == 20:
        m = re.search(r"hybridCentre20\[12\] = \{(.*?)\};", src, re.S)
        freqs = [float(x) for x in re.findall(r"-?[\d.]+(?=f)", m.group(1))]
    else:
        freqs = []
        for name, rows, k in (("hybridFilter12x34", 12, 0), ("hybridFilter8x34", 8, 1), ("hybridFilter4x34", 4, 2),
                              ("hybridFilter4x34", 4, 3), ("hybridFilter4x34", 4, 4)):
            m = re.search(r"%s\[\d+\]\[13\]\[2\] = \{(.*?)\n\};" % name, src, re.S)
            v = np.array([float(x) for x in re.findall(r"-?[\d.]+(?:e-?\d+)?(?=f)", m.group(1))]).reshape(rows, 13, 2)
            z = v[..., 0] + 1j * v[..., 1]
            for q in range(rows):
                w = np.angle(z[q, 7] / z[q, 6]) / np.pi
                freqs.append(min((w + 2 * j for j in range(-3, 4)), key=lambda x: abs(x - (k + 0.5))))
    if not any(freqs):
        raise RuntimeError("hybrid sub-subband frequencies not measured yet")
    return freqs, bands


def hybrid_groups(bins, line_bin):
    """(rows, map entries) of the hybrid groups. A row inside its QMF band takes the bin read from
    the core tones near its frequency (`line_bin`: {core line: bin}); a row outside the band holds
    the content mirrored onto it (its modulation is the conjugate of an in-band row's of the same
    band) and takes that row's bin; the rows below 0 Hz hold the image of positive frequencies,
    whose phases turn the other way: flagged mapNegate."""
    freqs, bands = hybrid_frequencies(bins)
    rows, entries = [], []
    inside = {}
    for r, (fr, k) in enumerate(zip(freqs, bands)):
        if k <= fr <= k + 1:
            # a row's width in core lines: 2 / Q band units for a Q-band complex filter, half the
            # band for the two-band filters of the 20-band configuration
            width = 16.0 if bins == 20 and k > 0 else 64.0 / HYBRID_SPLIT[bins][k]
            centre = fr * 32 - 0.5
            near = [ln for ln in line_bin if abs(ln - centre) <= max(1.0, width / 4)]
            votes = [line_bin[ln] for ln in near]
            best = max(set(votes), key=votes.count)
            if votes.count(best) * 3 < 2 * len(votes):
                raise RuntimeError("%d bins: hybrid row %d (%.3f) reads bins %s" % (bins, r, fr, votes))
            inside[r] = best
    for r, (fr, k) in enumerate(zip(freqs, bands)):
        if bins == 20 and r in MERGED20:
            continue
        if r in inside:
            entry = inside[r]
        elif bins == 34 and fr >= 0:
            entry = FITTED34[r]
        else:
            mirror = [q for q in inside if bands[q] == k and abs(((freqs[q] + fr) / 2) % 1.0) < 1e-6]
            if len(mirror) != 1:
                raise RuntimeError("%d bins: hybrid row %d (%.3f) has no in-band mirror" % (bins, r, fr))
            entry = inside[mirror[0]] | (MAP_NEGATE if fr < 0 else 0)
        rows.append(r)
        entries.append(entry)
    if len(rows) != CONFIGS[bins]["hybrid"]:
        raise RuntimeError("%d bins: %d hybrid groups" % (bins, len(rows)))
    return rows, entries


MAP_NEGATE = 0x1000
# Bins of the 34-band rows outside their QMF band at or above 0 Hz, {row: bin}: fitted, not read.
# Such a row holds a tone only together with an in-band row of its own or the neighbouring QMF
# band, so levels cannot single it out; each was set by comparing this decoder's output with the
# reference decoders' (libfaad and ffmpeg agree) on core tones at every line of QMF bands 0 .. 4
# under the binary IID codes, and trying the neighbouring bins of each row in turn: with these the
# left/right levels of all 640 readings agree within 0.5 dB except where a channel is cancelled
# to 40 dB and more below the other (0.04 dB on average over the readings of up to 35 dB), every
# other choice of a single row adds 40 dB to 900 dB to the summed differences. The mirror rule of
# the 20-band configuration (the row of the conjugate modulation) would give 5, 4, 3, 9, 8, 7, 6,
# 11, 10, 13, 12, 15, 14 and leaves differences of up to 26 dB.
FITTED34 = {6: 6, 7: 6, 8: 7, 12: 10, 13: 10, 14: 4, 15: 5, 22: 12, 23: 9, 24: 14, 25: 11, 30: 16, 31: 13}


def tables(by_band20, by_band34, hybrid20, hybrid34):
    """{name: values} of the four tables."""
    out = {}
    for bins, by_band, (rows, entries) in ((20, by_band20, hybrid20), (34, by_band34, hybrid34)):
        borders, owners = qmf_groups(bins, by_band)
        out["groupBorder%d" % bins] = rows + borders + [64]
        out["groupMap%d" % bins] = entries + owners
    return out


def c_list(values, per_line=16):
    rows = [", ".join(str(v) for v in values[i:i + per_line]) for i in range(0, len(values), per_line)]
    return "\n".join("    %s," % r for r in rows)


def write_cpp(path, t):
    text = """// Parameter groups of parametric stereo, as tools/aac-tables/derive_ps_groups.py measured them from
// a reference decoder's behaviour on crafted frames (the parameter bin that governs each QMF band,
// read through the left/right levels of IID patterns); `derive_ps_groups.py --check` measures them
// again (ctest ps_groups_check). QMF groups: 20-band configuration, bands 3 .. 63 in 12 groups on
// bins 8 .. 19; 34-band configuration, bands 5 .. 63 in 18 groups on bins 16 .. 33. Hybrid groups
// (the first 10 and 32 entries, the border entry the row): the rows inside their QMF band as read,
// band 0's rows below 0 Hz on the bin of their conjugate row and flagged mapNegate, the other rows
// outside their band of the 34-band configuration fitted to the reference decoders' output (see
// the tool). Also the table set the decoder uses.
// Generated: do not edit.
#include "OrvanePSInternal.h"

namespace Orvane {
namespace ps {

const uint8_t groupBorder20[23] = {
%s
};
const uint16_t groupMap20[22] = {
%s
};
const uint8_t groupBorder34[51] = {
%s
};
const uint16_t groupMap34[50] = {
%s
};

const psTables defaultTables = {
    codebooks,     iidStepsNormal,  iidStepsFine, iccValues,      hybridFilter8x20, hybridFilter12x34,
    hybridFilter8x34, hybridFilter4x34, &fractionalDelay, linkFractionalDelay, hybridCentre20, hybridCentre34,
    groupBorder20, groupMap20,      groupBorder34, groupMap34,
};

}  // namespace ps
}  // namespace Orvane
""" % (c_list(t["groupBorder20"]), c_list(t["groupMap20"]), c_list(t["groupBorder34"]), c_list(t["groupMap34"]))
    with open(path, "w") as fh:
        fh.write(text)


def read_cpp(path):
    with open(path) as fh:
        src = fh.read()
    out = {}
    for name in ("groupBorder20", "groupMap20", "groupBorder34", "groupMap34"):
        m = re.search(r"%s\[\d+\] = \{(.*?)\};" % name, src, re.S)
        out[name] = [int(x, 0) for x in re.findall(r"0x[0-9a-fA-F]+|\d+", m.group(1))]
    return out


def check(path):
    """Measures the QMF groups again and compares them with the compiled tables; the bands are
    a sample: every band of both configurations below 16 (the core tones and the 96 kHz setup,
    where the groups are one or two bands wide), and a band on each side of every border above."""
    compiled = read_cpp(path)
    failures = 0
    for bins in (20, 34):
        cfg = CONFIGS[bins]
        if compiled["groupBorder%d" % bins][-1] != 64:
            print("%d bins: the end entry is not 64" % bins)
            failures += 1
        borders = compiled["groupBorder%d" % bins][cfg["hybrid"]:-1] + [64]
        owners = [m & 0xFF for m in compiled["groupMap%d" % bins][cfg["hybrid"]:]]
        expected = {}
        for k, owner in enumerate(owners):
            for band in range(borders[k], borders[k + 1]):
                expected[band] = owner
        sample = {b for b in range(cfg["first_qmf"], 16)}
        for border in borders[1:-1]:
            if border >= 16:
                sample |= {border - 1, border}
        sample |= {63}
        measured = sbr_band_bins(bins, sample)
        if cfg["first_qmf"] < 5:
            measured.update(core_band_bins(bins, range(cfg["first_qmf"], 5)))
        for band in sorted(sample):
            if measured.get(band) != expected[band]:
                print("%d bins: QMF band %d reads bin %s, the table has %d"
                      % (bins, band, measured.get(band), expected[band]))
                failures += 1
        print("%d bins: %d QMF bands checked" % (bins, len(sample)))
        got = line_bins(bins, list(range(0, 32 * len(HYBRID_SPLIT[bins]))), strict=False)
        rows, entries = hybrid_groups(bins, {ln: b for ln, (b, _) in got.items()})
        h = cfg["hybrid"]
        if rows != compiled["groupBorder%d" % bins][:h] or entries != compiled["groupMap%d" % bins][:h]:
            print("%d bins: hybrid groups measure rows %s, entries %s; the table has %s, %s"
                  % (bins, rows, entries, compiled["groupBorder%d" % bins][:h], compiled["groupMap%d" % bins][:h]))
            failures += 1
        print("%d bins: %d hybrid groups checked" % (bins, h))
    return failures


def hybrid_report():
    for bins in (20, 34):
        got = line_bins(bins, list(range(0, 160)), strict=False)
        print("%d bins: core line (Hz), QMF band, bin, worst distance from a pure pan (dB)" % bins)
        for ln in sorted(got):
            b, worst = got[ln]
            print("  %3d %6.0f %d %2d %5.1f" % (ln, (ln + 0.5) * LINE_HZ, ln // 32, b, worst))


def main(argv):
    if argv[:1] == ["--check"]:
        sys.exit(1 if check(argv[1]) else 0)
    if argv[:1] == ["--hybrid"]:
        hybrid_report()
        return
    hybrid = {}
    for bins in (20, 34):
        got = line_bins(bins, list(range(0, 160)), strict=False)
        hybrid[bins] = hybrid_groups(bins, {ln: b for ln, (b, _) in got.items()})
    t = tables(band_bins(20), band_bins(34), hybrid[20], hybrid[34])
    write_cpp(argv[0], t)
    print({k: v for k, v in t.items()})


if __name__ == "__main__":
    main(sys.argv[1:])
