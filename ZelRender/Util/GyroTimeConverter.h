// Maps a frame's video time (segment and time inside it) to the gyro time of the middle of its
// exposure, in ms: per-segment clock offsets, an optional time map of re-timed footage, the
// exposure and timelapse records, and a fixed frame time. The creator sets every field; the
// converter only reads them.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "Stabilization/FixedExposureRawData.h"
#include "Stabilization/FixedTimeMapRawData.h"
#include "Stabilization/FixedTimelapseRawData.h"
#include "av_toolbox/MediaPosition.h"

namespace zelrender {

// 1 resolves through the exposure records; any other value adds the segment's clock offset.
enum class GyroTimestampResolveMethod : int {
  kSegmentOffset = 0,
  kExposureData = 1,
};

class GyroTimeConverter {
 public:
  // Sensor 0 or 1; a sensor without records falls back to the first one.
  double ToGyroTimeMs(vlm::IdxTimed frame, int sensorIndex) const;

  static double ConvertToGyroTimeMs(const vlm::IdxTimed& frame, double segmentOffsetMs,
                                    double gyroTimeOffsetMs, GyroTimestampResolveMethod method,
                                    int sensorIndex,
                                    const std::vector<std::shared_ptr<ExposureRawData>>& exposures,
                                    const std::shared_ptr<TimelapseRawData>& timelapse);

  std::vector<double> segmentTimeOffsets;  // ms: system time of each segment's first frame
  double gyroTimeOffset = 0.0;             // ms, added to every resolved time
  std::vector<std::shared_ptr<ExposureRawData>> exposures;  // by sensor
  std::shared_ptr<TimelapseRawData> timelapse;
  std::shared_ptr<TimeMapRawData> timeMap;
  GyroTimestampResolveMethod resolveMethod = GyroTimestampResolveMethod::kSegmentOffset;
  std::optional<double> fixedFrameTime;  // ms; replaces every frame's own time when set
};

}  // namespace zelrender
