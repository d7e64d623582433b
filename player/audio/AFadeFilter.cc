/*
 * Turns fade lengths and a clip's time range into an FFmpeg filter description, converting
 * milliseconds to the seconds afade expects.
 */
#include "AFadeFilter.h"

#include <algorithm>

#include "audio_layout.h"
#include "logging/llog.h"

namespace vlm {

AFadeFilter::AFadeFilter(int64_t fade_in_duration, int64_t fade_out_duration, int64_t start_time,
                         int64_t end_time, const AVRational& time_base)
    : SisoFilter(time_base),
      fade_in_duration_(fade_in_duration),
      fade_out_duration_(fade_out_duration),
      start_time_(start_time),
      end_time_(end_time) {}

std::string AFadeFilter::GenFilterDesc() {
  LLOG(I) << "input start time: " << start_time_;
  const int64_t span = end_time_ - start_time_;
  const int64_t fade_in = std::min(fade_in_duration_, span);
  // With a span of 1000, a fade-in of 800 and a fade-out of 500, the fade-out shrinks to 200 and
  // starts at 800, so the two never overlap.
  const int64_t fade_out = std::min(fade_out_duration_, span - fade_in);
  // Also reached when the end precedes the start. acopy passes the audio through unchanged, so the
  // description is never empty.
  if (fade_in <= 0 && fade_out <= 0) {
    LLOG(W) << "both fade in and fade out duration are zero, fallback to acopy filter";
    return "acopy";
  }
  std::string desc;
  if (fade_in > 0) {
    desc += "afade=t=in:st=" + FormatDescNumber(start_time_ / 1000.0) +
            ":d=" + FormatDescNumber(fade_in / 1000.0);
  }
  if (fade_in > 0 && fade_out > 0) desc += ",";
  if (fade_out > 0) {
    desc += "afade=t=out:st=" + FormatDescNumber((end_time_ - fade_out) / 1000.0) +
            ":d=" + FormatDescNumber(fade_out / 1000.0);
  }
  return desc;
}

}  // namespace vlm
