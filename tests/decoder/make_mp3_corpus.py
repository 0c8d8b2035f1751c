#!/usr/bin/python3
"""Makes the MP3 container corpus of the decoder tests and each stream's reference facts.

usage: make_mp3_corpus.py OUTDIR

Signals are made with numpy at 44100 Hz (a music-like mix of plucked tones, noise bursts and
drums at -3 dBFS peak, a sweep, pink noise, an impulse train, a square wave at 0.9 of full scale),
written as 16-bit WAV and encoded by lame with --resample 32, 44.1 or 48 so that every stream is
MPEG-1. For each stream:
  NAME.mp3  the stream
  NAME.ref  mpg123 --no-gapless -e f32, scaled to 16-bit units and clipped to the 16-bit range,
            raw float32 in the stream's channel count
  NAME.pkt  ffprobe's packet byte positions, one per line
manifest.txt: one line per stream:
  name rate channels info(0|1: a Xing/Info frame leads) xingFrames(0: none) signal
rejected.txt: streams mp3File must not take (MPEG-2, MPEG-2.5, Layer II, free format), one name a line.
"""
import os
import subprocess
import sys

import numpy as np
import scipy.io.wavfile as wavfile

RATE = 44100
SECONDS = 2.0


def music(rng, channels):
    n = int(RATE * SECONDS)
    out = np.zeros((n, channels))
    for start, freq in [(0.0, 220.0), (0.3, 330.0), (0.55, 440.0), (0.9, 262.0), (1.3, 196.0), (1.6, 523.0)]:
        i = int(start * RATE)
        t = np.arange(n - i) / RATE
        tone = np.sin(2 * np.pi * freq * t) + 0.4 * np.sin(2 * np.pi * 2 * freq * t) + 0.2 * np.sin(2 * np.pi * 3 * freq * t)
        tone *= np.exp(-t * 3.0)
        for c in range(channels):
            out[i:, c] += tone * (0.6 + 0.4 * c * (freq > 300))
    for start in [0.2, 0.7, 1.2, 1.7]:  # drums: a decaying low sine and a noise snap
        i = int(start * RATE)
        t = np.arange(min(6000, n - i)) / RATE
        kick = np.sin(2 * np.pi * 60 * t * (1 + 2 * np.exp(-t * 40))) * np.exp(-t * 18)
        snap = rng.standard_normal(len(t)) * np.exp(-t * 60) * 0.5
        out[i:i + len(t)] += (kick + snap)[:, None]
    for start in [0.45, 1.45]:  # noise bursts
        i = int(start * RATE)
        out[i:i + 2000] += rng.standard_normal((2000, channels)) * 0.4
    return out


def sweep(rng, channels):
    t = np.arange(int(RATE * SECONDS)) / RATE
    f0, f1 = 40.0, 16000.0
    phase = 2 * np.pi * f0 * SECONDS / np.log(f1 / f0) * (np.exp(t / SECONDS * np.log(f1 / f0)) - 1)
    return np.repeat(np.sin(phase)[:, None], channels, axis=1)


def pink(rng, channels):
    n = int(RATE * SECONDS)
    white = rng.standard_normal((n, channels))
    spectrum = np.fft.rfft(white, axis=0)
    f = np.arange(spectrum.shape[0])
    f[0] = 1
    spectrum /= np.sqrt(f)[:, None]
    return np.fft.irfft(spectrum, n, axis=0)


def impulses(rng, channels):
    out = np.zeros((int(RATE * SECONDS), channels))
    out[100::2205] = 1.0
    return out


def square(rng, channels):
    t = np.arange(int(RATE * SECONDS)) / RATE
    s = np.sign(np.sin(2 * np.pi * 220 * t)) * 0.9
    return np.repeat(s[:, None], channels, axis=1)


SIGNALS = {"music": music, "sweep": sweep, "pink": pink, "impulses": impulses, "square": square}
PEAK = {"music": 10 ** (-3 / 20), "sweep": 10 ** (-3 / 20), "pink": 10 ** (-3 / 20), "impulses": 10 ** (-3 / 20),
        "square": None}

# name, signal, channels, lame options
STREAMS = [
    ("cbr32_mono_32k", "music", 1, "-b 32 -m m --resample 32"),
    ("cbr128_joint_44k", "music", 2, "-b 128 -m j --resample 44.1"),
    ("cbr320_stereo_48k", "music", 2, "-b 320 -m s --resample 48"),
    ("cbr64_dual_44k", "sweep", 2, "-b 64 -m d --resample 44.1"),
    ("cbr160_crc_48k", "pink", 2, "-b 160 -p --resample 48"),
    ("cbr96_notag_44k", "music", 2, "-b 96 -t --resample 44.1"),
    ("cbr128_id3_44k", "music", 2, "-b 128 --resample 44.1 --add-id3v2 --tt Title --ta Artist"),
    ("vbr0_44k", "music", 2, "-V 0 --resample 44.1"),
    ("vbr5_32k", "pink", 2, "-V 5 --resample 32"),
    ("vbr9_mono_48k", "sweep", 1, "-V 9 -m m --resample 48"),
    ("cbr128_impulses_44k", "impulses", 2, "-b 128 --resample 44.1"),
    ("cbr128_square_44k", "square", 2, "-b 128 --resample 44.1"),
    ("cbr320_square_48k", "square", 2, "-b 320 --resample 48"),
]


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def write_wav(path, samples):
    wavfile.write(path, RATE, np.round(np.clip(samples, -1, 1) * 32767).astype(np.int16))


def xing_frames(mp3):
    """(tag present, frame count) of the first frame after any ID3v2 tag; count 0 when none."""
    pos = 0
    if mp3[:3] == b"ID3":
        pos = 10 + (mp3[6] << 21 | mp3[7] << 14 | mp3[8] << 7 | mp3[9])
    while pos + 4 < len(mp3) and not (mp3[pos] == 0xFF and mp3[pos + 1] & 0xE0 == 0xE0):
        pos += 1
    tag = pos + (21 if mp3[pos + 3] >= 0xC0 else 36)
    if mp3[tag:tag + 4] not in (b"Xing", b"Info"):
        return False, 0
    if not mp3[tag + 7] & 1:
        return True, 0
    return True, int.from_bytes(mp3[tag + 8:tag + 12], "big")


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = np.random.default_rng(7)
    lines = []
    for name, signal, channels, opts in STREAMS:
        s = SIGNALS[signal](rng, channels)
        if PEAK[signal]:
            s = s / np.max(np.abs(s)) * PEAK[signal]
        wav = os.path.join(out, name + ".wav")
        mp3 = os.path.join(out, name + ".mp3")
        write_wav(wav, s)
        run(["lame", "--quiet"] + opts.split() + [wav, mp3])
        raw = subprocess.run(["mpg123", "-q", "--no-gapless", "-e", "f32", "-s", mp3], check=True,
                             stdout=subprocess.PIPE).stdout
        ref = np.clip(np.frombuffer(raw, dtype=np.float32).astype(np.float64) * 32768.0, -32768, 32767)
        ref.astype(np.float32).tofile(os.path.join(out, name + ".ref"))
        pkt = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a", "-show_entries", "packet=pos",
                              "-of", "csv=p=0", mp3], check=True, stdout=subprocess.PIPE, text=True).stdout
        with open(os.path.join(out, name + ".pkt"), "w") as f:
            f.write("".join(line.strip(" ,") + "\n" for line in pkt.splitlines() if line.strip(" ,")))
        data = open(mp3, "rb").read()
        info, x = xing_frames(data)
        rate = {"32": 32000, "44.1": 44100, "48": 48000}[opts.split("--resample ")[1].split()[0]]
        lines.append(f"{name} {rate} {channels} {int(info)} {x} {signal}\n")
        os.remove(wav)
    with open(os.path.join(out, "manifest.txt"), "w") as f:
        f.writelines(lines)

    # Streams that are not MPEG-1 Layer III with a fixed bitrate.
    rejected = []
    wav = os.path.join(out, "src.wav")
    write_wav(wav, music(rng, 2) * 0.5)
    for name, cmd in [
        ("mpeg2_22k", ["lame", "--quiet", "-b", "64", "--resample", "22.05", wav]),
        ("mpeg25_11k", ["lame", "--quiet", "-b", "32", "--resample", "11.025", wav]),
        ("freeformat_44k", ["lame", "--quiet", "--freeformat", "-b", "400", "--resample", "44.1", wav]),
    ]:
        run(cmd + [os.path.join(out, name + ".mp3")])
        rejected.append(name + "\n")
    run(["ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "mp2", "-b:a", "192k", "-f", "mp2",
         os.path.join(out, "layer2_44k.mp3")])
    rejected.append("layer2_44k\n")
    os.remove(wav)
    with open(os.path.join(out, "rejected.txt"), "w") as f:
        f.writelines(rejected)


if __name__ == "__main__":
    main()
