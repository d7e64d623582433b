// zelrender::GyroFilter: the view orientation of one footage at a gyro time, chosen by
// stabilisation type and filter category (0 offline footage filter, 1 online sliding-window
// filter fed from the gyro queue, 10 fixed orientation), and the adaptive-viewport filter
// through which a user-steered direction is tracked.
//
//   std::unique_lock<std::recursive_mutex> lock(filter->mutex);
//   if (filter->SupportTrackCameraOrientation(lock)) filter->GetCameraTrackOrientation(...);
//   Eigen::Quaterniond view = filter->GetOrient(t);  // locks by itself; recursive
//
// Operations with a lock parameter need that lock to own `mutex` (a fatal check); the others,
// except GetOrient, assume the caller holds it. The creator sets the public fields once.
#pragma once

#include <Eigen/Geometry>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Stabilization/CircularQueue.h"
#include "Stabilization/Stabilizer/SlidingWindowFilterBase.h"
#include "Util/GyroTimeConverter.h"
#include "av_toolbox/MediaPosition.h"
#include "lens/project_boundry.h"
#include "stabilizer/footage/adaptive_viewport_filter.h"
#include "stabilizer/footage/bullet_viewport.h"
#include "stabilizer/footage/footage_filter.h"
#include "stabilizer/footage/footage_filter_fir.h"
#include "stabilizer/gyro/gyro_stabilizer.h"

namespace zelrender {

struct MotionTrailPeriod {
  double start = 0.0;  // s
  double end = 0.0;    // s
  bool firstTrail = true;
};

class GyroFilter {
 public:
  using Lock = std::unique_lock<std::recursive_mutex>;

  static constexpr int kCategoryOffline = 0;
  static constexpr int kCategoryOnline = 1;
  static constexpr int kCategoryFixed = 10;
  static double kDefaultSlidingVideoFps;

  Eigen::Quaterniond GetOrient(double gyroTimeS);
  Eigen::Quaterniond BulletRotation(double gyroTimeS);
  Eigen::Quaterniond SwingMotionRotation(double gyroTimeS);
  Eigen::Quaterniond SlidingWindowRotation(double gyroTimeS);
  // 0 none, 1 or 2.
  int GetMotionTrail(double gyroTimeS) const;

  bool CheckIfOutofBoundry(double gyroTimeS, double sweepTimeS, vlm::SweepMode mode,
                           const Lock& lock) const;
  bool SupportTrackCameraOrientation(const Lock& lock);
  vlm::AdaptiveViewPortFilter* GetAdaptiveViewPortFilter(const Lock& lock);
  void UpdateCameraTrackOrientation(double gyroTimeS, double a, double b, const Lock& lock);
  // False, leaving a and b as they are, without the adaptive-viewport filter.
  bool GetCameraTrackOrientation(double gyroTimeS, double* a, double* b, const Lock& lock);
  double VideoTimeToGyroTimeS(const vlm::IdxTimed& frame);
  vlm::SlidingWindowFilterBase* ToOnlineFilter() const;
  vlm::FootageFilterBase_FIR* ToOfflineFilter() const;
  std::string GetLensOffset(const Lock& lock);
  vlm::Stabilizer::STABTYPE GetStabType(const Lock& lock);

  // Multiplied on the right by a half turn about z: (x, y, z, w) becomes (y, -x, w, -z).
  static Eigen::Quaterniond FilterToView(const Eigen::Quaterniond& q);

  std::recursive_mutex mutex;
  int category = kCategoryOffline;
  std::shared_ptr<vlm::Stabilizer::GyroStabilizer> gyroStabilizer;
  std::shared_ptr<vlm::FilterInterf> footageFilter;
  Eigen::Quaterniond fixedOrientation = Eigen::Quaterniond::Identity();
  std::shared_ptr<CircularQueue> gyroQueue;
  std::shared_ptr<GyroTimeConverter> timeConverter;
  int footageFilterType = vlm::Stabilizer::kViewportFilter;
  vlm::Stabilizer::STABTYPE stabType = vlm::Stabilizer::kFreeFootage;
  std::shared_ptr<vlm::BulletViewportAlys> bulletTimeAlys;
  std::shared_ptr<vlm::CameraSwingMotion> cameraSwingMotion_;
  std::vector<MotionTrailPeriod> motionTrailPeriods;
  std::string lensOffset;
  double sweepTime = 0.0;  // ms
  bool fed = false;
  double lastFedTime = 0.0;  // ms
  std::optional<double> windowSize;
  // Absent, not finite or not positive: fed at kDefaultSlidingVideoFps.
  std::optional<double> videoFrameRate;
  Eigen::Quaterniond lastGoodOnlineOrient = Eigen::Quaterniond::Identity();
  double latestGyroTime = -1.0;  // s
  std::shared_ptr<std::vector<double>> gyroTimeList;  // s

 private:
  void CheckLock(const Lock& lock) const;
  double FeedStepMs() const;
};

}  // namespace zelrender
