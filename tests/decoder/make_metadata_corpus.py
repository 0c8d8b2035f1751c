#!/usr/bin/python3
"""Tagged MP3 files for the decoder's metadata test, written into the folder given.

lame and ffmpeg write their own tags; mutagen writes ID3v2.3 and 2.4 tags frame by frame; the
ID3v2.2 tag, the extended "TAG+" block and the malformed tags are built here byte by byte.
mutagen reads every file back as a check of the fixture (it is not the test's oracle: the decoder's
rules differ from it on purpose). Prints nothing; exits non-zero when a tool fails.
"""
import os
import shutil
import struct
import subprocess
import sys

from mutagen.id3 import APIC, COMM, ID3, TALB, TBPM, TIT1, TIT2, TIT3, TPE1, TPE2, TPE3, TRCK, TXXX

out = sys.argv[1]


def path(name):
    return os.path.join(out, name)


def run(*cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def synchsafe(n):
    return bytes([(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127])


def frame23(name, data):
    return name.encode() + struct.pack(">I", len(data)) + b"\0\0" + data


def frame22(name, data):
    return name.encode() + struct.pack(">I", len(data))[1:] + data


def tag(version, frames, padding=0):
    body = b"".join(frames) + b"\0" * padding
    return b"ID3" + bytes([version, 0, 0]) + synchsafe(len(body)) + body


# Pictures: bytes that no text rule could produce by accident.
cover = b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 3  # lame takes a PNG by its signature
second = bytes(reversed(range(256))) * 2
with open(path("cover.bin"), "wb") as f:
    f.write(cover)
with open(path("second.bin"), "wb") as f:
    f.write(second)

run("sox", "-n", "-r", "44100", "-c", "2", path("tone.wav"), "synth", "1", "sine", "440", "vol", "0.3")
run("lame", "--quiet", "-b", "128", path("tone.wav"), path("plain.mp3"))
plain = open(path("plain.mp3"), "rb").read()

# lame: ID3v2.3 (UTF-16 texts, a picture) and ID3v1.1 (raw 30-byte fields, track byte).
run("lame", "--quiet", "-b", "128", "--tt", "Lame Title", "--ta", "Lame Artist", "--tl", "Lame Album",
    "--tn", "5/12", "--ti", path("cover.bin"), "--id3v2-only", path("tone.wav"), path("lame_v23.mp3"))
run("lame", "--quiet", "-b", "128", "--tt", "Lame Title", "--ta", "Lame Artist", "--tl", "Lame Album",
    "--tc", "Note", "--tn", "7", "--id3v1-only", path("tone.wav"), path("lame_v1.mp3"))

# ffmpeg: ID3v2.4 (UTF-8 for non-ASCII text, ISO-8859-1 for ASCII) and ID3v2.3 (UTF-16).
for version in ("3", "4"):
    run("ffmpeg", "-loglevel", "error", "-y", "-i", path("plain.mp3"), "-c", "copy", "-id3v2_version", version,
        "-write_id3v1", "0", "-metadata", "artist=Ärtist ✓", "-metadata", "title=Tïtle", "-metadata",
        "album=Album", "-metadata", "track=3", path("ffmpeg_v2%s.mp3" % version))

# mutagen: the artist and title rules, the tempo, two pictures, frames handed to the caller.
for version in (3, 4):
    name = path("rules_v2%d.mp3" % version)
    with open(name, "wb") as f:
        f.write(plain)
    t = ID3()
    t.add(TPE1(encoding=0, text="first"))
    t.add(TPE2(encoding=1, text="A\U0001F600B band"))  # a surrogate pair, dropped
    t.add(TPE3(encoding=0, text="conductor"))
    t.add(TIT3(encoding=0, text="subtitle"))
    t.add(TIT1(encoding=0, text="group"))
    t.add(TALB(encoding=0, text="Caf\u00e9"))  # ISO-8859-1 0xE9
    t.add(TRCK(encoding=0, text="5/12"))
    t.add(TBPM(encoding=0, text="128.5"))
    t.add(TXXX(encoding=0, desc="key", text="value"))
    t.add(COMM(encoding=0, lang="eng", desc="", text="a comment"))
    t.add(APIC(encoding=0, mime="image/png", type=3, desc="front", data=cover))
    t.add(APIC(encoding=1, mime="image/png", type=4, desc="back", data=second))
    t.save(name, v2_version=version)
    # mutagen orders the frames by its own rule; the decoder's rules do not depend on the order
    # except for equal digits.
    check = ID3(name)
    assert str(check["TPE2"]) and len(check.getall("APIC")) == 2

# ID3v2.2, built by hand: TT2, TP1 (UTF-16 with a big-endian mark), TAL (handed on), TRK, PIC.
pic22 = frame22("PIC", b"\0PNG\x03desc\0" + cover)
v22 = tag(2, [frame22("TT2", b"\0Old Title"), frame22("TP1", b"\x01\xfe\xff" + "Old Artist".encode("utf-16-be")),
              frame22("TAL", b"\0Old Album"), frame22("TRK", b"\x009"), pic22], padding=32)
with open(path("v22.mp3"), "wb") as f:
    f.write(v22 + plain)

# ID3v1 with the extended block in front of it, at the end of the audio.
ext = b"TAG+" + b"Extended title part".ljust(60, b"\0") + b"Extended artist".ljust(60, b"\0") + \
    b"Extended album".ljust(60, b"\0") + b"\0" * 43
assert len(ext) == 227
v1 = b"TAG" + b"T" * 30 + b"Artist".ljust(30, b"\0") + b"Album".ljust(30, b"\0") + b"2001" + \
    b"comment".ljust(28, b"\0") + b"\0\x09" + b"\x11"
assert len(v1) == 128
with open(path("tagplus.mp3"), "wb") as f:
    f.write(plain + ext + v1)

# A leading ID3v2.3 tag whose title frame claims more bytes than the tag holds (the frame would
# run into the audio): no title, and the audio still starts after the tag.
bad = tag(3, [frame23("TPE1", b"\0Kept"), b"TIT2" + struct.pack(">I", 4000) + b"\0\0" + b"\0Lost"], padding=16)
with open(path("frame_past_tag.mp3"), "wb") as f:
    f.write(bad + plain)

# An ID3v2.3 tag after the audio whose last frame, a small picture (a frame below 129 bytes, so
# that the 128-byte window reaches its end), ends the file.
small = cover[:66]
with open(path("small.bin"), "wb") as f:
    f.write(small)
trailing = tag(3, [frame23("TIT2", b"\0Trailing"), frame23("APIC", b"\0image/png\0\x03\0" + small)])
with open(path("trailing_v23.mp3"), "wb") as f:
    f.write(plain + trailing)

# The same with a picture frame that holds no terminator at all: no picture, and nothing read past
# the frame (the file's end).
unterminated = tag(3, [frame23("TIT2", b"\0Trailing"), frame23("APIC", b"\0" + b"x" * 69)])
with open(path("trailing_unterminated.mp3"), "wb") as f:
    f.write(plain + unterminated)

# QuickTime files built by hand ("qt  " brand; "meta" without a version word, as QuickTime writes
# it): a 3 s lame stream as the media data, then "moov" with the keys (artist first, display name
# second) and their items in the same order, then other atoms. Variants: the metadata before the media data (not
# read), AAC-like media data (no sync word: not unwrapped).
run("sox", "-n", "-r", "44100", "-c", "2", path("tone3.wav"), "synth", "3", "sine", "440", "vol", "0.3")
run("lame", "--quiet", "-b", "128", path("tone3.wav"), path("long.mp3"))
long_mp3 = open(path("long.mp3"), "rb").read()
assert len(long_mp3) >= 32769


def atom(kind, body):
    return struct.pack(">I", 8 + len(body)) + kind.encode() + body


def key(name):
    return struct.pack(">I", 8 + len(name)) + b"mdta" + name.encode()


def item(index, text, kind=1):
    value = text.encode("utf-8") if kind == 1 else text.encode("utf-16-be")
    return atom("\0\0\0" + chr(index), atom("data", bytes([0, 0, 0, kind]) + b"\0\0\0\0" + value))


keys = atom("keys", b"\0\0\0\0" + struct.pack(">I", 2) + key("com.apple.quicktime.artist") +
            key("com.apple.quicktime.displayname"))
ilst = atom("ilst", item(1, "QT Artist") + item(2, "QT T\u00eftle", kind=2))
moov = atom("moov", atom("udta", atom("meta", atom("hdlr", b"\0" * 25) + keys + ilst)))
ftyp = atom("ftyp", b"qt  \0\0\x02\0qt  ")
# After the metadata, a "free" atom holding MP3 frames: the readers must stop at the media end.
with open(path("qt_mp3.mov"), "wb") as f:
    f.write(ftyp + atom("mdat", long_mp3) + moov + atom("free", plain))
with open(path("qt_moov_first.mov"), "wb") as f:
    f.write(ftyp + moov + atom("mdat", long_mp3))

# Leading tags the open refuses: version byte 3 with revision 1, and version byte 5.
with open(path("revision1.mp3"), "wb") as f:
    f.write(b"ID3\x03\x01\0" + synchsafe(0) + plain)
with open(path("version5.mp3"), "wb") as f:
    f.write(b"ID3\x05\0\0" + synchsafe(0) + plain)

for name in ("lame_v23.mp3", "ffmpeg_v23.mp3", "ffmpeg_v24.mp3", "rules_v23.mp3", "rules_v24.mp3", "v22.mp3"):
    assert ID3(path(name)), name

# M4A item lists. ffmpeg writes its own ("©ART", "aART", "©nam", "©alb", "©gen", "©cmt", "trkn",
# "covr" from an attached PNG); mutagen writes a plain ffmpeg file's items one by one, with a
# tempo, a genre and no comment.
run("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=8x8", "-frames:v", "1", path("cover.png"))
run("ffmpeg", "-v", "error", "-y", "-i", path("tone.wav"), "-i", path("cover.png"), "-map", "0", "-map", "1",
    "-c:a", "aac", "-b:a", "128k", "-c:v", "copy", "-disposition:v", "attached_pic",
    "-metadata", "title=FF T\u00eftle", "-metadata", "artist=FF Artist", "-metadata", "album_artist=FF Band",
    "-metadata", "album=FF Album", "-metadata", "genre=Jazz", "-metadata", "track=4/10",
    "-metadata", "comment=A comment that runs past thirty bytes", path("ffmpeg_items.m4a"))
run("ffmpeg", "-v", "error", "-y", "-i", path("tone.wav"), "-c:a", "aac", "-b:a", "128k", path("mutagen_items.m4a"))
from mutagen.mp4 import MP4, MP4Cover  # noqa: E402

m4a = MP4(path("mutagen_items.m4a"))
m4a["\xa9nam"] = ["Mu Title"]
m4a["\xa9ART"] = ["Mu \u00c4rtist"]
m4a["aART"] = ["Mu Band"]
m4a["\xa9alb"] = ["Mu Album"]
m4a["\xa9gen"] = ["Ambient"]
m4a["trkn"] = [(3, 9)]
m4a["tmpo"] = [124]
m4a["covr"] = [MP4Cover(second, imageformat=MP4Cover.FORMAT_JPEG)]
m4a.save()
for name in ("ffmpeg_items.m4a", "mutagen_items.m4a"):
    assert MP4(path(name)).tags, name

# AtomicParsley's items (its genre goes to "gnre", which the reader does not take; the comment is there).
if shutil.which("AtomicParsley"):
    run("ffmpeg", "-v", "error", "-y", "-i", path("tone.wav"), "-c:a", "aac", "-b:a", "128k", path("ap_items.m4a"))
    run("AtomicParsley", path("ap_items.m4a"), "--title", "AP Title", "--artist", "AP Artist", "--album", "AP Album",
        "--genre", "Rock", "--tracknum", "2/5", "--bpm", "90", "--comment", "AP note", "--artwork",
        path("cover.png"), "--overWrite")
    assert MP4(path("ap_items.m4a")).tags
