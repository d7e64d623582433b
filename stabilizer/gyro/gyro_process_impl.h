// The stabiliser's working object: the orientation filter, the sample-stream filters and the two
// caches of time-stamped orientations that the queries interpolate.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <Eigen/StdVector>
#include <memory>
#include <mutex>
#include <vector>

#include "stabilizer/gyro_data.h"
#include "stabilizer/gyro_filter_base.h"
#include "stabilizer/gyro_filter_fir.h"
#include "stabilizer/inertial_statistic.h"
#include "stabilizer/rotation_helpers.h"

namespace vlm {
namespace Stabilizer {

using TimestampVector = std::vector<double, Eigen::aligned_allocator<double>>;

class GyroProcessImpl {
 public:
  GyroProcessImpl(GYROTYPE gyroType, FILTERTYPE filterType, VIDEOMODE videoMode);
  virtual ~GyroProcessImpl() = default;
  GyroProcessImpl(const GyroProcessImpl&) = delete;
  GyroProcessImpl& operator=(const GyroProcessImpl&) = delete;

  // Caches q (sign-matched to the newest entry) at t and trims the oldest entry past the cache
  // length. Always 0.
  int pushGLMatrix(const Eigen::Quaterniond& q, double t);
  // Raises the cache length; the caches grow to hold it but are never shrunk here.
  void setCacheSize(int n);

  // One sample in time order: 0 (the filter's result), 1 held by the jitter filter, -1 refused.
  int inputGyroData(const GyroData& sample, bool aligned);
  // One sample in reverse time order, blended into the forward orientation cached at its time:
  // 0, or -1 without a filter or with nothing cached.
  int inputGyroDataBackWard(const GyroData& sample, bool aligned);

  // Batch dispatch by size and filter type; -1 for an empty batch, else the chosen path's result.
  int inputGyroDataBatch(const GyroDataVector& samples, bool backward, bool aligned);
  // Samples through the orientation filter, continuing the history; always 0.
  int inputGyroDataBatchWithFilter(const GyroDataVector& samples, bool backward, bool aligned);
  // Gyro integration levelled by a ten-second box mean of gravity; 0, or -1 when the low pass
  // cannot be designed (the orientations then stay unlevelled).
  int inputGyroDataBatchWithBoxGravityFilter(const GyroDataVector& samples, bool levelling,
                                             bool aligned);
  // Gyro integration levelled by the robust gravity refinement; 0.
  int inputGyroDataBatchWithGravityFitting(const GyroDataVector& samples, bool levelling,
                                           bool aligned);

  // Index of the last cached time not greater than x within [low, high - 1]; low for a time
  // before the range, -1 for an empty range.
  int seachRecordIndexBisearch(double x, int low, int high) const;

  // Queries (all but the time stamps hold the mutex).
  int getSmoothedQuaternion(double time, Eigen::Quaterniond& out);
  int getSmoothedMatrix(Eigen::Matrix3d* M, double time);
  int getMultipleQuaternions(const TimestampVector& times, QuaternionVector& out);
  int getPredictedMatrix(Eigen::Matrix3d* M, double dt);
  double getAheadTimestamp() const;
  double getTailTimestamp() const;

  Deque<Eigen::Quaterniond>* GetAllRotations() { return &rotations_; }
  Deque<double>* GetAllTimestamps() { return &timestamps_; }

  FILTERTYPE filterType() const { return filterType_; }
  GYROTYPE gyroType() const { return gyroType_; }
  double sampleInterval() const { return sampleInterval_; }
  int cacheLength() const { return cacheLength_; }
  int backwardCursor() const { return backwardCursor_; }
  bool firEnabled() const { return useFIR_; }
  const std::shared_ptr<IGyroFilterBase>& filter() const { return filter_; }

 private:
  // Filter reset, empty caches and statistic windows.
  void Reset();
  // Stamps the quaternion of the filter's rotation after a forward sample.
  void CacheFilterRotation(const GyroData& processed);
  // The integration shared by the gravity batches; fills `gravity` (n - 2 entries) with the
  // first output's acc and then each world-frame acc, summed when `runningSum`.
  void IntegrateBatch(const GyroDataVector& samples, bool levelling, bool aligned, bool runningSum,
                      Vector3dVector& gravity);
  // q := normalise(q * c) for every cached orientation.
  void ApplyConstantCorrection(const Eigen::Quaterniond& c);
  bool IntervalUsable() const;

  std::shared_ptr<IGyroFilterBase> filter_;
  std::shared_ptr<JitterFilter> jitterFilter_;
  std::shared_ptr<InertialStatistic> statistic_;
  std::shared_ptr<GyroFilterFIR> firFilter_;
  bool useFIR_ = false;  // nothing switches it on
  GYROTYPE gyroType_;
  FILTERTYPE filterType_;
  VIDEOMODE videoMode_;
  double sampleInterval_ = 0.002;
  double gravityWindow_ = 10.0;
  Deque<Eigen::Quaterniond> rotations_{64};
  Deque<double> timestamps_{64};
  int cacheLength_ = 50;
  Eigen::Quaterniond backwardOrientation_ = Eigen::Quaterniond::Identity();
  int backwardCursor_ = 0;
  std::mutex mutex_;
};

}  // namespace Stabilizer
}  // namespace vlm
