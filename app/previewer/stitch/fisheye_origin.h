// Per-lens sources of one moment: append-only lists filled in lens order (FisheyeImageOrigin,
// FisheyeFrameOrigin) and the fixed slot array the driver and the back ends fill by lens index
// (FisheyeOrigin<T>).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "logging/llog.h"

extern "C" {
#include <libavutil/frame.h>
}

class FisheyeImageOrigin {
 public:
  explicit FisheyeImageOrigin(size_t capacity = 0, int lensType = 0)
      : capacity(capacity), lensType(lensType) {}

  // Grabs the BGR image of the video at `timeMs`.
  bool captureVideoSource(const std::string& path, int64_t timeMs);
  // False, and nothing held, once `capacity` images are held.
  bool addSource(const cv::Mat& image);
  // Throws std::out_of_range outside the held sources.
  cv::Mat& getSourceAt(int index);
  size_t size() const { return sources.size(); }

  std::vector<cv::Mat> sources;
  size_t capacity;
  int lensType;
};

class FisheyeFrameOrigin {
 public:
  explicit FisheyeFrameOrigin(size_t capacity = 0) : capacity(capacity) {}

  bool captureVideoSource(const std::string& path, int64_t timeMs);
  // Throws std::out_of_range outside the held frames.
  std::shared_ptr<AVFrame>& getSourceAt(int index);
  size_t size() const { return sources.size(); }

  std::vector<std::shared_ptr<AVFrame>> sources;
  size_t capacity;
};

template <typename T>
class FisheyeOrigin {
 public:
  explicit FisheyeOrigin(int count)
      : frames(static_cast<size_t>(std::max(count, 0))), added(frames.size(), false) {}

  int size() const { return static_cast<int>(frames.size()); }

  void addFrameAt(int index, const T& frame) {
    if (index < 0 || index >= size()) {
      LLOG(E) << "index out of bounds when addframe,index:" << index;
      return;
    }
    if (added[static_cast<size_t>(index)]) {
      LLOG(E) << "frame has been added";
      return;
    }
    setFrameAt(index, frame);
  }

  // `index` must be below size().
  void setFrameAt(int index, const T& frame) {
    std::lock_guard<std::mutex> lock(mutex);
    frames[static_cast<size_t>(index)] = frame;
    added[static_cast<size_t>(index)] = true;
  }

  T getFrameAt(int index) const {
    if (index >= 0 && index < size() && added[static_cast<size_t>(index)]) {
      return frames[static_cast<size_t>(index)];
    }
    return T();
  }

  bool isComplete() {
    std::lock_guard<std::mutex> lock(mutex);
    for (bool set : added) {
      if (!set) return false;
    }
    return true;
  }

  std::vector<T> frames;
  std::vector<bool> added;
  std::mutex mutex;
};
