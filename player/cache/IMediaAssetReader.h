// The packet source that a track output pulls from: hands over the samples read for one track
// and says when that track has nothing more.
#pragma once

#include <memory>
#include <vector>

#include "av_toolbox/MediaSample.h"
#include "iosource/media_error.h"

namespace vlm {

class IMediaAssetReader {
 public:
  virtual std::shared_ptr<Error> AppendOutputSample(
      int trackId, std::vector<std::shared_ptr<MediaSample>>& out) = 0;
  virtual bool IsPacketEOF(int trackId) = 0;
  virtual ~IMediaAssetReader() = default;
};

}  // namespace vlm
