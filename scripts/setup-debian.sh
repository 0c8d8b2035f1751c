#!/usr/bin/env bash
# Installs what building, testing and the demo need on Debian 12 (run as root).
set -euo pipefail
pkgs=(cmake ninja-build g++ clang libclang-rt-14-dev pkg-config libgtest-dev libgmock-dev libbenchmark-dev
      libsndfile1-dev python3-numpy python3-scipy ffmpeg sox libsox-fmt-all lame mpg123 libmpg123-dev faad
      libfftw3-dev libkissfft-dev librubberband-dev rubberband-cli libsoundtouch-dev soundstretch
      libsamplerate0-dev libswresample-dev libavcodec-dev libavformat-dev libfaad-dev openssl nginx-light curl binutils
      espeak-ng libspeexdsp-dev aubio-tools python3-cryptography-vectors python3-cryptography python3-mutagen atomicparsley)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
