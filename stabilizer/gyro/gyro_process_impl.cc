/*
 * Feeds gyro samples through bias removal, a jitter filter and an orientation filter, and keeps
 * the resulting orientations and their time stamps in two parallel caches. A forward sample
 * appends to the caches; a backward one blends into an entry already there, so it has to follow a
 * forward pass. The sample calls take the mutex themselves, and it is not recursive, so batch code
 * must not hold it around them.
 */
#include "stabilizer/gyro/gyro_process_impl.h"

#include <cmath>

#include "stabilizer/gyro/gyro_guard.h"

namespace vlm {
namespace Stabilizer {

GyroProcessImpl::GyroProcessImpl(GYROTYPE gyroType, FILTERTYPE filterType, VIDEOMODE videoMode)
    : filter_(IGyroFilterBase::create(filterType, videoMode)),
      jitterFilter_(std::make_shared<JitterFilter>()),
      statistic_(std::make_shared<InertialStatistic>(501, 50)),
      firFilter_(std::make_shared<GyroFilterFIR>()),
      gyroType_(gyroType),
      filterType_(filterType),
      videoMode_(videoMode) {
  Reset();
}

void GyroProcessImpl::Reset() {
  if (filter_) filter_->reset();
  rotations_.clear();
  timestamps_.clear();
  backwardCursor_ = 0;
  statistic_->Clear();
}

int GyroProcessImpl::pushGLMatrix(const Eigen::Quaterniond& q, double t) {
  return GuardedCall("caching an orientation", [&] {
    Eigen::Quaterniond stored = q;
    // q and -q are the same rotation; matching the sign to the newest entry keeps close neighbours
    // close in their coefficients too.
    if (!rotations_.empty() && q.coeffs().dot(rotations_.back().coeffs()) < 0) {
      stored.coeffs() = -q.coeffs();
    }
    rotations_.push_back(stored);
    timestamps_.push_back(t);
    // Both caches are trimmed together so that one index serves both. At most one entry leaves per
    // push, so a smaller cache length stops their growth but does not shrink them.
    if (rotations_.size() > static_cast<uint64_t>(cacheLength_ < 0 ? 0 : cacheLength_)) {
      rotations_.pop_front();
      timestamps_.pop_front();
    }
    return 0;
  });
}

void GyroProcessImpl::setCacheSize(int n) {
  cacheLength_ = n;
  // pushGLMatrix appends before it trims, so the caches briefly hold n + 1 entries.
  const uint64_t wanted = static_cast<uint64_t>(n < 0 ? 0 : n) + 2;
  rotations_.reserve(wanted);
  timestamps_.reserve(wanted);
}

void GyroProcessImpl::CacheFilterRotation(const GyroData& processed) {
  const Eigen::Quaterniond q(filter_->rotation());
  pushGLMatrix(q, processed.time + filter_->getDeylayTime());
}

int GyroProcessImpl::inputGyroData(const GyroData& sample, bool aligned) {
  if (!IsPlausibleSample(sample)) return -1;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!filter_) return -1;
  return GuardedCall("a forward sample", [&] {
    GyroData s = sample;
    statistic_->Process(s.gyro, s.time);
    // The still mean is measured in the sample's own axes, so it has to come off before AlignAxes
    // turns them.
    s.gyro -= statistic_->GetLastStillMeanValue();
    if (!jitterFilter_->filterGyrodata(s, s)) return 1;
    if (!aligned) AlignAxes(s, gyroType_);
    const int r = filter_->processMain(s);
    CacheFilterRotation(s);
    return r;
  });
}

int GyroProcessImpl::inputGyroDataBackWard(const GyroData& sample, bool aligned) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!filter_) return -1;
  // A backward pass needs the forward orientations it blends into.
  if (timestamps_.empty()) return -1;
  return GuardedCall("a backward sample", [&] {
    GyroData s = sample;
    statistic_->Process(s.gyro, s.time);
    s.gyro -= statistic_->GetLastStillMeanValue();
    const double newest = timestamps_.back();
    const double age = newest - sample.time;
    const double span = newest - timestamps_.front();
    if (!jitterFilter_->filterGyrodata(s, s)) return 0;
    // A sample at the newest stamp starts a backward pass: the cursor goes to the last entry, and
    // the forward orientation there becomes the sign reference.
    if (s.time == newest) {
      backwardCursor_ = static_cast<int>(timestamps_.size()) - 1;
      backwardOrientation_ = rotations_.back();
    }
    if (!aligned) AlignAxes(s, gyroType_);
    filter_->processMain(s);
    Eigen::Quaterniond qb(filter_->rotation());
    if (backwardOrientation_.coeffs().dot(qb.coeffs()) < 0) qb.coeffs() = -qb.coeffs();
    backwardOrientation_ = qb;

    const int count = static_cast<int>(timestamps_.size());
    if (backwardCursor_ >= 0 && backwardCursor_ < count) {
      // The share a runs from 0 at the newest stamp to 1 at the oldest. With a cache from 10 to 20
      // and a sample at 18 it is 0.2, so the forward orientation still dominates.
      const double a = age / span;
      if (a > 1) {
        --backwardCursor_;
      } else {
        if (std::abs(timestamps_[static_cast<uint64_t>(backwardCursor_)] - s.time) > 1e-16) {
          backwardCursor_ = seachRecordIndexBisearch(s.time, 0, count);
        }
        Eigen::Quaterniond& r = rotations_[static_cast<uint64_t>(backwardCursor_)];
        const double d = qb.coeffs().dot(r.coeffs());
        double wb = a, wr = 1 - a;
        // At |d| = 1 sin(theta) would be 0, and beyond it acos has no value, so the linear weights
        // stay.
        if (std::abs(d) < 1) {
          const double theta = std::acos(d);
          wb = std::sin(a * theta) / std::sin(theta);
          wr = std::sin((1 - a) * theta) / std::sin(theta);
        }
        r.coeffs() = wb * qb.coeffs() + wr * r.coeffs();
        --backwardCursor_;
      }
    }
    return 0;
  });
}

int GyroProcessImpl::inputGyroDataBatch(const GyroDataVector& samples, bool backward,
                                        bool aligned) {
  if (samples.empty()) return -1;
  return GuardedCall("a batch", [&] {
    if (samples.size() < 3) {
      // The new type is stored, so later, longer batches take the case 6 path too.
      filterType_ = static_cast<FILTERTYPE>(6);
      return inputGyroDataBatchWithFilter(samples, false, aligned);
    }
    // n samples have n - 1 gaps: 501 samples over 1 s give 0.002.
    sampleInterval_ =
        (samples.back().time - samples.front().time) / static_cast<double>(samples.size() - 1);
    switch (static_cast<int>(filterType_)) {
      case 10:
        return inputGyroDataBatchWithBoxGravityFilter(samples, true, aligned);
      case 6:
        return inputGyroDataBatchWithFilter(samples, backward, aligned);
      default:
        return inputGyroDataBatchWithGravityFitting(samples, static_cast<int>(filterType_) != 12,
                                                    aligned);
    }
  });
}

int GyroProcessImpl::inputGyroDataBatchWithFilter(const GyroDataVector& samples, bool backward,
                                                  bool aligned) {
  return GuardedCall("a filter batch", [&] {
    setCacheSize(static_cast<int>(samples.size()));
    rotations_.reserve(samples.size());
    timestamps_.reserve(samples.size());
    for (const GyroData& s : samples) inputGyroData(s, aligned);
    if (backward && static_cast<int>(filterType_) == 6) {
      {
        // The lock must end before the loop, because inputGyroDataBackWard takes the same mutex
        // and would deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        jitterFilter_->reset();
      }
      for (auto it = samples.rbegin(); it != samples.rend(); ++it) {
        inputGyroDataBackWard(*it, aligned);
      }
    }
    return 0;
  });
}

int GyroProcessImpl::seachRecordIndexBisearch(double x, int low, int high) const {
  int last = high - 1;
  // A range of one entry answers low without reading a stamp; past this check last > low, so low +
  // 1 can be read at the end.
  if (low < 0 || last <= low) return last == low ? low : -1;
  // Past the cache the range cannot be searched.
  if (static_cast<uint64_t>(last) >= timestamps_.size()) return -1;
  // Needs ascending stamps. For 0, 10, 20, 30 and x = 20, low moves to 1 and then 2, where the
  // loop stops; 20 < 30 then gives 2. With x = 35 the last test gives 3.
  while (low + 1 < last) {
    const int mid = static_cast<int>((low + last) * 0.5);
    if (timestamps_[static_cast<uint64_t>(mid)] > x) {
      last = mid;
    } else {
      low = mid;
    }
  }
  return x < timestamps_[static_cast<uint64_t>(low) + 1] ? low : low + 1;
}

}  // namespace Stabilizer
}  // namespace vlm
