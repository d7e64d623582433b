#include "MediaTime.h"

#include <cmath>
#include <limits>

#include "av_toolbox/MediaPosition.h"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

namespace vlm {
namespace {
constexpr AVRational kNanoseconds{1, 1000000000};
constexpr auto kRounding = static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX);
}  // namespace

int64_t MsToPts(double ms, AVRational timeBase) {
  if (std::isnan(ms)) return AV_NOPTS_VALUE;
  return RescalePts(MsToNanoseconds(ms), kNanoseconds, timeBase);
}

double PtsToMs(int64_t pts, AVRational timeBase) {
  if (pts == AV_NOPTS_VALUE) return std::numeric_limits<double>::quiet_NaN();
  if (pts == INT64_MAX) return std::numeric_limits<double>::infinity();
  return static_cast<double>(RescalePts(pts, timeBase, kNanoseconds)) / 1000000.0;
}

int64_t RescalePts(int64_t pts, AVRational from, AVRational to) {
  // PASS_MINMAX keeps INT64_MIN (no pts) and INT64_MAX; plain av_rescale_q turns an overflow
  // into INT64_MIN, which would read as "no start" instead of "never".
  return av_rescale_q_rnd(pts, from, to, kRounding);
}

}  // namespace vlm
