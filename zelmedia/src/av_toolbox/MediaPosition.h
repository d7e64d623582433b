// Positions in a media made of consecutive segments: a segment index with a time in
// milliseconds (IdxTimed) or with a timestamp in a stream time base (IdxTimestamp), and one
// entry of a frame-time list.
#pragma once

#include <cstdint>
#include <ostream>

extern "C" {
#include <libavutil/rational.h>
}

namespace vlm {

struct IdxTimestamp;

struct IdxTimed {
  IdxTimed(int index, double ms) : segment_index(index), time_ms(ms) {}
  explicit IdxTimed(double ms) : IdxTimed(0, ms) {}
  // The timestamp rescaled from time_base to milliseconds.
  IdxTimed(const IdxTimestamp& ts, AVRational time_base);

  // The time (truncated to whole nanoseconds) rescaled to time_base.
  IdxTimestamp ToTimestamp(AVRational time_base) const;

  int32_t segment_index = -1;
  double time_ms = -1.0;       // from the start of the segment's own file
  double clip_time_ms = -1.0;  // on the whole clip; -1.0 while unset
};

struct IdxTimestamp {
  IdxTimestamp(int index, int64_t ts) : segment_index(index), timestamp(ts) {}
  // A segment and a timestamp (INT64_MIN is "none").
  bool Valid() const;

  int32_t segment_index = -1;
  int64_t timestamp = INT64_MIN;
};

struct FrameTimeEntity {
  int32_t segment_index = 0;
  double time_ms = 0.0;       // inside the segment
  double clip_time_ms = 0.0;  // on the clip
};

// "%d_%.2f" of segment and time; the clip time is not printed.
std::ostream& operator<<(std::ostream& os, const IdxTimed& position);
// segment "_" timestamp
std::ostream& operator<<(std::ostream& os, const IdxTimestamp& position);

// Milliseconds as whole nanoseconds, truncated toward zero; saturates instead of overflowing,
// and NaN gives INT64_MIN ("none").
int64_t MsToNanoseconds(double ms);
// A timestamp in time_base as milliseconds (through nanoseconds, as every position does).
double TimestampToMs(int64_t timestamp, AVRational time_base);
// Milliseconds as a timestamp in time_base (truncated to whole nanoseconds first).
int64_t MsToTimestamp(double ms, AVRational time_base);

// (a - b) in time_base as milliseconds; +-infinity when the difference overflows an int64.
double TimestampDiffMs(int64_t a, int64_t b, AVRational time_base);

}  // namespace vlm
