#!/usr/bin/env bash
# Seeds of the HLS entries (make_seeds.sh calls it): OUT/hls_playlist_fuzz gets playlists written by
# ffmpeg's hls muxer (whole files, byte ranges, AES-128 key info, live windows) and a hand-made
# master playlist; each file starts with the entry's selector byte.
# OUT/hls_segment_fuzz gets short segments made by ffmpeg.
set -euo pipefail
out=${1:?usage: make_hls_seeds.sh OUT}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out/hls_playlist_fuzz"
ffmpeg -v quiet -f lavfi -i "sine=f=440:d=6" -ar 48000 "$tmp/in.wav"
printf '0123456789abcdef' >"$tmp/k.key"
printf 'k.key\n%s\n00000000000000000000000000000007\n' "$tmp/k.key" >"$tmp/keyinfo"
hls() {  # name, extra muxer options...
  local name=$1; shift
  mkdir -p "$tmp/$name"
  ffmpeg -v quiet -i "$tmp/in.wav" -c:a libmp3lame -b:a 64k -f hls -hls_time 1 "$@" "$tmp/$name/p.m3u8"
}
hls vod -hls_playlist_type vod
hls event -hls_playlist_type event
hls range -hls_flags single_file -hls_playlist_type vod
hls key -hls_key_info_file "$tmp/keyinfo" -hls_playlist_type vod
hls live -hls_list_size 3 -start_number 4294967290
i=0
for f in "$tmp"/*/p.m3u8; do
  b=$(basename "$(dirname "$f")")
  { printf "\\x$(printf %02x $((i * 37 % 256)))"; cat "$f"; } >"$out/hls_playlist_fuzz/$b"
  i=$((i + 1))
done
{ printf '\x80'; cat <<'M3U'
#EXTM3U
#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aud",NAME="en",LANGUAGE="en",DEFAULT=YES,URI="../en/p.m3u8"
#EXT-X-STREAM-INF:BANDWIDTH=128000,AVERAGE-BANDWIDTH=120000,CODECS="mp4a.40.2",AUDIO="aud"
lo/p.m3u8?x=/y
#EXT-X-STREAM-INF:BANDWIDTH=800000,CODECS="avc1.4d401e,mp4a.40.2"
https://cdn.test/v/p.m3u8
M3U
} >"$out/hls_playlist_fuzz/master"
# hls_segment_fuzz: short transport streams (MP3, AAC, video beside AAC) and packed ADTS and MP3.
seg=$out/hls_segment_fuzz
mkdir -p "$seg"
ffmpeg -v quiet -f lavfi -i "sine=f=440:d=0.2" -ar 44100 -ac 2 "$tmp/short.wav"
ffmpeg -v quiet -i "$tmp/short.wav" -c:a libmp3lame -f mpegts "$seg/mp3.ts"
ffmpeg -v quiet -i "$tmp/short.wav" -c:a aac -f mpegts "$seg/aac.ts"
ffmpeg -v quiet -i "$tmp/short.wav" -f lavfi -i testsrc=s=32x32:d=0.2 -map 1:v -map 0:a -c:v mpeg2video -c:a aac \
  -f mpegts "$seg/video.ts"
ffmpeg -v quiet -i "$tmp/short.wav" -c:a aac -f adts "$seg/packed.aac"
ffmpeg -v quiet -i "$tmp/short.wav" -c:a libmp3lame -f mp3 "$seg/packed.mp3"
