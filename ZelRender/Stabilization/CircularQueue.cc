/*
 * Keeps the latest timed rotation pairs in a ring and answers for times between the oldest and
 * newest, by binary search and interpolation of the two neighbours. head_ is the oldest item and
 * tail_ the next free slot; equal means empty, so n slots hold n - 1 items. Timestamps must be
 * pushed in ascending order. A failed lookup returns the last stored result.
 */
#include "Stabilization/CircularQueue.h"

#include <cmath>
#include <utility>

#include "Stabilization/RawDataItems.h"
#include "logging/llog.h"

namespace zelrender {

CircularQueue::CircularQueue(std::string name, size_t capacity)
    : name_(std::move(name)), storage_(capacity < 2 ? 2 : capacity) {}

void CircularQueue::Push(const GyroQueueItem& item) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t n = storage_.size();
  storage_[tail_] = item;
  tail_ = (tail_ + 1) % n;
  // When full, the oldest item is dropped: with 4 slots the fourth push moves head_ from 0 to 1.
  if (tail_ == head_) head_ = (head_ + 1) % n;
}

GyroQueueItem CircularQueue::GetGyroData(double t) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t n = storage_.size();
  if (head_ == tail_) {
    LLOG(E) << name_ << " dequeue is empty!!!";
    return lastResult_;
  }
  // NaN or a value outside int64 must not reach the cast below, which would be undefined.
  if (!FitsInt64(t)) {
    LLOG(E) << name_ << " frame timestamp is not a time: " << t;
    return lastResult_;
  }
  const int64_t e = static_cast<int64_t>(t);
  const GyroQueueItem& oldest = At(head_);
  const GyroQueueItem& newest = At(tail_ == 0 ? n - 1 : tail_ - 1);
  if (oldest.timestamp > e) {
    LLOG(E) << name_ << " Gyro timestamp ahead Frame timestamp! Frame timestamp is too late."
            << " frame timestamp:" << e << " earliest gyro timestamp:" << oldest.timestamp;
    return lastResult_;
  }
  if (newest.timestamp < e) {
    LLOG(E) << name_ << " frame ahead gyro! Gyro Timestamp is too late."
            << " frame timestamp:" << e << " latest gyro timestamp:" << newest.timestamp;
    return lastResult_;
  }
  // Must come before the search, which goes on to read a following item: the newest has none.
  if (newest.timestamp == e) {
    lastResult_ = newest;
    LLOG(I) << name_ << " hit latest timestamp/ms:" << e;
    return newest;
  }
  if (oldest.timestamp == e) {
    lastResult_ = oldest;
    LLOG(I) << name_ << " hit earliest timestamp/ms:" << e;
    return oldest;
  }
  uint64_t lo = head_;
  uint64_t hi = tail_ < head_ ? tail_ + n : tail_;
  while (lo != hi) {
    // Rounding up makes lo = mid advance; with lo 4 and hi 5, rounding down could loop for ever.
    const uint64_t mid = (lo + hi + 1) / 2;
    if (e < At(mid).timestamp) {
      hi = mid - 1;
    } else {
      lo = mid;
    }
  }
  const GyroQueueItem& a = At(lo);
  const GyroQueueItem& b = At(lo + 1);
  if (b.timestamp == a.timestamp) {
    lastResult_ = a;
    return a;
  }
  if (b.timestamp < a.timestamp) {
    LLOG(E) << name_ << " second timestamp:" << b.timestamp << " first tmiestamp:" << a.timestamp;
    return lastResult_;
  }
  // t keeps its fraction here: 104.5 between 100 and 110 gives 0.45, though the result's timestamp
  // is 104.
  const float r = static_cast<float>((t - static_cast<double>(a.timestamp)) /
                                     (static_cast<double>(b.timestamp) -
                                      static_cast<double>(a.timestamp)));
  GyroQueueItem result;
  result.timestamp = e;
  result.first = glm::slerp(a.first, b.first, r);
  result.second = glm::slerp(a.second, b.second, r);
  lastResult_ = result;
  return result;
}

}  // namespace zelrender
