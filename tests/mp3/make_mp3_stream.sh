#!/usr/bin/env bash
# Makes one test stream and its reference decoding:
#   make_mp3_stream.sh OUT_DIR NAME SIGNAL CHANNELS "LAME OPTIONS"
# SIGNAL: tones (two sines), plucks (plucked strings and a noise burst) or transients (noise bursts
# between quiet tones, which make the encoder switch to short blocks). The source is 44100 Hz; the
# lame options choose the output rate (--resample), bitrate mode and stereo mode.
# Writes NAME.mp3 and NAME.raw: mpg123's 16-bit little-endian output without gapless trimming
# (a mono stream gives mono samples).
set -euo pipefail
out=$1 name=$2 signal=$3 channels=$4 opts=$5
wav="$out/$name.wav"
case "$signal" in
  tones) sox -n -r 44100 -c "$channels" "$wav" synth 1.5 sine 440 sine 1250 vol 0.5 ;;
  plucks) sox -n -r 44100 -c "$channels" "$wav" synth 1.5 pluck 220 pluck 330 : synth 0.4 whitenoise vol 0.3 ;;
  transients) sox -n -r 44100 -c "$channels" "$wav" synth 0.05 whitenoise vol 0.8 : synth 0.3 sine 300 vol 0.1 \
      : synth 0.05 whitenoise vol 0.8 : synth 0.3 sine 500 vol 0.2 : synth 0.02 square 80 : synth 0.5 pluck 440 ;;
  *) echo "unknown signal $signal" >&2; exit 2 ;;
esac
# shellcheck disable=SC2086
lame --quiet $opts "$wav" "$out/$name.mp3"
mpg123 -q --no-gapless -s "$out/$name.mp3" > "$out/$name.raw"
