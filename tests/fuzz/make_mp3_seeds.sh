#!/usr/bin/env bash
# Seeds of mp3_file_fuzz: short lame streams (CBR with and without an Info frame, VBR, mono, CRC,
# an ID3v2 tag, the three MPEG-1 rates), each behind the two bytes that pick the open path.
#   make_mp3_seeds.sh OUT_DIR
set -euo pipefail
out=$1
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sox -n -r 44100 -c 2 -b 16 "$tmp/src.wav" synth 0.4 pluck 220 pluck 330 : synth 0.05 whitenoise vol 0.3
i=0
for opts in "-b 128 --resample 44.1" "-b 32 -m m --resample 32" "-b 320 --resample 48 -p" "-V 5 --resample 44.1" \
            "-b 96 -t --resample 44.1" "-b 64 --resample 48 --add-id3v2 --tt t"; do
  # shellcheck disable=SC2086
  lame --quiet $opts "$tmp/src.wav" "$tmp/s.mp3"
  for mode in 0 1 2 3; do
    { printf "\\x$(printf %02x $((mode | 0x80)))\\x10"; cat "$tmp/s.mp3"; } > "$out/seed_${i}_${mode}"
  done
  i=$((i + 1))
done
