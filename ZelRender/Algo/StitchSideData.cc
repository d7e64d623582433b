/*
 * Packs float maps of the stitch path into ImageCPUData records. Two functions convert matrices
 * handed in by the caller; the other two ask the stitcher's blender for a map, keep the record on
 * the stitcher and return that same record while the request matches. Both getters hold the mutex
 * from the readiness test to the return, so the blender, its ready flag and the cached records are
 * used under one lock.
 */
#include "Algo/StitchSideData.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "Algo/CvUtil.h"
#include "Algo/StitcherImpl.h"
#include "MediaTexture/ImageCPUData.h"
#include "logging/llog.h"

namespace zelrender {
namespace {

// The pixels of a one-float map, rows packed whether or not the map is continuous.
std::vector<uint8_t> PackedFloatRows(const cv::Mat& mat) {
  const size_t rowBytes = static_cast<size_t>(mat.cols) * sizeof(float);
  std::vector<uint8_t> bytes(rowBytes * static_cast<size_t>(mat.rows));
  if (bytes.empty()) return bytes;
  if (mat.isContinuous()) {
    std::memcpy(bytes.data(), mat.data, bytes.size());
  } else {
    // A view into a wider matrix has a gap after each row, and copying row by row drops it. Three
    // columns give 12 bytes a row, so row 1 goes to offset 12.
    for (int y = 0; y < mat.rows; ++y) {
      std::memcpy(bytes.data() + rowBytes * static_cast<size_t>(y), mat.ptr(y), rowBytes);
    }
  }
  return bytes;
}

// Call with blenderMutex_ held, as both getters do.
bool BlenderUsable(const StitcherImpl& s) { return s.blender_ != nullptr && s.blenderReady_; }

}  // namespace

std::shared_ptr<ImageCPUData> StitchMapFrom(const cv::Mat& leftMap, const cv::Mat& rightMap) {
  const int width = leftMap.cols;
  const int height = leftMap.rows;
  std::vector<uint8_t> bytes(static_cast<size_t>(width) * static_cast<size_t>(height) * 16);
  if (!bytes.empty()) MergeUVMap(leftMap, rightMap, reinterpret_cast<float*>(bytes.data()));
  return std::make_shared<ImageCPUData>(ImageCPUData::Usage::StitchUVMap, width, height,
                                        std::move(bytes));
}

std::shared_ptr<ImageCPUData> StitchAlphaMapFrom(const cv::Mat& alphaMap) {
  // Packing copies four bytes per column, so elements of another size would be cut short or
  // overread.
  LCHECK(alphaMap.type() == CV_32FC1);
  return std::make_shared<ImageCPUData>(ImageCPUData::Usage::StitchAlphaMap, alphaMap.cols,
                                        alphaMap.rows, PackedFloatRows(alphaMap));
}

std::shared_ptr<ImageCPUData> GetColorAdjustMap(StitcherImpl& s, int32_t width, int32_t height) {
  std::lock_guard<std::mutex> lock(s.blenderMutex_);
  if (!BlenderUsable(s)) return nullptr;
  // The size is the whole cache key. A failure below stores nothing, so the next call computes
  // again.
  if (s.colorAdjustMap_ && s.colorAdjustMap_->GetWidth() == width &&
      s.colorAdjustMap_->GetHeight() == height) {
    return s.colorAdjustMap_;
  }
  cv::Mat mat;
  s.blender_->calcFisheyeLuminaceCompensateAlpha(mat, width, height);
  if (mat.empty()) {
    LLOG(E) << "calculate color adjust map fail, because not support lens type";
    return nullptr;
  }
  LCHECK(mat.type() == CV_32FC1);
  // The record is read as width × height floats: a map of another size is not handed on.
  if (mat.cols != width || mat.rows != height) {
    LLOG(E) << "calculate color adjust map fail, because map size " << mat.cols << "x"
            << mat.rows << " is not the requested " << width << "x" << height;
    return nullptr;
  }
  s.colorAdjustMap_ = std::make_shared<ImageCPUData>(ImageCPUData::Usage::ColorAdjustMap, width,
                                                     height, PackedFloatRows(mat));
  return s.colorAdjustMap_;
}

std::shared_ptr<ImageCPUData> GetFisheyeAlphaMap(StitcherImpl& s, int32_t width, int32_t height,
                                                 float blendWidth) {
  std::lock_guard<std::mutex> lock(s.blenderMutex_);
  if (!BlenderUsable(s)) return nullptr;
  // Widened to 64 bits so that doubling the width cannot overflow in the comparison. Blend widths
  // less than 1e-6 apart share a record.
  if (s.fisheyeAlphaMap_ && s.fisheyeAlphaMap_->GetWidth() == 2 * static_cast<int64_t>(width) &&
      s.fisheyeAlphaMap_->GetHeight() == height &&
      std::abs(blendWidth - s.fisheyeAlphaBlendWidth_) < 1e-6f) {
    return s.fisheyeAlphaMap_;
  }
  if (width <= 0 || height <= 0) {
    LLOG(E) << "calculate fisheye alpha map: bad size " << width << "x" << height;
    return nullptr;
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<cv::Mat> masks;
  s.blender_->calcFisheyeMaskv(masks, width, height, blendWidth);
  // Masks that cannot be put side by side count as a failure too.
  const bool usable = masks.size() == 2 && !masks[0].empty() && !masks[1].empty() &&
                      masks[0].type() == CV_32FC1 && masks[1].type() == CV_32FC1 &&
                      masks[0].rows == masks[1].rows;
  // hconcat needs equal row counts and types, hence the test above. The zero map is cached like a
  // real one, so unlike in GetColorAdjustMap a failure is not computed again while the size and
  // blend width stay the same.
  if (!usable) {
    LLOG(E) << "calcFisheyeMaskv failed. return empty map.";
    masks.assign(2, cv::Mat());
    masks[0] = cv::Mat::zeros(height, width, CV_32FC1);
    masks[1] = cv::Mat::zeros(height, width, CV_32FC1);
  }
  cv::Mat both;
  cv::hconcat(masks[0], masks[1], both);
  cv::Mat resized;
  // The masks may differ in size from the request; scaling the joined image gives exactly the
  // promised shape, for 1000 × 800 a map of 2000 × 800.
  cv::resize(both, resized, cv::Size(2 * width, height), 0, 0, cv::INTER_LINEAR);
  s.fisheyeAlphaMap_ = std::make_shared<ImageCPUData>(ImageCPUData::Usage::FisheyeAlphaMap,
                                                      2 * width, height, PackedFloatRows(resized));
  // Stored after the record, so if anything above throws, the old record and its blend width still
  // belong together.
  s.fisheyeAlphaBlendWidth_ = blendWidth;
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  const double ms = static_cast<double>(us) / 1000.0;
  if (ms > 30.0) {
    LLOG(W) << "calculate fisheye alpha map cost: " << std::fixed << std::setprecision(6) << ms
            << "ms";
  }
  return s.fisheyeAlphaMap_;
}

}  // namespace zelrender
