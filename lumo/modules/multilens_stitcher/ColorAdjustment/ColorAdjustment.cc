/*
 * Computes colour gains for a set of lens images with CGradientFusion and stacks them in one float
 * image, one block of rows per map. getColorAlpha first projects the images through eye2SphereMap,
 * while getScaledColorAlpha takes images already at the map's size; both then blur and share
 * fuseInto. The maps must be set before either call, and the seam positions feed the fusion
 * weights. Those weights are cached in process-wide state shared by all ColorAdjustment objects
 * and rebuilt when the working size, seams or image count change.
 */
#include "multilens_stitcher/ColorAdjustment/ColorAdjustment.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <mutex>

#include "logging/llog.h"
#include "multilens_stitcher/ColorAdjustment/FusionDriver.h"
#include "multilens_stitcher/ColorAdjustment/GradientFusion.h"
#include "multilens_stitcher/Geometry/Transform.h"
#include "multilens_stitcher/Geometry/thread_bands.h"

// Records carry the place of this source: "ColorAdjustment", the operation and its line.
#define CA_LOG(function, line) \
  ::vlm::LLogMessage("ColorAdjustment", function, line, ::vlm::LOG_LEVEL_E).stream()

namespace vlm {
namespace stitcher_ostra {

namespace detail {

// Tells whether cached weights were built for another size or other seams. The counts are compared
// first, so the loop can index both lists.
bool weightsStale(const CGradientFusion& fusion, cv::Size work, const std::vector<float>& seams) {
  if (fusion.fusionWidth != work.width || fusion.fusionHeight != work.height) return true;
  if (fusion.seamLinePos.size() != seams.size()) return true;
  for (size_t i = 0; i < seams.size(); ++i) {
    if (std::abs(static_cast<double>(fusion.seamLinePos[i]) - static_cast<double>(seams[i])) >
        1e-8)
      return true;
  }
  return false;
}

bool prepareFusion(CGradientFusion& fusion, cv::Size work, const std::vector<float>& seams,
                   int maxVal, const std::vector<cv::Mat>& images) {
  // A rebuild that was refused stays pending, so a later valid call does not reuse stale maps.
  const bool stale = weightsStale(fusion, work, seams) || fusion.weightMaps.size() != images.size();
  // The stale test above has to run before the assignments below, which overwrite the very values
  // it compares.
  fusion.weightsDirty = stale || fusion.weightsDirty;
  fusion.fusionWidth = work.width;
  fusion.fusionHeight = work.height;
  fusion.seamLinePos = seams;
  fusion.whiteLevel = static_cast<float>(maxVal);
  // Only a pointer is kept, so images must outlive the fusion's work; fuseInto resets it before
  // returning.
  fusion.srcImages = &images;
  if (fusion.weightsDirty) {
    if (!fusion.generateWeightMaps(fusion.weightMaps)) return false;
    fusion.extendedWeightMaps.resize(fusion.weightMaps.size());
    for (size_t i = 0; i < fusion.weightMaps.size(); ++i)
      fusion.extendImage(fusion.weightMaps[i], fusion.extendedWeightMaps[i]);
    fusion.weightsDirty = false;
  }
  return true;
}

// Fills every block with gain 1, which leaves colours unchanged, for when no fusion result is
// available.
void unitColorAlpha(cv::Mat& colorAlpha, int n, int width, int height, int channels) {
  colorAlpha.create(n * height, width, CV_MAKETYPE(CV_32F, channels));
  colorAlpha.setTo(cv::Scalar::all(1.0));
}

}  // namespace detail

namespace {

constexpr double kPi = 3.141592653589793;

// Lines of the records whose places callers and log readers know.
constexpr int kScaledCountLine = 648;
constexpr int kScaledSizeLine = 652;
constexpr int kFourParameterLine = 753;

// One set of process-wide fusion state per entry point: an instance per channel count and the
// gain-map list, under one mutex.
struct FusionStateSet {
  // Guards the fusions and gainMaps; fuseInto holds it until the gains are copied out, since
  // another call would overwrite them.
  std::mutex mutex;
  CGradientFusion fusions[3];
  std::vector<cv::Mat> gainMaps;
};

FusionStateSet& colorAlphaState() {
  // Built on first use and kept for the life of the process, so weight maps carry over from call
  // to call.
  static FusionStateSet state;
  return state;
}

FusionStateSet& scaledColorAlphaState() {
  // Separate from colorAlphaState, so the two entry points neither wait for each other nor replace
  // each other's cached weights.
  static FusionStateSet state;
  return state;
}

void smooth(cv::Mat& image) {
  cv::GaussianBlur(image, image, cv::Size(11, 11), 2.0, 2.0, cv::BORDER_REFLECT_101);
}

// Steps shared by both entry points, from the fusion on. `images` are the sphere images.
void fuseInto(const char* function, FusionStateSet& state, const std::vector<cv::Mat>& images,
              const std::vector<float>& seams, size_t mapCount, int width, int height,
              int maxVal, cv::Mat& colorAlpha) {
  const int c = images[0].channels();
  const int n = static_cast<int>(mapCount);
  // Checked before the lookup below, as fusions has entries for one to three channels only.
  if (c < 1 || c > 3) {
    CA_LOG(function, __LINE__) << "lumo: no colour fusion for " << c
                               << " channels; gains left at 1";
    detail::unitColorAlpha(colorAlpha, n, width, height, c);
    return;
  }
  std::lock_guard<std::mutex> lock(state.mutex);
  CGradientFusion& fusion = state.fusions[c - 1];
  const bool ok = detail::prepareFusion(fusion, detail::fusionSize(width, height), seams, maxVal,
                                        images) &&
                  fusion.getRGBGainMapList(state.gainMaps);
  // Cleared on success and failure alike: in getColorAlpha the images are a local list that is
  // gone after the call.
  fusion.srcImages = nullptr;
  if (!ok) {
    detail::unitColorAlpha(colorAlpha, n, width, height, c);
    return;
  }
  const int type = CV_MAKETYPE(CV_32F, c);
  if (colorAlpha.rows != n * height || colorAlpha.cols != width || colorAlpha.type() != type)
    colorAlpha = cv::Mat::zeros(n * height, width, type);
  for (int i = 0; i < n && i < static_cast<int>(state.gainMaps.size()); ++i) {
    // The block is a view into colorAlpha; with height 100, map 1 fills rows 100 to 199. copyTo
    // writes through the view only if the gain map has the block's size and type, otherwise it
    // would give block a buffer of its own.
    cv::Mat block = colorAlpha(cv::Rect(0, i * height, width, height));
    state.gainMaps[i].copyTo(block);
  }
}

}  // namespace

// Stores radians, computed in double before narrowing: 90 becomes about 1.5708.
void ColorAdjustment::setSeamLinePos(const std::vector<float>& degrees) {
  seamLinePos.clear();
  for (float d : degrees) seamLinePos.push_back(static_cast<float>(double(d) * kPi / 180.0));
}

// Copies only the cv::Mat headers, so the pixels stay shared with the caller, unlike the alphas,
// which are cloned.
void ColorAdjustment::setEye2SphereMap(const std::vector<cv::Mat>& maps) { eye2SphereMap = maps; }

// Replaces everything from an earlier call. The first alpha sets the block size for all; one of
// another size still gets its entries, but its mask stays zero.
void ColorAdjustment::setEye2SphereAlpha(const std::vector<cv::Mat>& alphas) {
  eye2SphereAlpha.clear();
  alphaMask.clear();
  colorAlphaBlocks.clear();
  if (alphas.empty()) {
    colorAlphaBuffer.release();
    return;
  }
  const int n = static_cast<int>(alphas.size());
  const int height = alphas[0].rows, width = alphas[0].cols;
  colorAlphaBuffer = cv::Mat::zeros(n * height, width, CV_32FC3);
  cv::Mat stacked = cv::Mat::zeros(n * height, width, CV_8UC1);
  for (int i = 0; i < n; ++i) {
    const cv::Rect block(0, i * height, width, height);
    eye2SphereAlpha.push_back(alphas[i].clone());
    // A view into stacked, whose buffer stays alive through the views kept in alphaMask. The size
    // test below matters because getMaskFromAlpha would otherwise allocate a new mask and detach
    // it from the stack.
    cv::Mat maskBlock = stacked(block);
    if (alphas[i].size() == block.size()) getMaskFromAlpha(alphas[i], maskBlock, 8);
    alphaMask.push_back(maskBlock);
    colorAlphaBlocks.push_back(colorAlphaBuffer(block));
  }
}

void ColorAdjustment::setAlphaAndMaps(const std::vector<cv::Mat>&, const std::vector<cv::Mat>&) {
  std::cout << "shouldn't be here" << std::flush;
}

// Marks float alphas above 0 with 255 and the rest, NaN included, with 0. A mask of the right size
// and type is written in place, which setEye2SphereAlpha relies on.
void ColorAdjustment::getMaskFromAlpha(const cv::Mat& alpha, cv::Mat& mask, int threads) {
  if (mask.size() != alpha.size() || mask.type() != CV_8UC1)
    mask = cv::Mat::zeros(alpha.size(), CV_8UC1);
  const int rows = alpha.rows;
  if (threads <= 0) return;
  // Rounds up so that no row is left over: 10 rows on 4 threads give bands of 3, 3, 3 and 1. With
  // more threads than rows, the surplus bands start past the end and do nothing.
  const int band = (threads + rows - 1) / threads;
  detail::runThreads(threads, [&](int k) {
    const int end = std::min((k + 1) * band, rows);
    for (int r = k * band; r < end; ++r) {
      const float* a = alpha.ptr<float>(r);
      uchar* m = mask.ptr<uchar>(r);
      for (int c = 0; c < alpha.cols; ++c) m[c] = a[c] > 0 ? 255 : 0;
    }
  });
}

void ColorAdjustment::getMaskFromMap(const cv::Mat& map, cv::Mat& mask, int threads) {
  if (mask.size() != map.size() || mask.type() != CV_32FC1)
    mask = cv::Mat::zeros(map.size(), CV_32FC1);
  const int rows = map.rows;
  if (threads <= 0) return;
  const int band = (threads + rows - 1) / threads;
  detail::runThreads(threads, [&](int k) {
    const int end = std::min((k + 1) * band, rows);
    for (int r = k * band; r < end; ++r) {
      const cv::Vec2f* p = map.ptr<cv::Vec2f>(r);
      float* m = mask.ptr<float>(r);
      // A positive product needs both coordinates non-zero and of the same sign, so the "no
      // source" value (0, 0) does not count. Marks are 1.0f here, not 255.
      for (int c = 0; c < map.cols; ++c)
        if (p[c][0] * p[c][1] > 0) m[c] = 1.0f;
    }
  });
}

// Projects each image into the size of the first map, keeping its own type. Without maps the list
// is only resized.
void ColorAdjustment::getImages(const std::vector<cv::Mat>& images,
                                std::vector<cv::Mat>& projected) const {
  projected.resize(images.size());
  if (eye2SphereMap.empty()) return;
  const int height = eye2SphereMap[0].rows, width = eye2SphereMap[0].cols;
  for (size_t i = 0; i < images.size() && i < eye2SphereMap.size(); ++i) {
    if (projected[i].rows != height || projected[i].cols != width ||
        projected[i].type() != images[i].type())
      projected[i].create(height, width, images[i].type());
    Transform::getImageNorm_nn(images[i], projected[i], eye2SphereMap[i], 8);
  }
}

void ColorAdjustment::getColorAlpha(const std::vector<cv::Mat>& images, cv::Mat& colorAlpha,
                                    int maxVal) {
  // A refused call leaves colorAlpha as it was, so callers cannot tell from the output that
  // nothing was computed.
  if (eye2SphereMap.empty() || images.size() != eye2SphereMap.size()) {
    CA_LOG("getColorAlpha", __LINE__)
        << "Invalid param: images.size() != eye2SphereMap.size()";
    return;
  }
  const int height = eye2SphereMap[0].rows, width = eye2SphereMap[0].cols;
  std::vector<cv::Mat> projected;
  getImages(images, projected);
  // Blurs the projections, which are local, so the caller's images stay untouched.
  for (cv::Mat& p : projected) smooth(p);
  fuseInto("getColorAlpha", colorAlphaState(), projected, seamLinePos, eye2SphereMap.size(),
           width, height, maxVal, colorAlpha);
  projected.clear();
}

void ColorAdjustment::getColorAlpha(const std::vector<cv::Mat>&, cv::Mat&, cv::Mat&, int) {
  CA_LOG("getColorAlpha", kFourParameterLine) << "lumo: shouldn't be here";
}

void ColorAdjustment::getScaledColorAlpha(std::vector<cv::Mat>& scaled_images,
                                          cv::Mat& colorAlpha, int maxVal) {
  if (eye2SphereMap.empty() || scaled_images.size() != eye2SphereMap.size()) {
    CA_LOG("getScaledColorAlpha", kScaledCountLine)
        << "Invalid param: scaled_images.size() != eye2SphereMap.size()";
    return;
  }
  const int height = eye2SphereMap[0].rows, width = eye2SphereMap[0].cols;
  // All sizes are checked before the first blur, so a refused call leaves every image unmodified.
  for (const cv::Mat& image : scaled_images) {
    if (image.cols != width || image.rows != height) {
      CA_LOG("getScaledColorAlpha", kScaledSizeLine)
          << "Invalid param: scaled_images[0].cols != width || scaled_images[0].rows != height";
      return;
    }
  }
  // The blur is written back into the caller's images, so passing the same list again would blur
  // it twice.
  for (cv::Mat& image : scaled_images) {
    cv::Mat copy = image.clone();
    cv::GaussianBlur(copy, image, cv::Size(11, 11), 2.0, 2.0, cv::BORDER_REFLECT_101);
  }
  fuseInto("getScaledColorAlpha", scaledColorAlphaState(), scaled_images, seamLinePos,
           eye2SphereMap.size(), width, height, maxVal, colorAlpha);
}

}  // namespace stitcher_ostra
}  // namespace vlm
