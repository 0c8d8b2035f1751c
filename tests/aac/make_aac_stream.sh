#!/usr/bin/env bash
# Makes one ADTS test stream and its reference decodings:
#   make_aac_stream.sh OUT_DIR NAME SIGNAL RATE CHANNELS BITRATE "EXTRA FFMPEG ENCODER OPTIONS"
# SIGNAL: music (plucked strings, tones and a noise burst), transients (noise bursts between quiet
# tones: block switching) or wide (a different tone per channel: little M/S, much intensity at
# low rates) or noise (pink and brown noise: noise substitution when enabled). ffmpeg's native AAC-LC encoder writes NAME.aac; ffmpeg's decoder writes
# NAME.ffmpeg.raw (16-bit little-endian at the stream's channel count) and libfaad, through
# faad_decode.py at the stream's own rate, NAME.faad.raw (16-bit little-endian, mono as two channels).
set -euo pipefail
out=$1 name=$2 signal=$3 rate=$4 channels=$5 bitrate=$6 opts=${7:-}
wav="$out/$name.wav"
case "$signal" in
  music) sox -R -n -r "$rate" -c "$channels" "$wav" synth 2.0 pluck 220 pluck 330 : synth 0.5 whitenoise vol 0.3 \
      : synth 1.0 sine 440 sine 2500 vol 0.5 ;;
  transients) sox -R -n -r "$rate" -c "$channels" "$wav" synth 0.05 whitenoise vol 0.8 : synth 0.3 sine 300 vol 0.1 \
      : synth 0.05 whitenoise vol 0.8 : synth 0.3 sine 500 vol 0.2 : synth 0.02 square 80 : synth 0.5 pluck 440 ;;
  noise) sox -R -n -r "$rate" -c "$channels" "$wav" synth 4.0 pinknoise vol 0.4 : synth 2.0 brownnoise sine 700 vol 0.4 ;;
  wide) sox -R -n -r "$rate" -c 2 "$wav" synth 2.5 pluck 220 sine 3000 vol 0.6 ;;
  *) echo "unknown signal $signal" >&2; exit 2 ;;
esac
# shellcheck disable=SC2086
ffmpeg -nostdin -loglevel error -y -i "$wav" -c:a aac -b:a "$bitrate" $opts -f adts "$out/$name.aac"
ffmpeg -nostdin -loglevel error -y -i "$out/$name.aac" -f s16le -acodec pcm_s16le "$out/$name.ffmpeg.raw"
/usr/bin/python3 "$(dirname "$0")/faad_decode.py" "$out/$name.aac" "$out/$name.faad.raw"
