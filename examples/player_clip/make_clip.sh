#!/usr/bin/env bash
# Makes clip.mp4, the clip the main job plays: 2 s of FFmpeg's test pattern at 320 x 240,
# 25 fps, H.264 with a 440 Hz AAC tone.
set -euo pipefail
cd "$(dirname "$0")"
ffmpeg -nostdin -y -loglevel error \
  -f lavfi -i testsrc2=size=320x240:rate=25:duration=2 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 \
  -c:v libx264 -preset veryslow -crf 32 -pix_fmt yuv420p -g 50 \
  -c:a aac -b:a 48k -movflags +faststart -map_metadata -1 -fflags +bitexact \
  -t 2 clip.mp4
