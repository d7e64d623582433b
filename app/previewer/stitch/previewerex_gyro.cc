// The gyro side of the preview driver: the stabiliser set-up of the previewed moment and the
// gyro-stabilised video and image blends.
#include <cmath>

#include "logging/llog.h"
#include "stitch/frame_converter.h"
#include "stitch/image_metadata.h"
#include "stitch/multifisheye_blender.h"
#include "stitch/ostra_gyro_leveling.h"
#include "stitch/ostra_stabilizer.h"
#include "stitch/previewerex.h"
#include "stitch/stillvane_manager.h"
#include "stitch/stitch_param.h"

namespace {

constexpr int kVideoSource = 1;
constexpr int kRawSource = 5;
constexpr int kBlendModeVr180 = 7;
// Passed as the gyro type for photos and also for video without the flow system; flow video passes
// the stabilizer's own type.
constexpr int kStillGyroType = 24;
// The flow map is twice as wide as high because an equirectangular picture spans 360 by 180
// degrees.
constexpr int kFlowMapWidth = 800;
constexpr int kFlowMapHeight = 400;

// Copies by row and column index because Eigen stores matrices by column by default and cv::Mat by
// row. A raw memory copy would transpose the matrix, which for a rotation means its inverse.
cv::Mat ToSinglePrecision(const Eigen::Matrix3d& r) {
  cv::Mat m(3, 3, CV_32F);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m.at<float>(i, j) = static_cast<float>(r(i, j));
  return m;
}

// Lens 0's photo: the first file of the first group; empty when the job has none.
std::string LensZeroPhoto(const StitchParam& param) {
  const auto& groups = param.input.type == kRawSource ? param.input.rawFileGroups
                                                      : param.input.fileGroups;
  // The tests run in this order so that front() is never called on an empty list or through a null
  // group.
  if (groups.empty() || !groups.front() || groups.front()->files.empty()) return std::string();
  return groups.front()->files.front();
}

// The stabilisation-flow video blend: 1012 when the flow system takes no lens from the offset.
int BlendVideoWithFlow(PreviewerEx& driver, StitchParam& param, const BlendOptions& options,
                       cv::Mat& preview, cv::Mat& rotation) {
  const auto& frameOrigin = driver.frameOrigin;
  const auto& blender = driver.blender;
  // Every lens's frame time goes into the flow; a missing frame must not reach it.
  const int64_t lenses = param.input.lensCount;
  bool complete = frameOrigin && lenses >= 0 && frameOrigin->size() >= lenses;
  for (int i = 0; complete && i < lenses; ++i) complete = frameOrigin->getFrameAt(i) != nullptr;
  // With a lens count of 0 the loop above looks at no frame and `complete` stays true, so frame 0
  // is checked on its own before its width and height are read.
  if (!complete || !frameOrigin->getFrameAt(0)) {
    LLOG(E) << "lens frames are missing; nothing to blend.";
    return kImageIsEmpty;
  }
  auto manager = std::make_shared<StillvaneManager>(driver, blender, lenses);
  const std::shared_ptr<AVFrame> first = frameOrigin->getFrameAt(0);
  manager->sourceSize = Eigen::Vector2i(first->width, first->height);
  if (!manager->init(param)) {
    LLOG(E) << "failed to initialize flow state manager...";
    return kFailedToInitStitcher;
  }
  manager->frameTimeOffset = 0;
  manager->timeBase = Eigen::Vector2i(1, 1000);
  cv::Mat m = ToSinglePrecision(manager->computeFlowMap(*frameOrigin, 0.001));
  // The blender takes the rotation as state, so it has to be set before blend runs. The same
  // matrix goes out through `rotation`, which keeps the reported view and the picture in step.
  blender->setRotation(m);
  std::shared_ptr<AVFrame> out;
  const int result = blender->blend(out, options);
  // The manager was given the blender, so it is held until the blend has finished and released
  // before the result is converted.
  manager.reset();
  if (out) frameToMat(out, preview);
  m.copyTo(rotation);
  return result;
}

// The photo's flow rotation: the flow system's orientation at its EXIF time, times the record's
// view rotation.
Eigen::Matrix3d ImageFlowRotation(const OstraStabilizer& stabilizer, StitchParam& param) {
  const GyroParam& gyro = param.gyro;
  // A job without a lens-0 photo has no time stamp (0) and no size.
  const std::string photo = LensZeroPhoto(param);
  int64_t ts = 0;
  int width = 0, height = 0;
  if (!photo.empty()) {
    ImageMetadata meta(photo);
    ts = meta.readTimestamp();
    width = meta.getWidth();
    height = meta.getHeight();
  }
  const double sweep = FlowSweepTimeMs(gyro.sweepTime, width, height);
  const double delay = FlowDelayTimeMs(gyro.delayTime);
  const std::string offset = FlowOffset(param);

  // A negative count becomes 0, which keeps the map height and the loop bounds from going
  // negative.
  const int64_t lenses = std::max<int64_t>(param.input.lensCount, 0);
  stillvane::MultiStillvaneSystem system;
  stillvane::StabilizerPtr gyroStabilizer = stabilizer.gyroStabilizer;
  system.computeType_ = stillvane::StillvaneRender2::CPU;
  system.init(offset, Eigen::Vector2i(kFlowMapWidth, kFlowMapHeight),
              Eigen::Vector2i(param.output.width, param.output.height),
              Eigen::Vector2i(width, height), gyroStabilizer, true);
  // FlowSweepTimeMs answers in milliseconds while the system works in seconds, so a sweep of 20 is
  // stored as 0.02.
  system.sweepTime_ = sweep * 0.001;
  system.qbm_ = system.GetProperQbm();

  const std::vector<double> lensOffsets = LensTimeOffsets(gyro, lenses, 0.001);
  const std::vector<ExposureList>& exposures = stabilizer.gyroManager->exposureLists;
  // Exposure times are used if there is a list for every lens; otherwise all lenses take a half
  // exposure of 0, so that no index runs past the lists.
  const bool haveExposures = exposures.size() >= static_cast<size_t>(lenses);
  // The time stamp is in microseconds and `t` in seconds: 5000000 becomes 5.0. HalfExposureMs
  // takes milliseconds, hence the factor of 1000 below.
  const double t = static_cast<double>(ts) / 1000000.0;
  stillvane::TimeVector times;
  stillvane::ModeVector modes;
  for (int64_t i = 0; i < lenses; ++i) {
    const size_t k = static_cast<size_t>(i);
    const double half = haveExposures ? HalfExposureMs(exposures[k], t * 1000) : 0.0;
    // Offset, delay and half exposure are milliseconds and are scaled before the photo's time is
    // added. With offset 2, delay 10, half exposure 4 and t = 5.0 the lens time is 5.008 s.
    times.push_back((lensOffsets[k] + delay - half) * 0.001 + t);
    modes.push_back(static_cast<vlm::SweepMode>(1));
  }
  // The map has 400 rows for each lens, so two lenses need 800 x 800. It is scratch space here:
  // the returned quaternion is what the caller uses.
  stillvane::FlowMap map(kFlowMapHeight * lenses, kFlowMapWidth);
  const Eigen::Quaterniond qf = system.getEquirectangleFlowMap(times, modes, map);

  // The record's view quaternion, its components taken as (w, z, x, y).
  const Eigen::Quaternionf view(static_cast<float>(gyro.diffQuatW), static_cast<float>(gyro.diffQuatZ),
                                static_cast<float>(gyro.diffQuatX), static_cast<float>(gyro.diffQuatY));
  // For a unit quaternion the transpose is the inverse rotation, so the view is undone rather than
  // applied. In the product below it acts on a column vector before the flow rotation does.
  const Eigen::Matrix3d d = view.toRotationMatrix().transpose().cast<double>();
  return qf.toRotationMatrix() * d;
}

}  // namespace

void PreviewerEx::initGyroStabilizer(StitchParam& param) {
  const GyroParam& gyro = param.gyro;
  stabilizer = std::make_shared<OstraStabilizer>(static_cast<vlm::Stabilizer::GYROTYPE>(gyro.type),
                                                 static_cast<vlm::Stabilizer::FILTERTYPE>(gyro.filter));
  stabilizer->setGravityCalibration(gyro.gravityX, gyro.gravityY, gyro.gravityZ);
  GyroManager& manager = *stabilizer->gyroManager;
  const Eigen::Vector3d none = Eigen::Vector3d::Zero();
  const auto stillType = static_cast<vlm::Stabilizer::GYROTYPE>(kStillGyroType);

  if (param.input.type == kVideoSource) {
    double start = 0;
    // Up to version 3 the offset is already in seconds; later versions give milliseconds. A start
    // of 1.5 s is thus stored as 1.5 in the first case and 1500 in the second.
    if (gyro.version <= 3) {
      for (const std::string& path : gyro.files) manager.loadVideoGyro(path, true, gyro.version);
      start = gyro.timeOffset;
    } else {
      for (const std::string& path : gyro.files) manager.loadVideoGyro(path, gyro.timeOffset);
      start = gyro.timeOffset / 1000.0;
    }
    stabilizer->gyroStartTime = start;
    // previewTime is in milliseconds from the clip's start. With start 1.5 and previewTime 2000
    // the window runs from 1.5 to 3.5 s. The files must be loaded before the jump, and the jump
    // made before the window is fed.
    manager.jump(start, start + static_cast<double>(param.blend.previewTime) / 1000.0);
    // The flow path feeds the record's gravity and returns at once, so it never prepares the VR180
    // viewport filter below.
    if (gyro.enableStillvane) {
      gyroReady = stabilizer->feedGyroWindow(
          Eigen::Vector3d(gyro.gravityX, gyro.gravityY, gyro.gravityZ), stabilizer->gyroType, true);
      return;
    }
    gyroReady = stabilizer->feedGyroWindow(none, stillType, false);
  } else {
    if (gyro.version < 4) return;
    if (gyro.files.empty()) {
      gyroReady = false;
    } else {
      // A photo job reads one gyro file, the first; further entries are not looked at.
      manager.loadImageGyro(gyro.files.front());
      gyroReady = stabilizer->feedGyroWindow(none, stillType, false);
    }
  }
  if (param.blend.mode == kBlendModeVr180) {
    stabilizer->prepareViewportFilter(static_cast<double>(param.blend.vr180Yaw));
  }
}

int PreviewerEx::blendVideoWithGyro(StitchParam& param, cv::Mat& preview, cv::Mat& rotation) {
  BlendOptions options;
  if (frameOrigin && frameOrigin->size() > 0 && frameOrigin->getFrameAt(0)) {
    // The range is taken from lens 0 and stands for the whole blend; without that frame the option
    // stays unset.
    options[BlendOptionsKey::COLOR_RANGE] =
        static_cast<AVColorRange>(frameOrigin->getFrameAt(0)->color_range);
  }
  if (!gyroReady || !stabilizer) {
    // A clip without gyro samples still has a moment to show: blend it level, as without gyro.
    // (Answering success with no picture left the preview black.)
    rotation = cv::Mat();
    cv::Mat identity = cv::Mat::eye(3, 3, CV_32F);
    // The rotation is set even though it is the identity, because the blender would otherwise keep
    // one given to it earlier.
    blender->setRotation(identity);
    std::shared_ptr<AVFrame> out;
    blender->blend(out, options);
    cv::Mat pano;
    if (out) frameToMat(out, pano);
    // The blend's return code is not read here; a missing picture is what marks failure. `preview`
    // is assigned after this check, so a failure leaves it as it was.
    if (pano.empty()) {
      LLOG(E) << "no blended frame.";
      return kFailedOnFrameBlending;
    }
    preview = pano;
    return kStitchOk;
  }
  if (param.gyro.enableStillvane) return BlendVideoWithFlow(*this, param, options, preview, rotation);
  // The time is counted from the start of the clip, 2500 giving 2.5 s. The gyro offset is not
  // added here, since initGyroStabilizer has stored it in gyroStartTime.
  const Eigen::Matrix3d r =
      stabilizer->getRotation(static_cast<double>(param.blend.previewTime) / 1000.0);
  cv::Mat m = ToSinglePrecision(r);
  blender->setRotation(m);
  std::shared_ptr<AVFrame> out;
  blender->blend(out, options);
  if (out) frameToMat(out, preview);
  m.copyTo(rotation);
  return kStitchOk;
}

int PreviewerEx::blendImageWithGyro(StitchParam& param, cv::Mat& preview, cv::Mat& rotation) {
  const GyroParam& gyro = param.gyro;
  Eigen::Matrix3d r = Eigen::Matrix3d::Identity();
  // When flow is requested but the gyro is not ready, the identity stays: the levelling below is
  // for jobs without flow and is no fallback.
  if (gyro.enableStillvane && gyroReady && stabilizer) r = ImageFlowRotation(*stabilizer, param);
  if (!gyro.enableStillvane) {
    std::shared_ptr<vlm::ostra::GyroData> g = gyro.gyroData;
    const std::string photo = LensZeroPhoto(param);
    // Gyro data in the record wins; the photo's metadata is read when the record has none. If
    // neither has any, the photo is blended with the identity.
    if (!g && !photo.empty()) g = ImageMetadata(photo).readGyro();
    if (g) {
      GyroLeveling leveling(g, static_cast<vlm::Stabilizer::FILTERTYPE>(gyro.filter));
      leveling.setGravityCalibration(0, 0, 1);
      // A calibration in the record takes precedence over the gravity vector that came with the
      // gyro data.
      if (gyro.hasCalibration) {
        leveling.setGravityCalibration(gyro.gravityX, gyro.gravityY, gyro.gravityZ);
      } else {
        leveling.setGravityCalibration(g->gravityX, g->gravityY, g->gravityZ);
      }
      r = leveling.getLevelingMatrix();
    }
  }
  cv::Mat m = ToSinglePrecision(r);
  m.copyTo(rotation);
  blender->setRotation(m);
  blender->blend(preview);
  if (preview.empty()) {
    LLOG(E) << "blend failed, output is empty";
    return kFailedOnFrameBlending;
  }
  // The write's result becomes the answer, so a raw job can return an error although `preview`
  // already holds the blended picture.
  return writeRawPreview(param, preview);
}
