/*
 * Fills the per-lens source lists, either from a video at a given time or, for images, from a
 * ready matrix. Captures go through MediaUtil; a failed capture or a full list answers false and
 * leaves the list as it was.
 */
#include "stitch/fisheye_origin.h"

#include <stdexcept>

#include "stitch/frame_converter.h"

namespace {

template <typename List>
typename List::reference SourceAt(List& sources, int index) {
  if (index < 0 || static_cast<size_t>(index) >= sources.size()) {
    throw std::out_of_range("index out of bounds");
  }
  return sources[static_cast<size_t>(index)];
}

}  // namespace

bool FisheyeImageOrigin::captureVideoSource(const std::string& path, int64_t timeMs) {
  const cv::Mat image = MediaUtil::capture(path, timeMs);
  if (image.empty()) return false;
  return addSource(image);
}

bool FisheyeImageOrigin::addSource(const cv::Mat& image) {
  if (sources.size() >= capacity) return false;
  sources.push_back(image);
  return true;
}

cv::Mat& FisheyeImageOrigin::getSourceAt(int index) { return SourceAt(sources, index); }

bool FisheyeFrameOrigin::captureVideoSource(const std::string& path, int64_t timeMs) {
  // Checked before the capture, so a full list costs no decoding.
  if (sources.size() >= capacity) return false;
  std::shared_ptr<AVFrame> frame = MediaUtil::captureFrame(path, timeMs);
  if (!frame) return false;
  sources.push_back(std::move(frame));
  return true;
}

std::shared_ptr<AVFrame>& FisheyeFrameOrigin::getSourceAt(int index) {
  return SourceAt(sources, index);
}
