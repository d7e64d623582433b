/*
 * Turns lists of gyro times into renderer orientations and passes timing, type and boundary
 * questions on to the shared gyro filter. Orientations come from the fixed orientation when
 * stabilisation is off, else from the gyro queue if there is one, else from the gyro stabiliser.
 * The filter's type is read under its mutex, which is released before the orientations are
 * gathered. Setters that replace a source also advance version_, which lets callers of
 * CheckVersion notice the change.
 */
#include "Stabilization/Stabilizer/SequenceStabilizer.h"

#include <cmath>

#include "logging/llog.h"

namespace zelrender {

double SequenceStabilizer::GetLensTimeMs(int lensIndex, const vlm::IdxTimed& frame) {
  LCHECK(gyroFilter_ != nullptr && gyroFilter_->timeConverter != nullptr);
  return gyroFilter_->timeConverter->ToGyroTimeMs(frame, lensIndex);
}

bool SequenceStabilizer::CheckVersion(int64_t lastVersion, int64_t* currentVersion) {
  // Loaded once, so the number handed out is the one compared. The counter starts at 0 and goes
  // up, so a caller passing -1 sees a difference.
  const int64_t now = version_.load();
  if (currentVersion != nullptr) *currentVersion = now;
  return now != lastVersion;
}

std::vector<glm::quat> SequenceStabilizer::GetMultipleStabilizerQuaternions(
    const std::vector<double>& timesMs) {
  // An empty request returns before the check, so it needs no gyro filter.
  if (timesMs.empty()) return {};
  LCHECK(gyroFilter_ != nullptr);
  vlm::Stabilizer::STABTYPE type;
  {
    GyroFilter::Lock lock(gyroFilter_->mutex);
    type = gyroFilter_->GetStabType(lock);
  }

  vlm::QuaternionVector orients;
  orients.reserve(timesMs.size());
  if (type == vlm::Stabilizer::kStabOff) {
    orients.assign(timesMs.size(), fixedOrientation_.value_or(Eigen::Quaterniond::Identity()));
  } else if (gyroQueue_) {
    for (double t : timesMs) {
      // The fraction of a millisecond is dropped before the lookup: 33.9 asks for 33.
      const glm::quat s = gyroQueue_->GetGyroData(std::trunc(t)).second;
      orients.emplace_back(s.w, s.x, s.y, s.z);
    }
  } else {
    vlm::Stabilizer::TimestampVector timesS;
    timesS.reserve(timesMs.size());
    for (double t : timesMs) timesS.push_back(t / 1000.0);
    // A missing stabiliser counts as status -1 and takes the same failure path as a failed query.
    const int status =
        gyroStabilizer_ ? gyroStabilizer_->getMultipleQuaternions(timesS, orients) : -1;
    // An answer of another length cannot be matched to the times.
    if (status != 0 || orients.size() != timesMs.size()) {
      LLOG(E) << "failed get quaternions, gyro timestamp: " << timesS.front() << "s";
      // Callers still get one entry per time. The identity needs no conversion, because the axis
      // change and the inversion both leave it unchanged.
      return std::vector<glm::quat>(timesMs.size(), glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    }
  }

  std::vector<glm::quat> out;
  out.reserve(orients.size());
  for (const Eigen::Quaterniond& q : orients) {
    const glm::quat single(static_cast<float>(q.w()), static_cast<float>(q.x()),
                           static_cast<float>(q.y()), static_cast<float>(q.z()));
    // Axes are changed first, then the rotation is inverted: (0, 0, 1, 0) in x, y, z, w order
    // becomes (0, 1, 0, 0) and then (0, -1, 0, 0).
    out.push_back(glm::inverse(QuatFromWendrellib(single)));
  }
  return out;
}

double SequenceStabilizer::GetSweepTimeMs() const {
  LCHECK(gyroFilter_ != nullptr);
  return gyroFilter_->sweepTime;
}

std::vector<SequenceStabilizer::GyroStabilizerPtr> SequenceStabilizer::GetMultiVlmStabilizer() {
  // Has two entries, the main stabiliser first; either may be null.
  return {gyroStabilizer_, secondGyroStabilizer_};
}

void SequenceStabilizer::SetMultiVlmStabilizerAligned(bool aligned) {
  if (!multiImu_) {
    LLOG(W) << "current stabilizer not has multi imu, set multi vlm::stabilizer aligned fail";
    return;
  }
  multiImuAligned_ = aligned;
}

bool SequenceStabilizer::GetMultiVlmStabilizerAligned() const {
  if (!multiImu_) {
    LLOG(W) << "current stabilizer not has multi imu, get multi vlm::stabilizer aligned return "
               "false";
    return false;
  }
  return multiImuAligned_;
}

bool SequenceStabilizer::CheckIfOutofBoundry(const vlm::IdxTimed& frame, vlm::SweepMode mode) {
  // GetLensTimeMs also checks that gyroFilter_ is set, which the lock below relies on. The
  // filter's test works in seconds, so both times are scaled.
  const double t = GetLensTimeMs(0, frame) * 0.001;
  const double sweep = GetSweepTimeMs() * 0.001;
  GyroFilter::Lock lock(gyroFilter_->mutex);
  return gyroFilter_->CheckIfOutofBoundry(t, sweep, mode, lock);
}

int SequenceStabilizer::GetStabType() {
  // kStabOff has the value -1 too, so a caller cannot tell a missing filter from stabilisation
  // switched off.
  if (!gyroFilter_) return -1;
  GyroFilter::Lock lock(gyroFilter_->mutex);
  return static_cast<int>(gyroFilter_->GetStabType(lock));
}

void SequenceStabilizer::SetGyroQueue(std::shared_ptr<CircularQueue> queue) {
  gyroQueue_ = std::move(queue);
  // The number moves after the source is replaced, so whoever sees the new number on this thread
  // also finds the new source.
  SourcesChanged();
}

void SequenceStabilizer::SetGyroStabilizer(GyroStabilizerPtr stabilizer) {
  gyroStabilizer_ = std::move(stabilizer);
  SourcesChanged();
}

void SequenceStabilizer::SetSecondGyroStabilizer(GyroStabilizerPtr stabilizer) {
  secondGyroStabilizer_ = std::move(stabilizer);
  SourcesChanged();
}

void SequenceStabilizer::SetGyroFilter(std::shared_ptr<GyroFilter> filter) {
  gyroFilter_ = std::move(filter);
  SourcesChanged();
}

void SequenceStabilizer::SetFixedOrientation(std::optional<Eigen::Quaterniond> orientation) {
  fixedOrientation_ = orientation;
  SourcesChanged();
}

SequenceStabilizer::GyroStabilizerPtr SequenceStabilizer::GetGyroStabilizer() const {
  return gyroStabilizer_;
}

bool SequenceStabilizer::IsMultiImu() const { return multiImu_; }

void SequenceStabilizer::SetMultiImu(bool multiImu) {
  multiImu_ = multiImu;
  SourcesChanged();
}

}  // namespace zelrender
