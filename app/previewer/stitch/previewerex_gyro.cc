// The gyro side of the preview driver: the stabiliser set-up of the previewed moment and the
// gyro-stabilised video and image blends.
#include <cmath>

#include "dng/dng.h"
#include "logging/llog.h"
#include "platform/dng/dng_core.h"
#include "stitch/frame_converter.h"
#include "stitch/image_metadata.h"
#include "stitch/multifisheye_blender.h"
#include "stitch/ostra_gyro_leveling.h"
#include "stitch/ostra_stabilizer.h"
#include "stitch/previewerex.h"
#include "stitch/stitch_param.h"

namespace {

constexpr int kVideoSource = 1;
constexpr int kRawSource = 5;
constexpr int kBlendModeVr180 = 7;
constexpr int kStillGyroType = 24;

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
  if (groups.empty() || !groups.front() || groups.front()->files.empty()) return std::string();
  return groups.front()->files.front();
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
    if (gyro.version <= 3) {
      for (const std::string& path : gyro.files) manager.loadVideoGyro(path, true, gyro.version);
      start = gyro.timeOffset;
    } else {
      for (const std::string& path : gyro.files) manager.loadVideoGyro(path, gyro.timeOffset);
      start = gyro.timeOffset / 1000.0;
    }
    stabilizer->gyroStartTime = start;
    manager.jump(start, start + static_cast<double>(param.blend.previewTime) / 1000.0);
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
    options[BlendOptionsKey::COLOR_RANGE] =
        static_cast<AVColorRange>(frameOrigin->getFrameAt(0)->color_range);
  }
  if (!gyroReady || !stabilizer) {
    rotation = cv::Mat();
    return kStitchOk;
  }
  if (param.gyro.enableStillvane) {
    // The stabilisation flow has no manager here yet.
    LLOG(E) << "failed to initialize flow state manager...";
    return kFailedToInitStitcher;
  }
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
  if (!gyro.enableStillvane) {
    std::shared_ptr<vlm::ostra::GyroData> g = gyro.gyroData;
    const std::string photo = LensZeroPhoto(param);
    if (!g && !photo.empty()) g = ImageMetadata(photo).readGyro();
    if (g) {
      GyroLeveling leveling(g, static_cast<vlm::Stabilizer::FILTERTYPE>(gyro.filter));
      leveling.setGravityCalibration(0, 0, 1);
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
  if (param.input.type == kRawSource) {
    int written = -1;
    try {
      dng.SetImage(preview);
      written = lumo::Dng::Write(param.output.dst, dng);
    } catch (const dng_exception& e) {
      vlm::WriteCStringOrNull(LLOG(E) << "dng: ", e.what());
    }
    if (written != 0) {
      LLOG(E) << "failed to write previewing dng file";
      return kUnknownError;
    }
  }
  return kStitchOk;
}
