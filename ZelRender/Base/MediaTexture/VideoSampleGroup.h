// One presentation step as the decoders hand it to the render side: the main samples and a
// second list (empty unless the step carries a second stream). Read-only for the render core.
#pragma once

#include <memory>
#include <vector>

#include "av_toolbox/MediaSample.h"

namespace vlm {

struct VideoSampleGroup {
  std::vector<std::shared_ptr<MediaSample>> samples;
  std::vector<std::shared_ptr<MediaSample>> secondSamples;
};

}  // namespace vlm
