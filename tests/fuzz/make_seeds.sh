#!/usr/bin/env bash
# Seed corpora for the libFuzzer entries, made by the reference tools (sox, ffmpeg, lame):
#   tests/fuzz/make_seeds.sh OUT    writes OUT/<entry>/ for each entry that reads files.
# Files are short (tens of milliseconds) so that each run reads many of them. .ci/run passes
# OUT/<entry> after the entry's working corpus; the seeds never change between runs.
set -euo pipefail
out=${1:?usage: make_seeds.sh OUT}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Certificates and keys (openssl) for the certificate and text-coding entries.
bash "$(dirname "$0")/make_pki_seeds.sh" "$out"

# PCM files: every sample format the WAV and AIFF readers take, mono and stereo, and some they
# refuse (8-bit, three channels, A-law), which the front passes on to the next reader.
pcm=$tmp/pcm
mkdir -p "$pcm"
n=0
tone() { sox -D -q -n "$@" synth 0.03 sine 300:3000 vol 0.7 2>/dev/null; }
for c in 1 2; do
  for b in 16 24 32; do
    tone -r 44100 -c $c -b $b "$pcm/s$b-c$c.wav"
    tone -r 22050 -c $c -b $b "$pcm/s$b-c$c.aiff"
  done
  tone -r 48000 -c $c -e floating-point -b 32 "$pcm/f32-c$c.wav"
  tone -r 8000 -c $c -b 16 -t aifc "$pcm/s16-c$c.aifc"
done
tone -r 11025 -c 1 -b 8 "$pcm/u8.wav"
tone -r 44100 -c 3 -b 16 "$pcm/c3.wav"
tone -r 8000 -c 1 -e a-law "$pcm/alaw.wav"
ffmpeg -v quiet -f lavfi -i "sine=f=440:d=0.03" -c:a pcm_s16le -f aiff "$pcm/sowt.aifc" || true
ffmpeg -v quiet -f lavfi -i "sine=f=440:d=0.03" -ac 2 -c:a pcm_s24le -rf64 always "$pcm/rf64.wav" || true
ffmpeg -v quiet -f lavfi -i "sine=f=440:d=0.03" -c:a pcm_s16le -write_bext 1 "$pcm/bext.wav" || true
# An ID3v2 tag in front of a WAV and inside it as a chunk.
printf 'ID3\003\000\000\000\000\000\012TIT2\000\000\000\000\000\000' >"$tmp/id3"
cat "$tmp/id3" "$pcm/s16-c2.wav" >"$pcm/id3-front.wav"

# MP3 files: MPEG-1, 2 and 2.5, mono and stereo, CBR and VBR. MPEG-1 at 32 kbit/s, 48 kHz mono
# has the smallest MPEG-1 frames, so its 511-byte reservoir spans the most frames (8).
mp3=$tmp/mp3
mkdir -p "$mp3"
sox -D -q -n -r 44100 -c 2 -b 16 "$tmp/tone.wav" synth 1.2 sine 300:3000 vol 0.7
sox -D -q -n -r 8000 -c 1 -b 16 "$tmp/low.wav" synth 1.5 sine 200:2000 vol 0.7
lame --quiet -b 128 "$tmp/tone.wav" "$mp3/cbr128.mp3"
lame --quiet -V 4 "$tmp/tone.wav" "$mp3/vbr.mp3"
lame --quiet -m m -b 32 --resample 24 "$tmp/tone.wav" "$mp3/mpeg2.mp3"
lame --quiet -b 8 "$tmp/low.wav" "$mp3/mpeg25-8k.mp3"
lame --quiet -m m -b 32 --resample 48 "$tmp/tone.wav" "$mp3/mpeg1-32k-48k-mono.mp3"
lame --quiet -b 320 -p "$tmp/tone.wav" "$mp3/crc320.mp3"
lame --quiet --tt seed --ta orvane -b 64 "$tmp/tone.wav" "$mp3/id3.mp3"
ffmpeg -v quiet -i "$tmp/tone.wav" -c:a libshine -b:a 96k "$mp3/shine.mp3" || true

mkdir -p "$out"/{decoder_front_fuzz,local_reader_fuzz,memory_sources_fuzz,mp3_frame_fuzz,pcm_chunks_fuzz,host_values_fuzz}
for f in "$pcm"/* "$mp3"/*; do
  b=$(basename "$f")
  cp "$f" "$out/decoder_front_fuzz/$b"
  cp "$f" "$out/local_reader_fuzz/$b"
  # The memory entry reads an address text first (up to a backslash and another character).
  { printf 'memory://AudioFile.0x10\\n'; cat "$f"; } >"$out/memory_sources_fuzz/$b"
done
for f in "$pcm"/*; do
  b=$(basename "$f")
  # pcm_chunks_fuzz: the first byte picks how the source presents itself.
  for m in 0 1 2 3; do { printf "\\x0$m"; cat "$f"; } >"$out/pcm_chunks_fuzz/$m-$b"; done
done
for f in "$mp3"/*; do
  b=$(basename "$f")
  # mp3_frame_fuzz: from the first frame on (an ID3 tag is not a frame); odd first byte scans.
  cp "$f" "$out/mp3_frame_fuzz/$b"
done
# Address texts and value records have no file form: the host entry starts from a few bytes that
# pick each node type once.
for t in 0 1 2 3 4 5 6 7 8 9 10; do printf "\\x$(printf %02x $t)\\x00\\x00\\x00" >"$out/host_values_fuzz/type$t"; done
# mp3_file_fuzz: lame streams behind the two bytes that pick the open path.
bash "$(dirname "$0")/make_mp3_seeds.sh" "$out/mp3_file_fuzz"
# JSON documents written by Python's json module (random shapes and the fixed edge cases).
mkdir -p "$out/json_fuzz"
/usr/bin/python3 "$(dirname "$0")/../net/json_reference.py" gen "$out/json_fuzz" 60 11
# HTTP replies: the first byte is the request's option bits (see http_response_fuzz.cpp).
mkdir -p "$out/http_response_fuzz"
printf '\x00HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello' >"$out/http_response_fuzz/length"
printf '\x02HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n' >"$out/http_response_fuzz/chunked"
printf '\x01HTTP/1.1 302 Found\r\nLocation: ../a?b\r\n\r\n' >"$out/http_response_fuzz/redirect"
printf '\x04HTTP/1.0 404 Not Found\r\nConnection: close\r\n\r\nmissing' >"$out/http_response_fuzz/status"
# aac_file_fuzz: ffmpeg M4A and ADTS files and the shared HE-AAC files behind the path bytes.
bash "$(dirname "$0")/make_aac_seeds.sh" "$out/aac_file_fuzz"
# aac_frame_fuzz: ffmpeg-made ADTS streams behind the entry's mode byte.
bash "$(dirname "$0")/make_aac_frame_seeds.sh" "$out/aac_frame_fuzz"
# tls_client_fuzz: server flights recorded from openssl s_server, and plain and fixed-key records.
bash "$(dirname "$0")/make_tls_seeds.sh" "$out/tls_client_fuzz"
# metadata_fuzz: tagged MP3 files (lame, ffmpeg, mutagen, hand-made tags) behind the option byte.
bash "$(dirname "$0")/make_metadata_seeds.sh" "$out/metadata_fuzz"
# HLS playlists and segments written by ffmpeg's hls muxer.
bash "$(dirname "$0")/make_hls_seeds.sh" "$out"
# sbr_payload_fuzz: crafted SBR payloads behind the entry's mode byte.
/usr/bin/python3 "$(dirname "$0")/make_sbr_seeds.py" "$out/sbr_payload_fuzz"
