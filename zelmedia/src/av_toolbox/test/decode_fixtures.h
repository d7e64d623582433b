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

// 1 s of AAC at 44.1 kHz, audio only.
inline std::string AacOnly() {
  return MediaFixtures::Get().Make(
      "sine.m4a", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=44100",
                   "-c:a", "aac"});
}

}  // namespace test
}  // namespace vlm
