#!/bin/sh
# Makes the HLS stream the playback tests serve from tools/hls_origin.py:
# SECONDS (default 6) of a 320x180 test pattern with a 440 Hz tone at 48 kHz,
# cut into 2 s segments, in the shapes a real origin serves.
#   a/b/index.m3u8   media playlist, relative segment names, CRLF line ends
#                    and blank lines
#   a/b/abs.m3u8     the same segments named by absolute path (/a/b/segN.ts)
#   master.m3u8      variant playlist pointing at the nested a/b/index.m3u8
#   k/index.m3u8     AES-128 encrypted segments; the key line has a METHOD,
#                    a relative URI (key.bin) and an IV
#   f/index.m3u8     fragmented MP4 segments behind an #EXT-X-MAP init
#                    segment with a relative URI (init.mp4)
#   n/index.m3u8     the picture alone, without a sound track
#   clip.mp4         the same content as one MP4 file, index (moov) first
#   tail.mp4         the same, index at the end, as most encoders leave it
# usage: make_hls_stream.sh OUT_DIR [SECONDS]
set -eu
out=$1
secs=${2:-6}
mkdir -p "$out/a/b" "$out/k" "$out/f" "$out/n"

source_args="-f lavfi -i testsrc=size=320x180:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t $secs"
encode_args="-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 50 -keyint_min 50 -sc_threshold 0 -c:a aac -ac 2 -ar 48000"

# shellcheck disable=SC2086
ffmpeg -hide_banner -loglevel error -nostdin -y $source_args $encode_args \
  -f hls -hls_time 2 -hls_list_size 0 -hls_segment_filename "$out/a/b/seg%d.ts" "$out/a/b/plain.m3u8"

# CRLF line ends, a blank line after every tag and two at the end.
awk '{ printf "%s\r\n", $0; if ($0 ~ /^#/) printf "\r\n" } END { printf "\r\n\r\n" }' \
  "$out/a/b/plain.m3u8" > "$out/a/b/index.m3u8"
sed 's|^seg|/a/b/seg|' "$out/a/b/plain.m3u8" > "$out/a/b/abs.m3u8"
rm "$out/a/b/plain.m3u8"

printf '#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=400000,RESOLUTION=320x180\na/b/index.m3u8\n' > "$out/master.m3u8"

# Fixed key and IV, so a run is repeatable.
printf '0123456789abcdef' > "$out/k/key.bin"
printf 'key.bin\n%s\n000102030405060708090a0b0c0d0e0f\n' "$out/k/key.bin" > "$out/k/key.info"
# shellcheck disable=SC2086
ffmpeg -hide_banner -loglevel error -nostdin -y $source_args $encode_args \
  -f hls -hls_time 2 -hls_list_size 0 -hls_key_info_file "$out/k/key.info" \
  -hls_segment_filename "$out/k/seg%d.ts" "$out/k/index.m3u8"
rm "$out/k/key.info"

# shellcheck disable=SC2086
ffmpeg -hide_banner -loglevel error -nostdin -y $source_args $encode_args \
  -f hls -hls_time 2 -hls_list_size 0 -hls_segment_type fmp4 -hls_fmp4_init_filename init.mp4 \
  -hls_segment_filename "$out/f/seg%d.m4s" "$out/f/index.m3u8"

# shellcheck disable=SC2086
ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc=size=320x180:rate=25 -t "$secs" \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 50 -keyint_min 50 -sc_threshold 0 \
  -f hls -hls_time 2 -hls_list_size 0 -hls_segment_filename "$out/n/seg%d.ts" "$out/n/index.m3u8"

# shellcheck disable=SC2086
ffmpeg -hide_banner -loglevel error -nostdin -y $source_args $encode_args -movflags +faststart "$out/clip.mp4"
# shellcheck disable=SC2086
ffmpeg -hide_banner -loglevel error -nostdin -y $source_args $encode_args "$out/tail.mp4"
