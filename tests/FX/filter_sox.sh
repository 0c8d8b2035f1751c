#!/bin/sh
# Reference output of one biquad for the filter tests: sox in double precision, 32-bit float
# WAV out, no dither. Usage: filter_sox.sh in.wav out.wav <sox effect and arguments>
#   type 0  lowpass -2 F Qq        (Q = 10 x resonance)
#   type 1  highpass -2 F Qq
#   type 2  bandpass -c F Wo       (bandwidth in octaves)
#   type 3  bandreject F Wo
#   type 4  bass G F Ss            (shelf slope)
#   type 5  treble G F Ss
#   type 6  equalizer F Wo G
#   custom  biquad b0 b1 b2 1 -c1 -c2
set -e
in="$1"; out="$2"; shift 2
exec sox -D -V1 "$in" -e floating-point -b 32 "$out" "$@"
