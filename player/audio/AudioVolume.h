// Scales a clip's audio by a linear factor (FFmpeg's volume), changeable while the graph runs.
#pragma once

#include <memory>
#include <string>

#include "audio/SisoFilter.h"

namespace vlm {

class AudioVolume : public SisoFilter {
 public:
  AudioVolume(double volume, const AVRational& time_base);

  std::string GenFilterDesc() override;
  // Stored for later graphs and sent to the running one; a refused command leaves the running
  // graph at the old volume. Empty on success.
  std::shared_ptr<Error> UpdateVolume(double volume);

 private:
  double volume_;
};

}  // namespace vlm
