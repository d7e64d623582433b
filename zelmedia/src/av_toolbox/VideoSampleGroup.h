// One presentation step as the decoders hand it to the render side: the main samples and a
// second list (empty unless the step carries a second stream or a cutscene's previous clip),
// with the player engine's stamps. Read-only for the render core.
#pragma once

#include <cstdint>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "av_toolbox/MediaSample.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace vlm {

struct VideoSampleGroup {
  std::vector<std::shared_ptr<MediaSample>> samples;
  std::vector<std::shared_ptr<MediaSample>> secondSamples;
  int32_t flags = 0;          // 2: the video queue discards the group
  int32_t engineNumber = -1;  // the playback engine that made it

  // The media time of the first sample; 0 without samples.
  double Time() const {
    return samples.empty() || !samples.front() ? 0.0 : samples.front()->meta->media_time_ms;
  }

  // For log lines: the first sample's times, clip and format, and the first second sample's.
  std::string Description() const {
    std::ostringstream os;
    os << std::fixed;
    Describe(os, "", samples);
    if (!secondSamples.empty()) {
      os << ", ";
      Describe(os, "cs ", secondSamples);
    }
    return os.str();
  }

 private:
  static void Describe(std::ostringstream& os, const char* prefix,
                       const std::vector<std::shared_ptr<MediaSample>>& list) {
    const MediaSample* first = list.empty() ? nullptr : list.front().get();
    const char* format = nullptr;
    if (first && first->GetFrame()) {
      format = av_get_pix_fmt_name(static_cast<AVPixelFormat>(first->GetFrame()->format));
    }
    os << prefix << "sample time: " << (first ? first->meta->media_time_ms : 0.0)
       << ", clip: " << (first ? first->meta->clip_index : -1)
       << ", src: " << (first ? first->meta->source_time_ms : 0.0)
       << ", format: " << (format ? format : "null") << ", part count: " << list.size();
  }
};

}  // namespace vlm
