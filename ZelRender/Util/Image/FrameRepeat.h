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

namespace frame_stamp_detail {
// The record gains a serial id and a stream field with the playback engine's requests; until
// then no serial id is known (so nothing repeats) and every sample is of stream 0.
template <typename Meta>
auto SerialId(const Meta& m, int) -> decltype(int32_t(m.serial_id)) { return m.serial_id; }
template <typename Meta>
int32_t SerialId(const Meta&, long) { return -1; }
template <typename Meta>
auto Stream(const Meta& m, int) -> decltype(int32_t(m.stream)) { return m.stream; }
template <typename Meta>
int32_t Stream(const Meta&, long) { return 0; }
}  // namespace frame_stamp_detail

// The player's file-clip reader fills the source identifiers with the clip index and the part.
template <typename Meta>
FrameStamp MakeFrameStamp(const Meta& meta) {
  FrameStamp s;
  s.firstSourceId = meta.clip_index;
  s.secondSourceId = meta.part_index;
  s.serialId = frame_stamp_detail::SerialId(meta, 0);
  s.stream = frame_stamp_detail::Stream(meta, 0);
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
