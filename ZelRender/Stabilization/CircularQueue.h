// The ring of gyro orientation samples from which the gyro filter takes orientations by frame
// time. Shared between the producer and the render-side readers; every operation holds the
// queue's mutex.
#pragma once

#include <cstdint>
#include <glm/gtc/quaternion.hpp>
#include <mutex>
#include <string>
#include <vector>

namespace zelrender {

struct GyroQueueItem {
  int64_t timestamp = 0;  // ms
  glm::quat first = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  glm::quat second = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);  // the one the consumers use
};

class CircularQueue {
 public:
  // capacity slots, one always free (head == tail means empty).
  CircularQueue(std::string name, size_t capacity);

  // Producer side: appends an item newer than every queued one, dropping the oldest when full.
  void Push(const GyroQueueItem& item);

  // The orientation at frame time t (ms), interpolated between its neighbours; the previous
  // answer when t lies outside the queued range or the queue cannot answer.
  GyroQueueItem GetGyroData(double t);

 private:
  const GyroQueueItem& At(uint64_t index) const { return storage_[index % storage_.size()]; }

  std::string name_;
  std::mutex mutex_;
  std::vector<GyroQueueItem> storage_;
  GyroQueueItem lastResult_;
  uint64_t head_ = 0;
  uint64_t tail_ = 0;
};

}  // namespace zelrender
