#!/usr/bin/env bash
# The main job: builds the host runner and the extension, then shows what the host sees.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
# A build folder of its own, so the demo and the test build never reconfigure each other.
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_TESTS=OFF -DORVANE_BENCH=OFF >/dev/null
cmake --build build/demo --target vxrun OrvaneExtension
bin=build/demo/bin
"$bin/vxrun" types
for t in $("$bin/vxrun" types); do
  "$bin/vxrun" schema "$t"
done

# A short generated clip (a C major chord over noise-burst drum hits), rendered through a chain
# of effect nodes by the host runner.
demo=build/demo/clip
mkdir -p "$demo"
for f in 261.63 329.63 392.00; do
  sox -q -n -r 44100 -c 1 "$demo/tone$f.wav" synth 4 pluck "$f" gain -6
done
sox -q -m "$demo"/tone*.wav "$demo/chord.wav"
sox -q -n -r 44100 -c 1 "$demo/hit.wav" synth 0.06 whitenoise fade q 0.002 0.06 0.05 gain -4 pad 0 0.44
sox -q "$demo/hit.wav" "$demo/drums.wav" repeat 7
sox -q -m "$demo/chord.wav" "$demo/drums.wav" -c 2 "$demo/clip.wav" norm -3 trim 0 4
"$bin/vxrun" render -i "$demo/clip.wav" \
  -n Orvane.Filter enabled=true type=0 frequency=6000 resonance=0.3 \
  -n Orvane.Compressor enabled=true threshold=-18 ratio=4 \
  -n Orvane.Echo enabled=true bpm=120 beats=0.75 decay=0.4 wet=0.35 \
  -n Orvane.Reverb enabled=true mix=0.3 roomSize=0.7 \
  -o "$demo/clip-rendered.wav" --block 512

# The clip played by the player node at 1.25 times its tempo, shifted up three semitones by the
# pitch-shift node, through the echo and the reverb; paced at eight times real time.
"$bin/vxrun" render \
  -n Orvane.AdvancedAudioPlayer path="$demo/clip.wav" --set playbackRate=1.25 --action play \
  -n Orvane.PitchShift enabled=true pitchShiftCents=300 \
  -n Orvane.Echo enabled=true bpm=150 beats=0.5 decay=0.3 wet=0.25 \
  -n Orvane.Reverb enabled=true mix=0.25 \
  -o "$demo/clip-player.wav" --block 512 --speed 8

# The analyser node over the same clip (built by vxrun itself: the class is not in the factory):
# peak, average and loud-part levels, tempo, first beat, key and waveform sizes on one line.
"$bin/vxrun" analyze "$demo/clip.wav"
