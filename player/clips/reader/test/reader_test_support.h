// Fixtures of the read-path tests: media made with the ffmpeg tool, built clips over them, and a
// file source with its reader as the playback engine sets them up.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "reader/FileClipFrameReader.h"
#include "iosource/test/media_test_support.h"

namespace vlm {
namespace test {

// 2 s of 320x240 H.264 at 30 frames per second, a key frame every 15, no B pictures, time base
// 1/15360 (mp4), no audio.
inline std::string VideoMp4() {
  return MediaFixtures::Get().Make(
      "video.mp4", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=2", "-c:v",
                    "libx264", "-preset", "ultrafast", "-bf", "0", "-g", "15", "-pix_fmt",
                    "yuv420p"});
}

// 2 s of 48 kHz stereo PCM.
inline std::string AudioWav() {
  return MediaFixtures::Get().Make(
      "audio.wav", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-ac",
                    "2", "-c:a", "pcm_s16le"});
}

inline std::shared_ptr<FileClip> BuiltClip(const std::string& url, AVType type, double startMs,
                                           double endMs, double totalMs, int index = 0,
                                           double mediaStart = 0, double front = 0,
                                           double back = 0, std::vector<TimeScale> scales = {}) {
  auto config = std::make_shared<FileClipConfig>(std::vector<std::string>{url});
  config->startTimeMsInSrc = startMs;
  config->endTimeMsInSrc = endMs;
  config->totalSrcDurationMs = totalMs;
  config->avType = type;
  config->videoKeep = type == AVType::VIDEO;
  config->audioKeep = type == AVType::AUDIO;
  config->timeScales = std::move(scales);
  auto clip = std::make_shared<FileClip>(config);
  clip->Build(type == AVType::VIDEO ? "video" : "audio", index, mediaStart, front, back);
  clip->partCount = 1;
  return clip;
}

inline std::shared_ptr<FileSource> SourceFor(const FileClip& clip) {
  const bool video = clip.GetAVType() == AVType::VIDEO;
  auto source = std::make_shared<FileSource>(clip.GetUri(), 0, clip.GetReadStartSrcTime().first,
                                             !video, video, PreviewerOptions{},
                                             clip.GetFullTimeScales());
  source->clipIndex = clip.index;
  source->partIndex = clip.partIndex;
  return source;
}

// Reads to the end (or the first error, or `limit` samples).
struct ReadResult {
  std::vector<std::shared_ptr<MediaSample>> samples;
  std::shared_ptr<Error> error;
};
inline ReadResult ReadAll(FileClipFrameReader& reader, size_t limit = 100000) {
  ReadResult r;
  while (r.samples.size() < limit) {
    std::shared_ptr<MediaSample> s;
    r.error = reader.NextSample(&s);
    if (r.error || !s) break;
    r.samples.push_back(std::move(s));
  }
  return r;
}

}  // namespace test
}  // namespace vlm
