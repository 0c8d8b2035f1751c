#!/usr/bin/env bash
# Seeds of aac_file_fuzz: short ffmpeg M4A files (moov last and first, mono, 8 and 48 kHz, with
# metadata, two tracks) and ADTS streams, and the shared HE-AAC files, each behind the two bytes
# that pick the open path (all at hand, metadata only, growing).
#   make_aac_seeds.sh OUT_DIR [TESTDATA_DIR]   (default: $ORVANE_TESTDATA, else ../shared/testdata beside the tree)
set -euo pipefail
out=$1
testdata=${2:-${ORVANE_TESTDATA:-$(dirname "$0")/../../../shared/testdata}}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
src="sine=frequency=440:sample_rate=44100:duration=0.25"
ff() { ffmpeg -v quiet -y -f lavfi -i "$src" "$@" || true; }
ff -ac 2 -c:a aac -b:a 96k "$tmp/last.m4a"
ff -ac 2 -c:a aac -b:a 64k -movflags +faststart "$tmp/first.m4a"
ff -ac 1 -ar 8000 -c:a aac "$tmp/mono8k.m4a"
ff -ac 2 -ar 48000 -c:a aac -metadata title=t -metadata artist=a -metadata album=b -metadata track=3 "$tmp/meta.m4a"
ff -ac 2 -c:a aac -f adts "$tmp/s.aac"
ff -ac 1 -ar 22050 -c:a aac -f adts "$tmp/m.aac"
ffmpeg -v quiet -y -f lavfi -i "$src" -f lavfi -i "$src" -map 0:a -map 1:a -c:a aac "$tmp/two.m4a" || true
for f in "$testdata"/heaac/*.m4a "$testdata"/heaac/*.aac; do [ -f "$f" ] && cp "$f" "$tmp/"; done
for f in "$tmp"/*.m4a "$tmp"/*.aac; do
  [ -f "$f" ] || continue
  b=$(basename "$f")
  for mode in 0 1 2; do
    { printf "\\x$(printf %02x "$mode")\\x08"; cat "$f"; } >"$out/${mode}_$b"
  done
done
# Inputs that once failed, kept whole (they begin with their open-path bytes).
cp "$(dirname "$0")"/regressions/aac_file/* "$out/"
