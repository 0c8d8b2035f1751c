#!/usr/bin/env bash
# Seeds of aac_frame_fuzz: short ADTS streams from ffmpeg's native AAC encoder (mono and stereo,
# several rates and bit rates, noise substitution on and off), each behind the mode byte of the
# entry (bit 7 clear: ADTS scan first; bit 5: alternate with raw blocks; bit 6: probe calls); and
# the first frames of the shared HE-AAC ADTS files (SBR, and SBR with parametric stereo).
#   make_aac_frame_seeds.sh OUT_DIR [TESTDATA_DIR]   (default: $ORVANE_TESTDATA, else ../shared/testdata beside the tree)
set -euo pipefail
out=$1
testdata=${2:-${ORVANE_TESTDATA:-$(dirname "$0")/../../../shared/testdata}}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
i=0
for stream in "44100 2 128k 0" "48000 1 48k 1" "22050 2 32k 0" "8000 1 16k 1" "96000 2 256k 0" "32000 2 48k 1"; do
  read -r rate ch br pns <<<"$stream"
  sox -R -D -q -n -r "$rate" -c "$ch" -b 16 "$tmp/src.wav" synth 0.12 pluck 220 pluck 330 : synth 0.05 whitenoise vol 0.3
  ffmpeg -nostdin -v quiet -y -i "$tmp/src.wav" -c:a aac -b:a "$br" -aac_pns "$pns" -f adts "$tmp/s.aac"
  for mode in 0x04 0x24 0x44; do
    { printf "\\x${mode#0x}"; cat "$tmp/s.aac"; } > "$out/seed_${i}_${mode}"
  done
  i=$((i + 1))
done
for f in "$testdata"/heaac/*.aac; do
  [ -f "$f" ] || continue
  b=$(basename "$f" .aac)
  # Mode byte 0x07: ADTS scan, index 7 until the first header sets it.
  for mode in 0x07 0x27; do
    { printf "\\x${mode#0x}"; head -c 3000 "$f"; } > "$out/seed_${b}_${mode}"
  done
done
