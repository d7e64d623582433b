// Fades a clip's audio in at its start and out at its end (FFmpeg's afade).
#pragma once

#include <cstdint>
#include <string>

#include "audio/SisoFilter.h"

namespace vlm {

class AFadeFilter : public SisoFilter {
 public:
  // Durations and times in ms on the time line of the input pts.
  AFadeFilter(int64_t fade_in_duration, int64_t fade_out_duration, int64_t start_time,
              int64_t end_time, const AVRational& time_base);

  // The fade-in takes what the clip's span allows first; the fade-out gets the rest.
  std::string GenFilterDesc() override;

 private:
  int64_t fade_in_duration_;
  int64_t fade_out_duration_;
  int64_t start_time_;
  int64_t end_time_;
};

}  // namespace vlm
