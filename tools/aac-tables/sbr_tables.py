#!/usr/bin/python3
"""An independent transcription of the standard's SBR frequency band table procedures (ISO/IEC
14496-3 4.6.18.3.2: start and stop channels, master table, derived tables, noise table;
4.6.18.6.3: patch construction; 4.6.18.7.4: limiter tables), written from the pseudo-code with
startMin, stopMin, the stop widths and the patch goal band computed from their formulas.

Prints one line for every rate index 0 .. 8 (the SBR output rates 96 kHz down to 16 kHz) and
every bs_start_freq, bs_stop_freq, bs_freq_scale, bs_alter_scale and bs_xover_band; the line
carries the tables for bs_noise_bands 0 .. 3. tests/aac/sbr_tables_test.cpp compares them with
the decoder's tables. Invalid settings print their verdict alone."""
import math
import sys

RATES = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000]
# Offsets of the start channel by bs_start_freq, one row per rate class.
START_OFFSETS = {
    16000: [-8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7],
    22050: [-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13],
    24000: [-5, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16],
    32000: [-6, -4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16],
    44100: [-4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20],
    64000: [-2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20, 24],
}


def NINT(x):
    return int(math.floor(x + 0.5))


def start_offsets(fs):
    if fs <= 16000:
        return START_OFFSETS[16000]
    if fs <= 22050:
        return START_OFFSETS[22050]
    if fs <= 24000:
        return START_OFFSETS[24000]
    if fs <= 32000:
        return START_OFFSETS[32000]
    if fs <= 64000:
        return START_OFFSETS[44100]
    return START_OFFSETS[64000]


def k0_k2(fs, bs_start_freq, bs_stop_freq):
    if fs < 32000:
        start_min_freq, stop_min_freq = 3000, 6000
    elif fs < 64000:
        start_min_freq, stop_min_freq = 4000, 8000
    else:
        start_min_freq, stop_min_freq = 5000, 10000
    start_min = NINT(start_min_freq * 2 * 64 / fs)
    stop_min = NINT(stop_min_freq * 2 * 64 / fs)
    k0 = start_min + start_offsets(fs)[bs_start_freq]
    if bs_stop_freq == 14:
        k2 = min(64, 2 * k0)
    elif bs_stop_freq == 15:
        k2 = min(64, 3 * k0)
    else:
        stop_dk = sorted(NINT(stop_min * (64 / stop_min) ** ((p + 1) / 13.0)) -
                         NINT(stop_min * (64 / stop_min) ** (p / 13.0)) for p in range(13))
        k2 = min(64, stop_min + sum(stop_dk[:bs_stop_freq]))
    return k0, k2


def max_range(fs):
    if fs >= 48000:
        return 32
    if fs == 44100:
        return 45
    return 48


def geometric_widths(a, b, num_bands):
    return [NINT(a * (b / a) ** ((k + 1) / num_bands)) - NINT(a * (b / a) ** (k / num_bands)) for k in range(num_bands)]


def cumulative(start, widths):
    f = [start]
    for w in widths:
        f.append(f[-1] + w)
    return f


def master_table(k0, k2, bs_freq_scale, bs_alter_scale):
    if bs_freq_scale == 0:
        if bs_alter_scale == 0:
            dk = 1
            num_bands = 2 * int((k2 - k0) / 2)
        else:
            dk = 2
            num_bands = 2 * NINT((k2 - k0) / (dk * 2))
        if num_bands <= 0:
            return None
        k2_achieved = k0 + num_bands * dk
        k2_diff = k2 - k2_achieved
        v_dk = [dk] * num_bands
        if k2_diff < 0:
            incr, k = 1, 0
        if k2_diff > 0:
            incr, k = -1, num_bands - 1
        while k2_diff != 0:
            v_dk[k] -= incr
            k += incr
            k2_diff += incr
        if min(v_dk) <= 0:
            return None
        return cumulative(k0, v_dk)
    bands = {1: 12, 2: 10, 3: 8}[bs_freq_scale]
    warp = 1.3 if bs_alter_scale else 1.0
    if k2 / k0 > 2.2449:
        two_regions, k1 = True, 2 * k0
    else:
        two_regions, k1 = False, k2
    num_bands0 = 2 * NINT(bands * math.log(k1 / k0) / (2 * math.log(2)))
    if num_bands0 <= 0:
        return None
    v_dk0 = sorted(geometric_widths(k0, k1, num_bands0))
    if min(v_dk0) <= 0:
        return None
    vk0 = cumulative(k0, v_dk0)
    if not two_regions:
        return vk0
    num_bands1 = 2 * NINT(bands * math.log(k2 / k1) / (2 * math.log(2) * warp))
    if num_bands1 <= 0:
        return vk0
    v_dk1 = geometric_widths(k1, k2, num_bands1)
    if v_dk1[0] < v_dk0[-1]:
        v_dk1.sort()
        change = v_dk0[-1] - v_dk1[0]
        v_dk1[0] += change
        v_dk1[-1] -= change
    v_dk1.sort()
    if min(v_dk1) <= 0:
        return None
    return vk0 + cumulative(k1, v_dk1)[1:]


def patches(fs, master, k0, kx, M):
    goal_sb = NINT(2.048e6 / fs)
    n_master = len(master) - 1
    if goal_sb < kx + M:
        i, k = 0, 0
        while master[i] < goal_sb:
            k = i + 1
            i += 1
    else:
        k = n_master
    msb, usb = k0, kx
    num, start = [], []
    rounds = 0
    while True:
        rounds += 1
        if rounds > 64:
            return None
        j = k + 1
        while True:
            j -= 1
            sb = master[j]
            odd = (sb - 2 + k0) % 2
            if not (sb > k0 - 1 + msb - odd) or j == 0:
                break
        width = max(sb - usb, 0)
        if width > 0:
            num.append(width)
            start.append(k0 - odd - width)
            usb = sb
            msb = sb
        else:
            msb = kx
        if master[k] - sb < 3:
            k = n_master
        if sb == kx + M:
            break
    if len(num) > 1 and num[-1] < 3:
        num.pop()
        start.pop()
    if len(num) > 5:
        return None
    return num, start


def limiter_tables(f_low, kx, num):
    tables = [[0, f_low[-1] - kx]]
    borders = [kx]
    for w in num:
        borders.append(borders[-1] + w)
    for bands_per_octave in (1.2, 2.0, 3.0):
        lim = sorted(f_low + borders[1:-1])
        k = 1
        nr_lim = len(lim) - 1
        while k <= nr_lim:
            n_octaves = math.log(lim[k] / lim[k - 1]) / math.log(2)
            if n_octaves * bands_per_octave < 0.49:
                if lim[k] == lim[k - 1]:
                    del lim[k]
                    nr_lim -= 1
                    continue
                if lim[k] in borders:
                    if lim[k - 1] in borders:
                        k += 1
                    else:
                        del lim[k - 1]
                        nr_lim -= 1
                else:
                    del lim[k]
                    nr_lim -= 1
            else:
                k += 1
        tables.append([b - kx for b in lim])
    return tables


def tables(fs, start, stop, scale, alter, xover):
    k0, k2 = k0_k2(fs, start, stop)
    if k2 <= k0 or k2 - k0 > max_range(fs):
        return "invalid"
    master = master_table(k0, k2, scale, alter)
    if master is None or len(master) - 1 > 64:
        return "invalid"
    n_master = len(master) - 1
    if n_master <= xover:
        return "invalid"
    f_high = master[xover:]
    n_high = len(f_high) - 1
    kx, M = f_high[0], f_high[-1] - f_high[0]
    if kx > 32 or kx + M > 64 or M > 48:
        return "invalid"
    n_low = n_high - n_high // 2
    f_low = [f_high[0]] + [f_high[2 * i - (n_high % 2)] for i in range(1, n_low + 1)]
    noise = []
    for noise_bands in range(4):
        if noise_bands == 0:
            n_q = 1
        else:
            n_q = max(1, NINT(noise_bands * math.log(k2 / kx) / math.log(2)))
        n_q = min(n_q, 5)
        idx = [0]
        for k in range(1, n_q + 1):
            idx.append(idx[-1] + int((n_low - idx[-1]) / (n_q + 1 - k)))
        noise.append([f_low[i] for i in idx])
    p = patches(fs, master, k0, kx, M)
    if p is None:
        return "patches"
    num, start_sb = p
    lims = limiter_tables(f_low, kx, num)
    fields = ["k0", k0, "k2", k2, "kx", kx, "M", M, "master"] + master + ["low"] + f_low
    for n in noise:
        fields += ["noise"] + n
    fields += ["patches"] + num + ["from"] + start_sb
    for lim in lims:
        fields += ["lim"] + lim
    return " ".join(str(x) for x in fields)


def main():
    out = sys.stdout
    for rate, fs in enumerate(RATES):
        for start in range(16):
            for stop in range(16):
                for scale in range(4):
                    for alter in range(2):
                        for xover in range(8):
                            out.write("%d %d %d %d %d %d: %s\n" % (rate, start, stop, scale, alter, xover,
                                                                   tables(fs, start, stop, scale, alter, xover)))


if __name__ == "__main__":
    main()
