// StillvaneManager: the stabilisation flow of one gyro-stabilised video preview. From the frame
// times, the exposure records and the rolling-shutter timing of each lens it has the
// stabilisation-flow system compute the per-lens flow map, hands the map to the preview back end
// and answers the frame's rotation. Made for one preview and released after it; stitch thread
// only. The rules shared with the photo flow path are free functions below.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "stabilizer/footage/footage_filter_fir.h"
#include "stabilizer/gyro/gyro_stabilizer.h"
#include "stillvane/multi_stillvane_system.h"
#include "stitch/fisheye_origin.h"

extern "C" {
#include <libavutil/frame.h>
}

class MultifisheyeBlender;
class PreviewerEx;
class StitchParam;
struct GyroParam;

using ExposureList = std::vector<std::pair<double, double>>;  // (time in ms, exposure in s)

// The delay between a frame's time stamp and its exposure, in ms, from the record's value in
// seconds: 82 ms when the record has none (0, or the -0.001 of a missing attribute).
double FlowDelayTimeMs(double recordDelay);
// The rolling-shutter time in ms: the record's value (in microseconds) / 1000 when given, else
// by the frame shape (16:9 22.32, 4:3 15.26, otherwise `fallback`).
double FlowSweepTimeMs(double recordSweep, int width, int height, double fallback = 24.0);
// Half the exposure time, in ms, at `timeMs` along one lens's exposure list: interpolated, and
// extrapolated outside it; two entries at one time take the earlier entry's exposure.
double HalfExposureMs(const ExposureList& list, double timeMs);
// The offset the flow system works on: the record's pano offset, half-turned about x when the
// gyro is enabled and the IMU rotation is exactly (1, 0, 0, 0).
std::string FlowOffset(const StitchParam& param);
// Per lens: (start time - timeOffset) * scale, 0 for a lens without a start time.
std::vector<double> LensTimeOffsets(const GyroParam& gyro, int64_t lensCount, double scale);

class StillvaneManager {
 public:
  StillvaneManager(PreviewerEx& driver, std::shared_ptr<MultifisheyeBlender> blender,
                   int64_t lensCount);

  // False when the flow system takes no lens from the offset.
  bool init(StitchParam& param);
  // Fills the flow map for the origin's frames, gives it to the blender and answers the
  // frame's rotation.
  Eigen::Matrix3d computeFlowMap(const FisheyeOrigin<std::shared_ptr<AVFrame>>& origin,
                                 double scale);

  cv::Mat flowMap;
  cv::UMat flowMapUMat;
  std::shared_ptr<MultifisheyeBlender> blender;
  std::shared_ptr<vlm::Stabilizer::GyroStabilizer> gyroStabilizer;
  std::vector<ExposureList> exposureLists;
  std::shared_ptr<vlm::FootageFilterBase_FIR> viewportFilter;
  std::shared_ptr<stillvane::MultiStillvaneSystem> system;
  Eigen::Vector2i mapSize{800, 400};
  std::vector<double> lensTimeOffsets;
  double delayTime = 82.0;
  double sweepTime = 24.0;
  Eigen::Vector2i timeBase{1, 1000};
  int64_t lensCount = 0;
  Eigen::Vector2i sourceSize{3840, 2160};
  double frameTimeOffset = 0;
  double timeScale = 0.001;
};
