// Whether two samples carry the same frame, from the identity fields of their metadata: the
// two source identifiers, the serial id of the play or seek request, and the presentation time.
#pragma once

#include <cstdint>

#include "av_toolbox/MediaSample.h"

namespace zelrender {

// The fields read from a sample's metadata; -1 while unset.
struct FrameStamp {
  int32_t firstSourceId = -1;
  int32_t secondSourceId = -1;
  int32_t serialId = -1;
  double pts = -1.0;
  int32_t stream = 0;
};

// The player's file-clip reader fills the source identifiers with the clip index and the part,
// and the engine stamps the serial of its play or seek request.
template <typename Meta>
FrameStamp MakeFrameStamp(const Meta& meta) {
  FrameStamp s;
  s.firstSourceId = meta.clip_index;
  s.secondSourceId = meta.part_index;
  s.serialId = meta.serial;
  s.stream = meta.stream;
  s.pts = meta.pts_ms;
  return s;
}

// False when a's serial id or first source identifier is unset; otherwise true exactly when
// the identifiers and serial ids are equal and the times differ by less than 0.001.
bool IsRepeatFrame(const FrameStamp& a, const FrameStamp& b);
inline bool IsRepeatFrame(const vlm::MediaSampleMeta& a, const vlm::MediaSampleMeta& b) {
  return IsRepeatFrame(MakeFrameStamp(a), MakeFrameStamp(b));
}

}  // namespace zelrender
