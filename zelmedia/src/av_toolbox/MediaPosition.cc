/*
 * Converts positions between fractional milliseconds and stream timestamps, going through whole
 * nanoseconds in both directions so that the position types and the free functions round alike.
 * The log operators only format.
 */
#include "MediaPosition.h"

#include <cmath>

#include "logging/llog.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace vlm {
namespace {
constexpr AVRational kNanoseconds = {1, 1000000000};
}  // namespace

IdxTimed::IdxTimed(const IdxTimestamp& ts, AVRational time_base)
    : segment_index(ts.segment_index), time_ms(TimestampToMs(ts.timestamp, time_base)) {}

IdxTimestamp IdxTimed::ToTimestamp(AVRational time_base) const {
  return IdxTimestamp(segment_index, MsToTimestamp(time_ms, time_base));
}

bool IdxTimestamp::Valid() const { return segment_index >= 0 && timestamp != INT64_MIN; }

std::ostream& operator<<(std::ostream& os, const IdxTimed& position) {
  return os << StringPrintf("%d_%.2f", position.segment_index, position.time_ms);
}

std::ostream& operator<<(std::ostream& os, const IdxTimestamp& position) {
  return os << position.segment_index << "_" << position.timestamp;
}

int64_t MsToNanoseconds(double ms) {
  // NaN fails both range tests below and would reach the integer cast, which is undefined for it.
  if (std::isnan(ms)) return INT64_MIN;
  const double ns = ms * 1e6;
  // 2^63 is exactly representable; anything at or beyond it would overflow the cast.
  if (ns >= 9223372036854775808.0) return INT64_MAX;
  if (ns <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(ns);
}

double TimestampToMs(int64_t timestamp, AVRational time_base) {
  return static_cast<double>(av_rescale_q(timestamp, time_base, kNanoseconds)) / 1e6;
}

// The rescale rounds to nearest, which absorbs the truncation: in 1/90000, timestamp 3003 becomes
// 33.366667 ms, and that comes back as 3003.
int64_t MsToTimestamp(double ms, AVRational time_base) {
  return av_rescale_q(MsToNanoseconds(ms), kNanoseconds, time_base);
}

double TimestampDiffMs(int64_t a, int64_t b, AVRational time_base) {
  int64_t diff = 0;
  // An overflowed diff has wrapped and may carry the wrong sign, so the direction comes from
  // comparing a and b.
  if (__builtin_sub_overflow(a, b, &diff)) return a > b ? HUGE_VAL : -HUGE_VAL;
  return TimestampToMs(diff, time_base);
}

}  // namespace vlm
