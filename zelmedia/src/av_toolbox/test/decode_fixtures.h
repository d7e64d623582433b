// Media fixtures of the decoding tests, encoded once per test process with the ffmpeg tool.
#pragma once

#include <string>
#include <vector>

#include "iosource/test/media_test_support.h"

namespace vlm {
namespace test {

// 6 s of 160x120 H.264 at 30 frames per second, a key frame exactly every second.
inline std::string H264KeyEverySecond() {
  auto args = MediaFixtures::TestSource("160x120", "6");
  for (const char* a : {"-c:v", "libx264", "-preset", "ultrafast", "-g", "30", "-keyint_min",
                        "30", "-sc_threshold", "0", "-pix_fmt", "yuv420p"}) {
    args.push_back(a);
  }
  return MediaFixtures::Get().Make("gop30_h264.mp4", args);
}

// The same GOP in HEVC (closed, no B pictures).
inline std::string HEVCKeyEverySecond() {
  auto args = MediaFixtures::TestSource("160x128", "6");
  for (const char* a : {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                        "keyint=30:min-keyint=30:scenecut=0:bframes=0:open-gop=0:log-level=error", "-tag:v", "hvc1",
                        "-pix_fmt", "yuv420p"}) {
    args.push_back(a);
  }
  return MediaFixtures::Get().Make("gop30_hevc.mp4", args);
}

// 2 s of 320x240 H.264 with B pictures: a key frame every 12 frames, 2 B pictures between
// references, so frames come out reordered.
inline std::string H264Gop12B2() {
  auto args = MediaFixtures::TestSource("320x240", "2");
  for (const char* a : {"-c:v", "libx264", "-preset", "ultrafast", "-g", "12", "-bf", "2",
                        "-x264-params", "b-adapt=0:scenecut=0", "-pix_fmt", "yuv420p"}) {
    args.push_back(a);
  }
  return MediaFixtures::Get().Make("gop12_bf2_h264.mp4", args);
}

// 1 s of 10-bit 4:2:0 HEVC at 320x240.
inline std::string HEVC10Bit() {
  auto args = MediaFixtures::TestSource("320x240", "1");
  for (const char* a : {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                        "log-level=error", "-tag:v", "hvc1", "-pix_fmt", "yuv420p10le"}) {
    args.push_back(a);
  }
  return MediaFixtures::Get().Make("hevc_10bit.mp4", args);
}

// 1 s of Motion JPEG in 4:2:2 full range at an odd size (161x121).
inline std::string MjpegYuvj422OddSize() {
  auto args = MediaFixtures::TestSource("161x121", "1");
  for (const char* a : {"-c:v", "mjpeg", "-pix_fmt", "yuvj422p", "-q:v", "3"}) {
    args.push_back(a);
  }
  return MediaFixtures::Get().Make("mjpeg_422_odd.mov", args);
}

// 1 s of AAC at 44.1 kHz, audio only.
inline std::string AacOnly() {
  return MediaFixtures::Get().Make(
      "sine.m4a", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=44100",
                   "-c:a", "aac"});
}

}  // namespace test
}  // namespace vlm
