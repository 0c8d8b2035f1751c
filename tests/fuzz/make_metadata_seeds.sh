#!/usr/bin/env bash
# Seeds of metadata_fuzz: the metadata test's tagged files (lame, ffmpeg, mutagen and hand-made
# tags, QuickTime files wrapping MP3), each behind the option byte (metadata-only open, pictures
# read, frame size limits).
#   make_metadata_seeds.sh OUT_DIR
set -euo pipefail
out=$1
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
/usr/bin/python3 "$(dirname "$0")/../decoder/make_metadata_corpus.py" "$tmp"
for f in "$tmp"/*.mp3 "$tmp"/*.mov; do
  b=$(basename "$f")
  for option in 00 0d; do
    { printf "\\x$option"; cat "$f"; } > "$out/${b}_$option"
  done
done
