// One presentation step as the decoders hand it to the render side: the main samples and a
// second list (empty unless the step carries a second stream or a cutscene's previous clip),
// with the player engine's stamps. Read-only for the render core.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "av_toolbox/MediaSample.h"

namespace vlm {

struct VideoSampleGroup {
  std::vector<std::shared_ptr<MediaSample>> samples;
  std::vector<std::shared_ptr<MediaSample>> secondSamples;
  int32_t flags = 0;          // 2: the video queue discards the group
  int32_t engineNumber = -1;  // the playback engine that made it
};

}  // namespace vlm
