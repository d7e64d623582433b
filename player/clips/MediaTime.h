// The player's one conversion between millisecond times and stream pts: milliseconds become
// whole nanoseconds (truncated) and are rescaled from 1/1000000000 to the stream's time base,
// and back. AV_NOPTS_VALUE ("no time") and INT64_MAX ("never", e.g. discard all) pass through
// unchanged instead of being rescaled into other values.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/rational.h>
}

namespace vlm {

// NaN gives AV_NOPTS_VALUE; beyond the int64 range of nanoseconds it saturates.
int64_t MsToPts(double ms, AVRational timeBase);
// AV_NOPTS_VALUE gives NaN; INT64_MAX gives +infinity.
double PtsToMs(int64_t pts, AVRational timeBase);
// A pts from one time base to another; AV_NOPTS_VALUE and INT64_MAX stay as they are.
int64_t RescalePts(int64_t pts, AVRational from, AVRational to);

}  // namespace vlm
