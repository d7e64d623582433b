/*
 * Resolves a frame time in two stages. The member function settles which frame time and segment
 * offset apply; the static one picks a base time from the timelapse, the exposure record or the
 * plain offset, then adds the gyro offset and steps back half the shutter time.
 */
#include "Util/GyroTimeConverter.h"

#include "logging/llog.h"

namespace zelrender {

double GyroTimeConverter::ToGyroTimeMs(vlm::IdxTimed frame, int sensorIndex) const {
  double t = frame.time_ms;
  if (timeMap) t = timeMap->MapToOriginSrcTimeMs(t);
  const int s = frame.segment_index;
  if (s < 0 || static_cast<size_t>(s) >= segmentTimeOffsets.size()) {
    LLOG(W) << "GyroTimeConverter can not get gyro time offset, segment: " << s;
    return 0.0;
  }
  const double o = segmentTimeOffsets[static_cast<size_t>(s)];
  // Set after the segment check, so a bad segment still gives 0, and after the time map, whose
  // result it discards.
  if (fixedFrameTime) t = *fixedFrameTime;
  vlm::IdxTimed resolved(s, t);
  resolved.clip_time_ms = frame.clip_time_ms;
  return ConvertToGyroTimeMs(resolved, o, gyroTimeOffset, resolveMethod, sensorIndex, exposures,
                             timelapse);
}

double GyroTimeConverter::ConvertToGyroTimeMs(
    const vlm::IdxTimed& frame, double segmentOffsetMs, double gyroTimeOffsetMs,
    GyroTimestampResolveMethod method, int sensorIndex,
    const std::vector<std::shared_ptr<ExposureRawData>>& exposures,
    const std::shared_ptr<TimelapseRawData>& timelapse) {
  const double t = frame.time_ms;
  ExposureRawData* e = nullptr;
  if (!exposures.empty()) {
    const bool valid = sensorIndex >= 0 && static_cast<size_t>(sensorIndex) < exposures.size();
    e = exposures[valid ? static_cast<size_t>(sensorIndex) : 0].get();
  }
  double b = t + segmentOffsetMs;
  // A timelapse record takes precedence over the resolve method.
  if (timelapse) {
    b = timelapse->SystemTimestampFromVideoPts(
        timelapse->SystemTimestampToVideoPts(segmentOffsetMs) + t);
  } else if (method == GyroTimestampResolveMethod::kExposureData) {
    if (exposures.empty()) {
      LLOG(W) << "use exposure data map gyro timestamp, but empty, stabilizer maybe bad effect";
    } else if (e != nullptr) {
      b = e->SystemTimestampMsFromVideoPts(frame);
    }
  }
  if (e == nullptr) return b + gyroTimeOffsetMs;
  // The shutter speed is in seconds: with b 5100, offset 20 and shutter 0.01, the result is 5120 -
  // 5 = 5115.
  return b + gyroTimeOffsetMs - 0.5 * e->GetShutterSpeed(b + gyroTimeOffsetMs) * 1000.0;
}

}  // namespace zelrender
