// Builds a file clip from arbitrary doubles and time-scale lists and runs every mapping
// operation on it: nothing may crash or hit undefined behaviour, and the outputs stay bounded
// (source times inside the file or the extended range, at most one repeat per millisecond).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "clips/Clip.h"
#include "logging/llog.h"

namespace {

struct Reader {
  const uint8_t* data;
  size_t size;
  double Double() {
    double v = 0;
    if (size >= sizeof v) {
      std::memcpy(&v, data, sizeof v);
      data += sizeof v;
      size -= sizeof v;
    } else {
      size = 0;
    }
    return v;
  }
  uint8_t Byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
};

void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "clip_fuzzer: check at line %d failed\n", line);
  std::abort();
}
#define Check(ok) CheckAt((ok), __LINE__)

bool InFile(const vlm::FileClip& clip, double v) {
  const double total = clip.Config().totalSrcDurationMs;
  return v >= 0 && v <= total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vlm::Configuration::GetInstance().minLevel = 4;  // keep the run quiet
  Reader in{data, size};
  auto config = std::make_shared<vlm::FileClipConfig>(std::vector<std::string>{"/m/a.mp4"});
  config->startTimeMsInSrc = in.Double();
  config->endTimeMsInSrc = in.Double();
  config->totalSrcDurationMs = in.Double();
  config->fps = in.Double();
  config->minScale = in.Double();
  const double mediaStart = in.Double();
  const double front = in.Double();
  const double back = in.Double();
  const uint8_t flags = in.Byte();
  config->avType = (flags & 1) ? vlm::AVType::AUDIO : vlm::AVType::VIDEO;
  const int scales = in.Byte() % 9;
  for (int i = 0; i < scales; ++i) {
    vlm::TimeScale t;
    t.scaleStartTimeMs = in.Double();
    t.scaleEndTimeMs = in.Double();
    t.factor = in.Double();
    t.repeatFps = in.Double();
    t.keyframeOnly = in.Byte() & 1;
    config->timeScales.push_back(t);
  }
  vlm::FileClip clip(config);
  clip.Build("video", 0, mediaStart, front, back);
  (void)clip.GetDesc();
  if (!clip.valid) {
    double a = 0, b = 0;
    Check(!clip.MapMediaTimeToSrcTime(0, &a, &b));
    Check(!clip.MapSrcTimeToMediaTime(0, &a));
    return 0;
  }
  // Beyond 2^53 ms a double no longer holds whole milliseconds, and a media range may round
  // to nothing: the range check below holds only for times that can be told apart.
  const double magnitude = std::fmax(
      std::fmax(std::fabs(config->startTimeMsInSrc), std::fabs(config->endTimeMsInSrc)),
      std::fmax(std::fmax(std::fabs(config->totalSrcDurationMs), std::fabs(mediaStart)),
                std::fmax(std::fabs(front), std::fabs(back))));
  const bool representable = magnitude < 9.0e15;
  (void)clip.GetFrontCacheTimeInSrc();
  Check(InFile(clip, clip.GetStartSrcTime()));
  (void)clip.GetEndSrcTimeMsExcludeECS();
  while (in.size >= 5 * sizeof(double)) {
    const double t = in.Double();
    const double x = in.Double();
    const double dur = in.Double();
    const double next = in.Double();
    const double nextSrc = in.Double();
    double src = 0, raw = 0, media = 0;
    if (clip.MapMediaTimeToSrcTime(t, &src, &raw)) {
      Check(std::isnan(src) || InFile(clip, src));
    }
    if (clip.MapSrcTimeToMediaTime(x, &media)) {
      const double lo = std::fmin(clip.mediaStart, clip.FullRangeEnd());
      const double hi = std::fmax(clip.mediaStart, clip.FullRangeEnd());
      Check(std::isnan(media) || !representable || !std::isfinite(hi - lo) ||
            (media >= lo && media <= hi));
    }
    clip.SeekToMediaTime(t);
    (void)clip.GetReadStartSrcTime();
    clip.ResetSeekTime();
    (void)clip.IsSampleTimeScaled(x);
    (void)clip.GetScaledSampleDuration(x, dur);
    int64_t limited = 0;
    (void)clip.GetLimitedPlayDuration(x, dur, &limited);
    // Bounded spans only: the answers hold up to one entry per millisecond of them.
    const double span = next - t;
    if (std::fabs(span) < 1e6) {
      const auto v = clip.GetRepeatedSamplesMediaTime(x, x, t, nextSrc, next);
      Check(v.size() <= std::fabs(span) + 2);
      for (size_t i = 1; i < v.size(); ++i) Check(v[i] > v[i - 1]);
    }
    // The last frame repeats up to the clip's range end, for video on through its end cutscene;
    // a negative cutscene puts that end past the full range's.
    const double repeatEnd =
        clip.ClipRangeEnd() + (config->avType == vlm::AVType::VIDEO ? clip.backExtension : 0);
    const double endSpan = repeatEnd - t;
    if (std::fabs(endSpan) < 1e6) {
      const auto v = clip.GetRepeatedEndSamplesMediaTime(t);
      Check(v.size() <= std::fabs(endSpan) + 2);
    }
  }
  return 0;
}
