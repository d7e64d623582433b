/*
 * Turns fed camera orientations into viewing directions, smooths those on the sphere and rebuilds
 * an orientation from the direction at a requested time. The centre has to be set before the first
 * feed, since a feed uses the centre of that moment. Smoothing happens in place, so a second
 * commit smooths the smoothed list again. Queries pair directions with feed times by index.
 */
#include "stabilizer/footage/footage_viewport_filter.h"

#include <algorithm>
#include <cfloat>

#include "stabilizer/footage/archive_io.h"
#include "stabilizer/gyro/sequence_filters.h"

namespace vlm {

FootageViewportFilter_FIR::FootageViewportFilter_FIR() = default;
FootageViewportFilter_FIR::~FootageViewportFilter_FIR() = default;

void FootageViewportFilter_FIR::setMinTimeStep(double step) {
  // The negated test also turns away a step that is not a number.
  if (!(step > 0)) return;
  minTimeStep_ = step;
  sampleRate_ = 1.0 / step;
}

void FootageViewportFilter_FIR::setCenterViewPort(const Eigen::Vector3d& centre) {
  centerViewPort_ = viewRotation_.conjugate() * centre;
  viewDirs_.clear();
}

void FootageViewportFilter_FIR::feed(const Eigen::Quaterniond& q, double time, double angleKey) {
  viewDirs_.push_back(q.conjugate() * centerViewPort_);
  feedTimes_.push_back(time);
  if (angleKey > 0) feedAngles_.push_back(getStabilizeAngle(angleKey));
}

int FootageViewportFilter_FIR::commit() {
  if (stabType_ == Stabilizer::kBulletTime || stabType_ == Stabilizer::kBulletTime_Offline ||
      stabType_ == Stabilizer::kBulletTimeZDirectional) {
    SpherePositionFilter(viewDirs_, 5.0, 1);
  } else {
    // The threshold is converted from radians to degrees: 0.3 gives about 17.2 and replaces the
    // floor of 10, while 0.1 gives about 5.7 and 10 stays.
    const double threshold =
        projectBoundry_ ? projectBoundry_->getMinimalRotateThreshold() * 180.0 / M_PI : 0.0;
    SpherePositionFilter(viewDirs_, std::max(10.0, threshold), 450);
  }
  return 0;
}

void FootageViewportFilter_FIR::clear() {
  viewDirs_.clear();
  FootageFilterBase_FIR::clear();
}

void FootageViewportFilter_FIR::getViewPort(Eigen::Vector3d& direction, double t) const {
  // setCenterViewPort and importState may leave the two lists of different lengths.
  const size_t n = std::min(viewDirs_.size(), feedTimes_.size());
  if (n == 0) {
    direction = Eigen::Vector3d::Zero();
    return;
  }
  const std::vector<double>& time = feedTimes_;
  if (t <= time[0]) {
    direction = viewDirs_[0];
    return;
  }
  if (!(t < time[n - 1])) {  // also a time that is not a number
    direction = viewDirs_[n - 1];
    return;
  }
  // At least two samples remain here. hi starts at n - 2 so that a + 1 stays inside both lists:
  // for times 0, 1, 2, 3 and t = 2.5 the loop ends with lo = 1, a becomes 2 and the fraction is
  // 0.5.
  size_t lo = 0, hi = n - 2;
  while (lo + 1 < hi) {
    const size_t mid = (lo + hi) / 2;
    if (time[mid] <= t) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  const size_t a = time[lo + 1] > t ? lo : lo + 1;
  double delta = time[a + 1] - time[a];
  // Equal timestamps would otherwise divide by zero.
  if (delta <= 0) delta += DBL_MIN;
  slerp(viewDirs_[a], viewDirs_[a + 1], direction, (t - time[a]) / delta);
}

int FootageViewportFilter_FIR::getSmoothedFootageOrient(double time, Eigen::Quaterniond& q) const {
  q = Eigen::Quaterniond::Identity();
  if (stabType_ == Stabilizer::kStill) return 0;
  if (viewDirs_.empty() || feedTimes_.empty()) return -1;
  Eigen::Vector3d d;
  getViewPort(d, time);
  const bool withPitch =
      stabType_ != Stabilizer::kZDirectional && stabType_ != Stabilizer::kBulletTimeZDirectional;
  q = Eigen::Quaterniond(lookAtCentrVec(d, withPitch ? 1 : 0));
  return 0;
}

int FootageViewportFilter_FIR::exportState(std::vector<char>& out) {
  mem_ostream<> stream;
  stream.writeVector3(centerViewPort_);
  stream << uint64_t{4} << uint64_t{1};
  stream.writeQuaternion(viewRotation_);
  stream << viewAngle_ << minTimeStep_ << sampleRate_ << static_cast<int32_t>(stabType_);
  footage_archive::WriteVectors3(stream, viewDirs_);
  footage_archive::WriteDoubles(stream, feedTimes_);
  out = stream.data();
  return static_cast<int>(out.size());
}

int FootageViewportFilter_FIR::importState(const std::vector<char>& in) {
  using namespace footage_archive;
  const std::vector<char> bytes = in;
  mem_istream<> stream(bytes);
  // Fields are stored as they are read, so an exception on a short record leaves the earlier ones
  // already overwritten.
  centerViewPort_ = ReadVector3(stream);
  // The matrix shape is read just to move the stream on to the quaternion.
  uint64_t rows = 0, cols = 0;
  stream.readSize(&rows);
  stream.readSize(&cols);
  viewRotation_ = ReadQuaternion(stream);
  viewAngle_ = ReadF64(stream);
  minTimeStep_ = ReadF64(stream);
  sampleRate_ = ReadF64(stream);
  stabType_ = static_cast<Stabilizer::STABTYPE>(ReadI32(stream));
  ReadVectors3(stream, viewDirs_);
  ReadDoubles(stream, feedTimes_);
  return static_cast<int>(in.size());
}

}  // namespace vlm
