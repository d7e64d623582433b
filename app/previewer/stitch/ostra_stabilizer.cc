/*
 * Turns gyro samples into the view rotation at a time of the video. The samples around the
 * manager's window are fed to the stabiliser, whose smoothed answers may in turn be resampled into
 * a viewport filter, and getRotation multiplies the level rotation, the stabiliser's matrix, that
 * filter's matrix and a fixed yaw turn. The window therefore has to be fed before the viewport
 * filter is prepared, and both before a rotation is asked for.
 */
#include "stitch/ostra_stabilizer.h"

#include <cmath>

#include "logging/llog.h"
#include "stabilizer/rotation_helpers.h"

namespace {

// Seconds between viewport feeds, 40 a second; also given to the filter as its minimum time step.
constexpr double kFeedStep = 0.025;
constexpr int kFilterEkf = 4;

}  // namespace

Eigen::Matrix3d PreviewYawTurn() {
  Eigen::Matrix3d rz;
  rz << 0.8660254037844387, -0.49999999999999994, 0, 0.49999999999999994, 0.8660254037844387, 0,
      0, 0, 1;
  return rz;
}

OstraStabilizer::OstraStabilizer(vlm::Stabilizer::GYROTYPE gyroType,
                                 vlm::Stabilizer::FILTERTYPE filterType)
    : gyroType(gyroType), filterType(filterType), gyroManager(std::make_shared<GyroManager>()) {
  gyroStabilizer = std::make_shared<vlm::Stabilizer::GyroStabilizer>(
      gyroType, filterType, static_cast<vlm::Stabilizer::VIDEOMODE>(1));
  LLOG(I) << "check gyro filter:" << static_cast<int>(filterType);
  // Gives levelRotation a defined value until a measured calibration replaces it.
  setGravityCalibration(0, 0, 1);
}

void OstraStabilizer::setGravityCalibration(double x, double y, double z) {
  LLOG(I) << "gyro calibration:" << x << ";" << y << ";" << z;
  vlm::Stabilizer::GyroData sample;
  sample.acc = Eigen::Vector3d(x, y, z);
  vlm::AlignAxes(sample, gyroType);
  vlm::so3FromTwoVecN(sample.acc, Eigen::Vector3d(0, 0, -1), levelRotation);
}

bool OstraStabilizer::feedGyroWindow(const Eigen::Vector3d& calibration,
                                     vlm::Stabilizer::GYROTYPE type, bool correct) {
  std::vector<GyroManager::Item>& items = gyroManager->items;
  if (items.empty() || gyroManager->windowBegin >= items.size()) return false;
  // Starts up to ten samples before the window: windowBegin 25 feeds from 15, windowBegin 4 from
  // 0. The comparison comes first because the unsigned subtraction would wrap.
  const size_t from = gyroManager->windowBegin >= 10 ? gyroManager->windowBegin - 10 : 0;
  const size_t to = std::min(gyroManager->windowEnd, items.size());
  if (from >= to) return false;

  // The bias is what separates the calibration from a unit vector along its largest axis: (0.02,
  // -0.01, 1.03) gives (0.02, -0.01, 0.03). It is subtracted in place from the whole list, not
  // just the window, so a list must be corrected only once. Repeated samples are recognised only
  // as neighbours.
  if (correct && static_cast<int>(type) != 3) {
    int k = 0;
    if (std::abs(calibration.y()) > std::abs(calibration.x())) k = 1;
    if (std::abs(calibration.z()) > std::max(std::abs(calibration.x()), std::abs(calibration.y())))
      k = 2;
    Eigen::Vector3d u = Eigen::Vector3d::Zero();
    u[k] = calibration[k] > 0 ? 1.0 : -1.0;
    const Eigen::Vector3d bias = calibration - u;
    // A sample may appear twice in the list (photo tracks): correct each object once.
    std::vector<const vlm::Stabilizer::GyroData*> done;
    for (const GyroManager::Item& s : items) {
      if (!done.empty() && done.back() == s.get()) continue;
      s->acc -= bias;
      done.push_back(s.get());
    }
  }
  vlm::Stabilizer::GyroDataVector batch;
  batch.reserve(to - from);
  for (size_t i = from; i < to; ++i) batch.push_back(*items[i]);
  gyroStabilizer->inputGyroDataBatch(batch, true, false);
  return true;
}

void OstraStabilizer::prepareViewportFilter(double yaw) {
  // A filter made for the same yaw is kept as it is; samples loaded later do not enter it.
  if (viewportFilter && (yaw != viewportYaw || std::isnan(yaw) || std::isnan(viewportYaw)))
    viewportFilter.reset();
  viewportYaw = yaw;
  if (viewportFilter) return;

  const std::vector<GyroManager::Item>& items = gyroManager->items;
  const double first = items.empty() ? 0.0 : items.front()->time;
  const double last = items.empty() ? 0.0 : items.back()->time;
  const double span = last - first;
  if (!std::isfinite(span) || span > kMaxGyroFeedSpan) {
    LLOG(W) << "gyro time span " << span << " s is out of range: no viewport filter";
    return;
  }
  viewportFilter = vlm::FootageFilterBase_FIR::create(static_cast<vlm::Stabilizer::FootageFilterType>(0));
  if (!viewportFilter) return;
  viewportFilter->setMinTimeStep(kFeedStep);
  viewportFilter->stabType_ = vlm::Stabilizer::kZDirectional;
  // Adds the same 30 degrees as PreviewYawTurn, in radians; the centre handed over points the
  // opposite way, so yaw 0 gives about (-0.866, -0.5, 0).
  const double theta = yaw + M_PI / 6;
  viewportFilter->setCenterViewPort(Eigen::Vector3d(-std::cos(theta), -std::sin(theta), 0));
  if (!items.empty()) {
    for (size_t i = 0;; ++i) {
      // Times are computed from the index so that rounding errors do not add up. From 10 s to
      // 10.09 s the feeds fall at 10, 10.025, 10.05 and 10.075; the last sample's own time is
      // excluded.
      const double t = first + static_cast<double>(i) * kFeedStep;
      if (!(t < last)) break;
      Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
      gyroStabilizer->getSmoothedQuaternion(q, t);
      viewportFilter->feed(q, t, -1.0);
    }
  }
  viewportFilter->commit();
}

Eigen::Matrix3d OstraStabilizer::getRotation(double t) {
  Eigen::Matrix3d s = Eigen::Matrix3d::Identity();
  // Types 5 and above 8 are not written by the record reader; they take the smoothed path.
  if (static_cast<int>(filterType) == kFilterEkf) {
    gyroStabilizer->getPredictedMatrix(&s, 0.0);
  } else {
    gyroStabilizer->getSmoothedMatrix(&s, gyroStartTime + t);
  }
  // The factors do not commute: the viewport matrix belongs on the right of the stabiliser's, the
  // level rotation and the yaw turn on the left.
  Eigen::Matrix3d c = levelRotation * s;
  if (viewportFilter) {
    Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
    viewportFilter->getSmoothedFootageOrient(gyroStartTime + t, q);
    c = c * q.normalized().toRotationMatrix();
  }
  return PreviewYawTurn() * c;
}
