/*
 * Turns the timing of one set of lens frames into a flow map and a frame rotation. The constructor
 * takes the stabilizer and exposure lists from the driver and sizes the map; init then sets the
 * delay, sweep time and viewport filter from the parameters; computeFlowMap relies on both. The
 * free functions hold the timing rules those two apply. sourceSize and timeScale are public and
 * read by init, so other values must be set before it runs.
 */
#include "stitch/stillvane_manager.h"

#include <algorithm>
#include <cmath>

#include "lens/offset_convert.h"
#include "logging/llog.h"
#include "stitch/multifisheye_blender.h"
#include "stitch/ostra_stabilizer.h"
#include "stitch/previewerex.h"
#include "stitch/stitch_param.h"

namespace {

constexpr double kDefaultDelayMs = 82.0;
// What the record reader stores for a missing delay attribute (-1 ms in seconds).
constexpr double kMissingDelay = -1.0 / 1000;
// Matches the number the parameter reader gives "vr180_4lens"; plain "vr180" reads as 6 and does
// not match.
constexpr int kBlendModeVr180 = 7;
constexpr int kPlatformOpenCL = 2;
constexpr double kFeedStep = 0.025;

}  // namespace

double FlowDelayTimeMs(double recordDelay) {
  // The exact comparison holds because GyroParam::read forms its missing value with the same
  // division, -1.0 / 1000.
  if (recordDelay == 0 || recordDelay == kMissingDelay) return kDefaultDelayMs;
  return recordDelay * 1000;
}

double FlowSweepTimeMs(double recordSweep, int width, int height, double fallback) {
  if (recordSweep != 0) return recordSweep / 1000;
  // The shape test multiplies in 64-bit integers, so there is no rounding or overflow: 3840x2160
  // gives 2160 * 16 = 34560 = 3840 * 9, hence 22.32.
  const int64_t w = width, h = height;
  if (h * 16 == w * 9) return 22.32;
  if (h * 4 == w * 3) return 15.26;
  return fallback;
}

double HalfExposureMs(const ExposureList& list, double timeMs) {
  if (list.empty()) return 0;
  if (list.size() == 1) return list.front().second * 500;
  // The list must be sorted by time. The search ends with hi == lo + 1, and the end segments also
  // serve times outside the list. With (0, 0.01) and (100, 0.02), time 50 gives 0.015 s and so 7.5
  // ms; time 200 gives a = 2, 0.03 s and 15 ms.
  size_t lo = 0, hi = list.size() - 1;
  while (lo + 1 < hi) {
    const size_t mid = (lo + hi) / 2;
    if (list[mid].first > timeMs) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  const double span = list[lo + 1].first - list[lo].first;
  double exposure = list[lo].second;
  if (span != 0) {
    const double a = (timeMs - list[lo].first) / span;
    exposure = (1 - a) * list[lo].second + a * list[lo + 1].second;
  }
  return exposure * 1000 * 0.5;
}

std::string FlowOffset(const StitchParam& param) {
  std::string offset = param.blend.panoOffset;
  const GyroParam& gyro = param.gyro;
  if (gyro.enable && gyro.imuRotationX == 1 && gyro.imuRotationY == 0 && gyro.imuRotationZ == 0 &&
      gyro.imuRotationW == 0) {
    // Eigen's constructor takes w first, so this is x = 1, the same rotation the test above looks
    // for.
    VelmoraLens::OffsetConvert::rotateOffset(offset, offset, Eigen::Quaterniond(0, 1, 0, 0));
  }
  return offset;
}

std::vector<double> LensTimeOffsets(const GyroParam& gyro, int64_t lensCount, double scale) {
  std::vector<double> offsets;
  for (int64_t i = 0; i < lensCount; ++i) {
    const size_t k = static_cast<size_t>(i);
    const double start = k < gyro.startTs.size() ? gyro.startTs[k] : gyro.timeOffset;
    offsets.push_back((start - gyro.timeOffset) * scale);
  }
  return offsets;
}

StillvaneManager::StillvaneManager(PreviewerEx& driver,
                                   std::shared_ptr<MultifisheyeBlender> blender,
                                   int64_t lensCount)
    : blender(std::move(blender)), lensCount(lensCount) {
  if (driver.stabilizer) {
    gyroStabilizer = driver.stabilizer->gyroStabilizer;
    if (driver.stabilizer->gyroManager) exposureLists = driver.stabilizer->gyroManager->exposureLists;
  }
  system = std::make_shared<stillvane::MultiStillvaneSystem>();
  // The lens maps are stacked vertically: six lenses at 800x400 need 2400 rows of 800 cells. A
  // negative count makes an empty map.
  const int rows = static_cast<int>(mapSize.y() * std::max<int64_t>(lensCount, 0));
  flowMap.create(rows, mapSize.x(), CV_32FC2);
  system->computeType_ = stillvane::StillvaneRender2::CPU;
  // The parameter of the same name was moved from in the initialiser list, so the member must be
  // reached through this.
  if (this->blender && this->blender->blenderPlatform() == kPlatformOpenCL) {
    flowMapUMat.create(rows, mapSize.x(), CV_32FC2);
  }
}

bool StillvaneManager::init(StitchParam& param) {
  const GyroParam& gyro = param.gyro;
  lensTimeOffsets = LensTimeOffsets(gyro, lensCount, timeScale);
  const std::string offset = FlowOffset(param);
  const int set = system->init(offset, mapSize, Eigen::Vector2i(param.output.width, param.output.height),
                               sourceSize, gyroStabilizer, true);
  delayTime = FlowDelayTimeMs(gyro.delayTime);
  // The current sweepTime is the fallback for other frame shapes, so a second init would fall back
  // to the first one's result.
  sweepTime = FlowSweepTimeMs(gyro.sweepTime, sourceSize.x(), sourceSize.y(), sweepTime);
  system->sweepTime_ = sweepTime * 0.001;
  const Eigen::Quaterniond qbm = system->GetProperQbm();
  system->qbm_ = qbm;

  if (param.blend.mode == kBlendModeVr180 || gyro.stillvaneMode == 2) {
    viewportFilter =
        vlm::FootageFilterBase_FIR::create(static_cast<vlm::Stabilizer::FootageFilterType>(0));
    if (viewportFilter) {
      viewportFilter->stabType_ = vlm::Stabilizer::kFullDirectional;
      viewportFilter->setMinTimeStep(kFeedStep);
      viewportFilter->stabType_ = vlm::Stabilizer::kZDirectional;
      if (param.blend.mode == kBlendModeVr180) {
        // vr180Yaw is in radians and M_PI / 6 adds 30 degrees. A yaw of pi gives theta = 210
        // degrees and the direction (0.866, 0.5, 0) before qbm turns it.
        const double theta = static_cast<double>(param.blend.vr180Yaw) + M_PI / 6;
        viewportFilter->setCenterViewPort(qbm * Eigen::Vector3d(-std::cos(theta), -std::sin(theta), 0));
      }
      double duration = 0;
      for (const auto& group : param.input.fileGroups) {
        const auto* video = dynamic_cast<const VideoFileGroup*>(group.get());
        if (video) duration += static_cast<double>(video->trimEnd) - video->trimStart;
      }
      // Bounds the feed loop, whose step count is duration / 0.025: 10 s already takes 400
      // samples.
      if (!std::isfinite(duration) || duration > kMaxGyroFeedSpan) {
        LLOG(W) << "video duration " << duration << " s is out of range: no viewport feed";
      } else if (duration > 0 && gyroStabilizer) {
        for (size_t i = 0;; ++i) {
          // Time comes from the index rather than a running sum, so rounding errors do not build
          // up.
          const double t = static_cast<double>(i) * kFeedStep;
          if (!(t < duration)) break;
          Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
          gyroStabilizer->getSmoothedQuaternion(q, t);
          viewportFilter->feed(q, t, -1.0);
        }
      }
      viewportFilter->commit();
    }
  }
  return set == 0;
}

Eigen::Matrix3d StillvaneManager::computeFlowMap(
    const FisheyeOrigin<std::shared_ptr<AVFrame>>& origin, double scale) {
  stillvane::TimeVector times;
  stillvane::ModeVector modes;
  const double numerator = timeBase.x(), denominator = timeBase.y();
  auto frameTime = [&](int lens) {
    const std::shared_ptr<AVFrame> frame = origin.getFrameAt(lens);
    const double pts = frame ? static_cast<double>(frame->pts) : 0.0;
    return frameTimeOffset / 1000 + pts * numerator / denominator;
  };
  // Gives the viewport filter a time even without lenses; after the loop t is the last lens's
  // frame time.
  double t = frameTime(0);
  // Exposure is used when there is a list for each lens; otherwise no lens gets the correction.
  const bool exposures = exposureLists.size() >= static_cast<size_t>(std::max<int64_t>(lensCount, 0));
  for (int64_t i = 0; i < lensCount; ++i) {
    const size_t k = static_cast<size_t>(i);
    t = frameTime(static_cast<int>(i));
    const double half = exposures ? HalfExposureMs(exposureLists[k], t * 1000) : 0.0;
    const double lensOffset = k < lensTimeOffsets.size() ? lensTimeOffsets[k] : 0.0;
    // With delay 82, no lens offset, half exposure 5 and scale 0.001 the lens time is t + 0.077.
    times.push_back((delayTime + lensOffset - half) * scale + t);
    modes.push_back(static_cast<vlm::SweepMode>(1));
  }

  // Wraps flowMap's own memory, so the system writes into it directly. step1() counts floats, two
  // per cell, so half of it is the row stride in Vector2f units.
  Eigen::Map<stillvane::FlowMap, 0, Eigen::OuterStride<>> map(
      reinterpret_cast<Eigen::Vector2f*>(flowMap.ptr()), flowMap.rows, flowMap.cols,
      Eigen::OuterStride<>(static_cast<Eigen::Index>(flowMap.step1() / 2)));
  const Eigen::Quaterniond q = system->getEquirectangleFlowMap(times, modes, map);

  if (blender) {
    switch (blender->blenderPlatform()) {
      case 0:
      case 3:
      case 4:
        blender->setFisheye2SphereMap(flowMap);
        break;
      case kPlatformOpenCL:
        flowMapUMat = flowMap.getUMat(cv::ACCESS_RW);
        blender->setFisheye2SphereMap(flowMapUMat);
        break;
      default:
        break;
    }
  }

  Eigen::Matrix3d r = q.toRotationMatrix();
  if (viewportFilter) {
    Eigen::Quaterniond view = Eigen::Quaterniond::Identity();
    viewportFilter->getSmoothedFootageOrient(t, view);
    // The view rotation stands on the right, so it acts on a vector before the flow system's
    // rotation.
    r = r * view.toRotationMatrix();
  }
  return r;
}
