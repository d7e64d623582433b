/*
 * Answers which way the view points at a gyro time. GetOrient takes the recursive mutex, so it may
 * be called with the lock already held, then picks a source: the fixed category first, next the
 * stabilisation types that need no footage filter, and last the online or offline filter. Filter
 * answers pass through FilterToView, while fixed and fallback identity orientations are returned
 * as they are. The online path keeps state between calls: it remembers the last time fed and
 * carries on from there up to the newest gyro sample. Operations with a lock parameter check that
 * lock before they read the fields.
 */
#include "Stabilization/Stabilizer/GyroFilter.h"

#include <cmath>
#include <ios>
#include <sstream>

#include "Stabilization/Stabilizer/StabType.h"
#include "logging/llog.h"

namespace zelrender {
namespace {

// An empty filter and one of another kind both end in the fatal check, since dynamic_cast turns
// each into null. The result is a borrowed pointer, valid only while a shared pointer still owns
// the filter.
template <typename T>
T* NarrowFilter(const std::shared_ptr<vlm::FilterInterf>& filter) {
  T* p = dynamic_cast<T*>(filter.get());
  LCHECK_NE(p, nullptr);
  return p;
}

}  // namespace

double GyroFilter::kDefaultSlidingVideoFps = 29.97;

Eigen::Quaterniond GyroFilter::FilterToView(const Eigen::Quaterniond& q) {
  // Eigen's constructor takes w first, so this factor is z = 1 with w = 0. The identity therefore
  // becomes (0, 0, 1, 0) in x, y, z, w order.
  return q * Eigen::Quaterniond(0.0, 0.0, 0.0, 1.0);
}

void GyroFilter::CheckLock(const Lock& lock) const {
  LCHECK(lock.owns_lock());
  // Owning a lock is not enough: one taken on another filter's mutex passes the first check and
  // stops here.
  LCHECK(lock.mutex() == &mutex);
}

Eigen::Quaterniond GyroFilter::GetOrient(double gyroTimeS) {
  std::lock_guard<std::recursive_mutex> guard(mutex);
  // Tested before the type, so a fixed filter answers fixedOrientation even for kStill, which
  // otherwise gives the identity.
  if (category == kCategoryFixed) return fixedOrientation;
  switch (stabType) {
    case vlm::Stabilizer::kStabOff:
      return fixedOrientation;
    case vlm::Stabilizer::kStill:
      return Eigen::Quaterniond::Identity();
    case vlm::Stabilizer::kBulletTime:
    case vlm::Stabilizer::kBulletTime_Offline:
      return BulletRotation(gyroTimeS);
    case vlm::Stabilizer::kStabSwingMotion:
      return SwingMotionRotation(gyroTimeS);
    default:
      break;
  }
  if (category == kCategoryOnline) return SlidingWindowRotation(gyroTimeS);
  if (category == kCategoryOffline) {
    Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
    const int status = ToOfflineFilter()->getSmoothedFootageOrient(gyroTimeS, q);
    // A failure is only logged. The caller still gets whatever q holds, converted; if the filter
    // wrote nothing that is the converted identity, a half turn about z.
    if (status != 0) {
      LLOG(E) << "getSmoothedFootageOrient error. ErrorStatus:" << status
              << " timestampInS:" << gyroTimeS;
    }
    return FilterToView(q);
  }
  // Reached when the type has no source of its own and the category is none of 0, 1 and 10.
  LLOG(E) << "GetOrient fail, return Identity, stab type:" << stabType << "category:" << category;
  return Eigen::Quaterniond::Identity();
}

Eigen::Quaterniond GyroFilter::BulletRotation(double gyroTimeS) {
  if (!bulletTimeAlys) {
    LLOG(E) << "bulletTime Alys is empty.";
    return fixedOrientation;
  }
  return FilterToView(bulletTimeAlys->GetBulletRotation(gyroTimeS));
}

int GyroFilter::GetMotionTrail(double gyroTimeS) const {
  if (!cameraSwingMotion_) {
    LLOG(E) << "cameraSwingMotion_ is empty";
    return 0;
  }
  for (const MotionTrailPeriod& period : motionTrailPeriods) {
    // Both ends are inclusive and the first match wins: with periods 0 to 2 and 2 to 5, time 2.0
    // belongs to the first. A NaN time matches no period.
    if (period.start <= gyroTimeS && gyroTimeS <= period.end) return period.firstTrail ? 1 : 2;
  }
  LLOG(W) << "gyroTimeStamp:" << gyroTimeS << "s, not match any periods";
  return 0;
}

Eigen::Quaterniond GyroFilter::SwingMotionRotation(double gyroTimeS) {
  if (!cameraSwingMotion_) {
    LLOG(E) << "cameraSwingMotion_ is empty";
    return fixedOrientation;
  }
  const int trail = GetMotionTrail(gyroTimeS);
  // The motion is known to exist here, so 0 means that no period covers the time.
  if (trail == 0) {
    LLOG(E) << "timestamp:" << gyroTimeS << "s get invaild motion trail";
    return fixedOrientation;
  }
  return FilterToView(cameraSwingMotion_->getViewPortRotation(gyroTimeS, trail == 1));
}

double GyroFilter::FeedStepMs() const {
  // A rate that is missing, not finite or not positive would give a step that never reaches
  // the newest sample.
  double fps = kDefaultSlidingVideoFps;
  if (videoFrameRate && std::isfinite(*videoFrameRate) && *videoFrameRate > 0.0) {
    fps = *videoFrameRate;
  }
  // The default 29.97 gives about 33.367 ms, and a rate of 50 gives 20 ms.
  return 1000.0 / fps;
}

Eigen::Quaterniond GyroFilter::SlidingWindowRotation(double gyroTimeS) {
  const bool haveList = gyroTimeList && !gyroTimeList->empty();
  // A list with entries takes precedence over latestGyroTime, whose initial -1 marks that nothing
  // has arrived. Both are in seconds, while the feeding below counts in milliseconds.
  const double newest = haveList ? gyroTimeList->back() : latestGyroTime;
  if (newest < 0.0) {
    LLOG(E) << "MUST feed before get orient";
    return Eigen::Quaterniond::Identity();
  }
  const double endMs = newest * 1000.0;
  const double stepMs = FeedStepMs();
  double startMs;
  if (fed) {
    startMs = lastFedTime + stepMs;
  } else {
    fed = true;
    startMs = gyroTimeS * 1000.0;
  }

  vlm::SlidingWindowFilterBase* filter = ToOnlineFilter();
  LCHECK(gyroQueue != nullptr);
  double x = startMs;
  for (; x <= endMs; x += stepMs) {
    const GyroQueueItem sample = gyroQueue->GetGyroData(x);
    // The queue holds glm float quaternions; naming each field puts w first, as Eigen expects.
    const Eigen::Quaterniond q(sample.second.w, sample.second.x, sample.second.y,
                               sample.second.z);
    // The filter's clock is in seconds, hence the factor 0.001.
    filter->feed(q, x * 0.001, -1.0);
    lastFedTime = x;
  }

  Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
  const int status = filter->getSmoothedFootageOrient(gyroTimeS, q);
  q = FilterToView(q);
  if (status == 0) {
    // Stored after conversion, so the failure path below returns it without converting again. It
    // is the identity until a first success.
    lastGoodOnlineOrient = q;
    return q;
  }
  std::ostringstream log;
  log << std::fixed << "getSmoothedFootageOrient error, code:" << status
      << " current frame time:" << gyroTimeS * 1000.0 << "ms,";
  log << " gyro timestamp begin:";
  if (gyroTimeList && !gyroTimeList->empty()) log << gyroTimeList->front() * 1000.0;
  log << "ms," << " gyro timestamp end:" << endMs << "ms," << " filter feed timestamp begin:" << x
      << "ms," << " filter feed timestamp end:" << lastFedTime << "ms,"
      << " window size:" << windowSize.value_or(5.0) << " frame duration:" << stepMs << "ms,";
  LLOG(E) << log.str();
  return lastGoodOnlineOrient;
}

bool GyroFilter::CheckIfOutofBoundry(double gyroTimeS, double sweepTimeS, vlm::SweepMode mode,
                                     const Lock& lock) const {
  CheckLock(lock);
  // These cases return before footageFilter is read, so they work without a filter; past this
  // point a missing one is fatal.
  if (category == kCategoryFixed || stabType == vlm::Stabilizer::kStabOff ||
      stabType == vlm::Stabilizer::kStill ||
      footageFilterType == vlm::Stabilizer::kAutoFovFilter) {
    return false;
  }
  const vlm::FilterInterf* p = footageFilter.get();
  LCHECK_NE(p, nullptr);
  std::shared_ptr<vlm::Stabilizer::GyroStabilizer> gyro = gyroStabilizer;
  // The lambda holds its own shared pointer, which keeps the stabiliser alive for as long as the
  // function exists. Without a stabiliser the camera orientation is the identity.
  const vlm::OrientationFunction cameraOrientAt = [gyro](double t) {
    Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
    if (gyro) gyro->getSmoothedQuaternion(q, t);
    return q;
  };
  return p->checkIfOutOfBoundry(gyroTimeS, sweepTimeS, mode, cameraOrientAt);
}

bool GyroFilter::SupportTrackCameraOrientation(const Lock& lock) {
  CheckLock(lock);
  return category == kCategoryOffline && stabType == vlm::Stabilizer::kFullDirectional &&
         footageFilterType == vlm::Stabilizer::kAdaptiveViewportFilter;
}

vlm::AdaptiveViewPortFilter* GyroFilter::GetAdaptiveViewPortFilter(const Lock& lock) {
  if (!SupportTrackCameraOrientation(lock)) {
    LLOG(W) << "current footage filter type: " << footageFilterType;
    return nullptr;
  }
  // ToOfflineFilter would abort on an empty pointer, so a filter not yet set is answered here with
  // a warning and null.
  if (!footageFilter) {
    LLOG(W) << "filter not init yet";
    return nullptr;
  }
  vlm::FootageFilterBase_FIR* offline = ToOfflineFilter();
  auto* adaptive = dynamic_cast<vlm::AdaptiveViewPortFilter*>(offline);
  if (adaptive == nullptr) {
    std::ostringstream ptr;
    vlm::log_detail::PrintCheckValue(ptr, offline);
    LLOG(E) << "bad filter type, filter ptr: " << ptr.str();
  }
  return adaptive;
}

void GyroFilter::UpdateCameraTrackOrientation(double gyroTimeS, double a, double b,
                                              const Lock& lock) {
  CheckLock(lock);
  vlm::AdaptiveViewPortFilter* adaptive = GetAdaptiveViewPortFilter(lock);
  if (adaptive == nullptr) {
    LLOG(E) << "failed update camera track orientation";
    return;
  }
  // The filter keeps its pair as (b, a): a = 0.3 and b = 0.2 are passed as 0.2, 0.3.
  // GetCameraTrackOrientation swaps them back.
  adaptive->ResetEulerAngle(gyroTimeS, b, a);
}

bool GyroFilter::GetCameraTrackOrientation(double gyroTimeS, double* a, double* b,
                                           const Lock& lock) {
  CheckLock(lock);
  vlm::AdaptiveViewPortFilter* adaptive = GetAdaptiveViewPortFilter(lock);
  if (adaptive == nullptr) {
    LLOG(E) << "failed get camera track orientation";
    return false;
  }
  std::pair<double, double> v(0.0, 0.0);
  adaptive->getEulerAngle(gyroTimeS, v);
  *a = v.second;
  *b = v.first;
  return true;
}

double GyroFilter::VideoTimeToGyroTimeS(const vlm::IdxTimed& frame) {
  LCHECK(timeConverter != nullptr);
  // Uses sensor index 0 and turns the converter's milliseconds into seconds.
  return timeConverter->ToGyroTimeMs(frame, 0) * 0.001;
}

vlm::SlidingWindowFilterBase* GyroFilter::ToOnlineFilter() const {
  return NarrowFilter<vlm::SlidingWindowFilterBase>(footageFilter);
}

vlm::FootageFilterBase_FIR* GyroFilter::ToOfflineFilter() const {
  return NarrowFilter<vlm::FootageFilterBase_FIR>(footageFilter);
}

std::string GyroFilter::GetLensOffset(const Lock& lock) {
  CheckLock(lock);
  return lensOffset;
}

vlm::Stabilizer::STABTYPE GyroFilter::GetStabType(const Lock& lock) {
  CheckLock(lock);
  return stabType;
}

}  // namespace zelrender
