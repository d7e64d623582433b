/*
 * Puts several flow algorithms behind one interface, chosen at construction, and runs them forward
 * and backward on an image pair. The setters for disparity, temporal filter, stride and texture
 * only store values; init with ALGO_FDS builds new belt flow objects and copies the values in, so
 * set them before init. The two-output calc turns the images grey, blurs them and runs the
 * directions, mostly as parallel tasks. calcWithMotion also keeps a blended background per image,
 * derives a motion mask from it and passes the mask to the algorithms that take one. Valid masks
 * are handed to the belt flow alone.
 */
#include "flow/optical_flow.h"

#include <algorithm>
#include <cfloat>
#include <exception>
#include <iostream>

#include <opencv2/imgproc.hpp>

#include "flow/BlockFlow/block_flow.h"
#include "flow/DynamicStitcher/flow_dynamic_stitcher.h"
#include "flow/dis_flow/dis_flow.h"
#include "flow/fds_flow/fds_flow.h"
#include "flow/ods_flow.h"
#include "flow/surround360.h"
#include "kerfabase/parallel_rows.h"
#include "logging/llog.h"

namespace lumo {
namespace of {

namespace {

// Motion-mask window around a pixel: rows i - 9 .. i + 10, columns j - 5 .. j + 6.
constexpr int kWindowUp = 9;
constexpr int kWindowDown = 10;
constexpr int kWindowLeft = 5;
constexpr int kWindowRight = 6;

// The facade's record of an algorithm that a call cannot serve.
void LogUnsupportedAlgorithm() {
  vlm::LLogMessage("opticalflow", "calc", 116, vlm::LOG_LEVEL_E).stream()
      << "lumo: Unsupported Algorithm";
}

// Makes a belt flow forget earlier frames, so that the next call rests on its own image pair. It
// overwrites the temporal settings and descent period chosen in init, and they stay overwritten
// until init builds new objects.
void ResetBeltFlowHistory(flow::FDSFlow& f) {
  f.frame_count = 0;
  f.use_temporal_filter = false;
  f.temporal_window = 0;
  f.temporal_filter_on_patches = true;
  f.use_previous_flow = false;
  f.use_hint_flow = false;
  f.grad_descent_period = 1;
  f.variational_refinement_iter = 5;
}

bool SameSize(const cv::Mat& a, const cv::Mat& b) { return a.size() == b.size(); }

}  // namespace

// With forwardOnly the backward pointer stays null, and the calls below test for that to skip the
// direction. The dynamic stitcher is one object that fills both flows, so the flag does not affect
// it. Block flow estimators need the frame size and are made in init.
OpticalFlow::OpticalFlow(Algo algo_, bool forwardOnly) : algo(algo_) {
  maxDisparity01 = cv::Vec2f(FLT_MAX, FLT_MAX);
  maxDisparity10 = cv::Vec2f(FLT_MAX, FLT_MAX);
  switch (algo) {
    case ALGO_SURROUND360:
      patchMatchFlow01 = std::make_shared<flow::Surround360>(flow::DIRECTION_ALL);
      if (!forwardOnly) patchMatchFlow10 = std::make_shared<flow::Surround360>(flow::DIRECTION_ALL);
      break;
    case ALGO_ODS:
      odsFlow01 = flow::ODSFlow::Create();
      if (!forwardOnly) odsFlow10 = flow::ODSFlow::Create();
      break;
    case ALGO_FDS:
      fdsFlow01 = flow::FDSFlow::create(1);
      if (!forwardOnly) fdsFlow10 = flow::FDSFlow::create(1);
      break;
    case ALGO_DYNAMIC_STITCHER:
      dynamicStitcher = std::make_shared<flow::DynamicStitcher>();
      break;
    default:  // 0, 3, 5 and unknown numbers
      disFlow01 = flow::DISOpticalFlow::create(1);
      if (!forwardOnly) disFlow10 = flow::DISOpticalFlow::create(1);
      break;
  }
}

OpticalFlow::~OpticalFlow() = default;

std::shared_ptr<OpticalFlow> OpticalFlow::create(Algo algo, bool forwardOnly) {
  return std::make_shared<OpticalFlow>(algo, forwardOnly);
}

// Branches on its argument and leaves the algo member alone, while calc dispatches on that member,
// so the two should agree. For the belt flow it replaces both objects, including the backward one
// of a forward-only facade, and whatever was set on the old objects is lost.
void OpticalFlow::init(Algo a, int width, int height) {
  if (a == ALGO_FDS) {
    fdsFlow01 = flow::FDSFlow::create(0);
    fdsFlow10 = flow::FDSFlow::create(0);
    for (flow::FDSFlow* f : {fdsFlow01.get(), fdsFlow10.get()}) {
      f->coarsest_scale_limit = 2;
      f->finest_scale = 1;
      f->patch_stride = patchStride;
      f->grad_descent_period = 10;
      f->use_pixel_masks = true;
      f->use_weighted_ssd = true;
      f->use_previous_flow = f->use_temporal_filter;
      f->use_hint_flow = f->use_temporal_filter && f->temporal_filter_on_patches;
      // Either filter level also turns on the previous and hint flow; another level keeps what the
      // lines above derived from the new object's own setting.
      if (temporalFilterLevel == TEMPORAL_FILTER_3_FRAMES ||
          temporalFilterLevel == TEMPORAL_FILTER_10_FRAMES) {
        f->use_temporal_filter = true;
        f->temporal_window = temporalFilterLevel == TEMPORAL_FILTER_3_FRAMES ? 3 : 10;
        f->temporal_filter_on_patches = true;
        f->use_previous_flow = true;
        f->use_hint_flow = true;
      }
      f->use_low_texture_constraint = useLowTextureConstraint;
      f->low_texture_threshold = lowTextureThreshold;
    }
    if (maxDisparitySet) {
      // The belt flow accepts a component strictly between its two limits in either order, so
      // the backward direction gets the mirror image of the forward range.
      fdsFlow01->use_flow_limits = true;
      fdsFlow10->use_flow_limits = true;
      // With maxDisparity01 = (20, 4) and maxDisparity10 = (6, 4) the forward x component may lie
      // between -20 and 6, and the backward one between -6 and 20.
      fdsFlow01->flow_limit_a = {-maxDisparity01[0], -maxDisparity01[1]};
      fdsFlow01->flow_limit_b = {maxDisparity10[0], maxDisparity10[1]};
      fdsFlow10->flow_limit_a = {maxDisparity01[0], maxDisparity01[1]};
      fdsFlow10->flow_limit_b = {-maxDisparity10[0], -maxDisparity10[1]};
    }
  } else if (a == ALGO_BLOCK_FLOW) {
    // Dropped first, so that a rejected size cannot leave estimators laid out for an earlier one.
    blockFlow01.reset();
    blockFlow10.reset();
    if (width < 1 || height < 1) {
      std::cerr << "ERROR: input width and height is needed for block flow" << std::endl;
      return;
    }
    try {
      blockFlow01 = std::make_shared<BlockFlow>(width, height, false, 16, 8, false, 8, 150, 2);
      blockFlow10 = std::make_shared<BlockFlow>(width, height, false, 16, 8, false, 8, 150, 2);
    } catch (const std::exception& e) {
      // A frame the estimator cannot lay out leaves no estimators; calc reports it.
      blockFlow01.reset();
      blockFlow10.reset();
      std::cerr << "ERROR: block flow cannot take a frame of " << width << "x" << height << ": "
                << e.what() << std::endl;
    }
  } else if (a == ALGO_DYNAMIC_STITCHER) {
    // Existing parameters win: width and height count only when there are none yet, and a later
    // init with another size runs Init on the old values.
    if (!dynamicStitcherParams) {
      if (width <= 0 || height <= 0) return;
      dynamicStitcherParams = std::make_shared<flow::DynamicStitcherParams>();
      dynamicStitcherParams->beltWidth = width;
      dynamicStitcherParams->beltHeight = height;
    }
    // The object exists only if the facade was constructed for this algorithm.
    if (dynamicStitcher) dynamicStitcher->Init(*dynamicStitcherParams);
  }
}

// Forward direction only, in a single run on the images as given: no grey conversion, no blur and
// no valid masks. Algorithms without a case here log an error and leave flow as it was.
void OpticalFlow::calc(const cv::Mat& I0, const cv::Mat& I1, cv::Mat& flow) {
  switch (algo) {
    case ALGO_FDS:
      fdsFlow01->calc(I0, I1, flow, cv::noArray(), cv::noArray());
      break;
    case ALGO_SURROUND360:
      patchMatchFlow01->calc(I0, I1, flow, cv::Mat());
      break;
    case ALGO_DIS:
      disFlow01->calc(I0, I1, flow, cv::noArray(), cv::noArray());
      break;
    default:
      LogUnsupportedAlgorithm();
      break;
  }
}

// Only I0 is tested, so I1 must have the same number of channels. The arguments are the caller's
// matrices, which hold the grey images afterwards.
void OpticalFlow::convertToGrey(cv::Mat& I0, cv::Mat& I1) const {
  if (I0.channels() != 3) return;
  cv::cvtColor(I0, I0, cv::COLOR_BGR2GRAY);
  cv::cvtColor(I1, I1, cv::COLOR_BGR2GRAY);
}

// Works in place on the caller's pixels. A sigma of 0 for y makes OpenCV use blurSigma for both
// axes.
void OpticalFlow::blur(cv::Mat& I0, cv::Mat& I1) const {
  cv::GaussianBlur(I0, I0, cv::Size(5, 5), blurSigma, 0, cv::BORDER_REFLECT_101);
  cv::GaussianBlur(I1, I1, cv::Size(5, 5), blurSigma, 0, cv::BORDER_REFLECT_101);
}

// Changes I0 and I1: on return they are grey and, except for the dynamic stitcher, blurred. Pass
// copies if the originals are still needed.
void OpticalFlow::calc(cv::Mat& I0, cv::Mat& I1, cv::Mat& flow01, cv::Mat& flow10) {
  convertToGrey(I0, I1);
  if (algo == ALGO_DYNAMIC_STITCHER) {
    dynamicStitcher->Run(I0, I1, flow01, flow10, 0);
    return;
  }
  blur(I0, I1);

  if (algo == ALGO_BLOCK_FLOW && !blockFlow01) {
    vlm::LLogMessage("opticalflow", "calc", __LINE__, vlm::LOG_LEVEL_E).stream()
        << "lumo: block flow has no estimators for this frame size";
  }

  // A forward-only facade has no backward object: that direction is skipped.
  kerfa::TaskGroup tasks;
  // The two directions can run side by side because each has its own algorithm object and output,
  // and both only read the images.
  switch (algo) {
    case ALGO_DIS:
      if (disFlow01)
        tasks.run([&] {
          // The repeats share one object and one flow matrix, so they run in sequence inside the
          // task, each receiving flow01 as the last one left it.
          for (int k = 0; k < 3; ++k) disFlow01->calc(I0, I1, flow01, cv::noArray(), cv::noArray());
        });
      if (disFlow10)
        tasks.run([&] {
          for (int k = 0; k < 3; ++k) disFlow10->calc(I1, I0, flow10, cv::noArray(), cv::noArray());
        });
      break;
    case ALGO_SURROUND360:
      if (patchMatchFlow01) tasks.run([&] { patchMatchFlow01->calc(I0, I1, flow01, cv::Mat()); });
      if (patchMatchFlow10) tasks.run([&] { patchMatchFlow10->calc(I1, I0, flow10, cv::Mat()); });
      break;
    case ALGO_ODS:
      // Runs on the calling thread, one direction after the other. The returned code is dropped; a
      // rejected input, such as an image under 8 pixels wide, leaves the flow as it was.
      if (odsFlow01) (void)odsFlow01->Calc(I0, I1, flow01);
      if (odsFlow10) (void)odsFlow10->Calc(I1, I0, flow10);
      break;
    case ALGO_FDS:
      // Must happen before the tasks start, since it changes the flows and objects they use. The
      // history is cleared once per call, not between the three repeats.
      if (singleFrameMode) {
        if (!flow01.empty()) flow01.setTo(cv::Scalar::all(0));
        if (!flow10.empty()) flow10.setTo(cv::Scalar::all(0));
        if (fdsFlow01) ResetBeltFlowHistory(*fdsFlow01);
        if (fdsFlow10) ResetBeltFlowHistory(*fdsFlow10);
      }
      if (fdsFlow01)
        tasks.run([&] {
          for (int k = 0; k < 3; ++k) fdsFlow01->calc(I0, I1, flow01, validMasks, cv::noArray());
        });
      if (fdsFlow10)
        tasks.run([&] {
          for (int k = 0; k < 3; ++k) fdsFlow10->calc(I1, I0, flow10, validMasks, cv::noArray());
        });
      break;
    default:  // 3, 5 and unknown numbers compute nothing
      break;
  }
  // The tasks hold references to the arguments, so they must finish before this function returns.
  tasks.wait();
}

// Running average: with a rate of 0.1 a background of 100 and an image value of 200 give 110. A
// higher rate absorbs a change sooner.
void OpticalFlow::blendBackground(cv::Mat& background, const cv::Mat& image) const {
  background = background * (1 - backgroundRate) + image * backgroundRate;
}

// The first frame, or the first after a size change, has no background to compare with and goes
// through the plain calc. Later frames run each algorithm once instead of three times.
void OpticalFlow::calcWithMotion(cv::Mat& I0, cv::Mat& I1, cv::Mat& flow01, cv::Mat& flow10) {
  convertToGrey(I0, I1);
  if (algo == ALGO_DYNAMIC_STITCHER) {
    dynamicStitcher->Run(I0, I1, flow01, flow10, 1);
    return;
  }

  // The background model belongs to one frame size: a new size starts it afresh.
  const bool sizeChanged = !background0.empty() &&
                           (!SameSize(background0, I0) || !SameSize(background1, I1));
  if (sizeChanged) {
    background0.release();
    background1.release();
    motionMask.release();
  }

  if (background0.empty()) {
    calc(I0, I1, flow01, flow10);
    // calc has made the images grey and blurred them in place, so the background starts in the
    // same form as the frames compared with it later. The clones keep it independent of the
    // caller's buffers.
    background0 = I0.clone();
    background1 = I1.clone();
    return;
  }

  blur(I0, I1);
  // Has to precede the tasks: they read the mask, and they blend this frame into the backgrounds,
  // which would weaken the difference measured here.
  calcMotion(I0, I1, background0, background1, motionMask);

  if (algo == ALGO_BLOCK_FLOW && !blockFlow01) {
    vlm::LLogMessage("opticalflow", "calcWithMotion", __LINE__, vlm::LOG_LEVEL_E).stream()
        << "lumo: block flow has no estimators for this frame size";
  }

  kerfa::TaskGroup tasks;
  // Each task writes only its own flow and background; the images and the motion mask are shared
  // for reading.
  tasks.run([&] {
    switch (algo) {
      case ALGO_FDS:
        if (fdsFlow01) fdsFlow01->calc(I0, I1, flow01, validMasks, motionMask);
        break;
      case ALGO_DIS:
        if (disFlow01) disFlow01->calc(I0, I1, flow01, cv::noArray(), motionMask);
        break;
      case ALGO_SURROUND360:
        if (patchMatchFlow01) patchMatchFlow01->calc(I0, I1, flow01, motionMask);
        break;
      case ALGO_ODS:
        // The hexagon search takes no motion mask: it runs as in the plain two-output call.
        if (odsFlow01) (void)odsFlow01->Calc(I0, I1, flow01);
        break;
      default:
        break;
    }
    blendBackground(background0, I0);
  });
  tasks.run([&] {
    switch (algo) {
      case ALGO_FDS:
        if (fdsFlow10) fdsFlow10->calc(I1, I0, flow10, validMasks, motionMask);
        break;
      case ALGO_DIS:
        if (disFlow10) disFlow10->calc(I1, I0, flow10, cv::noArray(), motionMask);
        break;
      case ALGO_SURROUND360:
        if (patchMatchFlow10) patchMatchFlow10->calc(I1, I0, flow10, motionMask);
        break;
      case ALGO_ODS:
        if (odsFlow10) (void)odsFlow10->Calc(I1, I0, flow10);
        break;
      default:
        break;
    }
    blendBackground(background1, I1);
  });
  tasks.wait();

  // Both directions must have finished, because their calc calls produce the rows merged here.
  if (algo == ALGO_FDS) mergeSmallDisparityRowsForFDS();
}

// Marks a pixel with 255 when enough pixels in the window around it differ from the background in
// either image. The differences are counted through an integral image, so the cost per pixel does
// not depend on the window size.
void OpticalFlow::calcMotion(const cv::Mat& I0, const cv::Mat& I1, cv::Mat& background0_,
                             cv::Mat& background1_, cv::Mat& mask) {
  const int rows = I0.rows, cols = I0.cols;
  // Every pixel is rewritten below; a mask of another size or type is made anew.
  if (mask.empty() || mask.rows != rows || mask.cols != cols || mask.type() != CV_8UC1)
    mask = cv::Mat::zeros(rows, cols, CV_8UC1);

  cv::Mat d0, d1, d;
  cv::absdiff(I0, background0_, d0);
  cv::absdiff(I1, background1_, d1);
  cv::max(d0, d1, d);
  cv::compare(d, cv::Scalar::all(motionThreshold), mask, cv::CMP_GE);
  // compare writes 255 for true; reducing it to 1 makes the sums below plain pixel counts.
  cv::bitwise_and(mask, cv::Scalar::all(1), mask);

  cv::Mat sums;
  // sums has one more row and column than the mask, and entry (r, c) counts the pixels above row r
  // and left of column c. The loop takes its counts from here, so it can overwrite the mask as it
  // goes.
  cv::integral(mask, sums, CV_32S);

  for (int i = 0; i < rows; ++i) {
    // Windows are clipped to the image and leave out row 0 and column 0. At i = 0 in a tall image
    // the rows are 1 to 10, so wr is 10 instead of 20.
    const int r0 = std::max(i - kWindowUp, 1);
    const int r1 = std::min(i + kWindowDown, rows - 1);
    const int wr = std::max(r1 - r0 + 1, 0);
    uint8_t* out = mask.ptr<uint8_t>(i);
    for (int j = 0; j < cols; ++j) {
      const int c0 = std::max(j - kWindowLeft, 1);
      const int c1 = std::min(j + kWindowRight, cols - 1);
      const int wc = std::max(c1 - c0 + 1, 0);
      int n = 0;
      if (wr > 0 && wc > 0) {
        n = sums.at<int>(r1 + 1, c1 + 1) - sums.at<int>(r0, c1 + 1) - sums.at<int>(r1 + 1, c0) +
            sums.at<int>(r0, c0);
      }
      // A full window has 20 * 12 = 240 pixels, so a density of 0.5 needs 120. The product
      // truncates, and an empty window needs 0 and marks its pixel.
      const int need = static_cast<int>(static_cast<float>(wr * wc) * motionDensity);
      if (n >= need) out[j] = 255;
    }
  }

  if (clearMotionOutsideRegions) {
    // With clearing on but no regions given yet, there is no motion anywhere. Otherwise the region
    // mask must match the image size.
    if (outsideRegionsMask.empty()) {
      mask.setTo(cv::Scalar::all(0));
    } else {
      mask.setTo(cv::Scalar::all(0), outsideRegionsMask);
    }
  }
}

// Both vectors are magnitudes; init gives them their signs for each direction.
void OpticalFlow::setMaxDisparity(cv::Vec2f d01, cv::Vec2f d10) {
  maxDisparity01 = d01;
  maxDisparity10 = d10;
  maxDisparitySet = true;
}

void OpticalFlow::setTemporalMedianFilterLevelInDIS(TemporalFilterLevel level) {
  temporalFilterLevel = level;
}

// Reaches the belt flow objects through init; DIS objects already made are not touched.
void OpticalFlow::setPatchStrideInDIS(int stride) { patchStride = stride; }

void OpticalFlow::setUseLowTextureConstraintInDIS(bool use, float threshold) {
  useLowTextureConstraint = use;
  lowTextureThreshold = threshold;
}

// The matrices share their pixels with the caller's. Once dynamic regions are in use, the first
// mask also becomes the new static mask, which the next setDynamicValidRegions call intersects
// with its rectangles.
void OpticalFlow::setValidRegionMasks(std::vector<cv::Mat>& masks) {
  validMasks = masks;
  if (dynamicRegionsSet && !masks.empty()) staticValidMask = masks[0].clone();
}

// Limits the valid area to the given rectangles within the static mask. The first call needs a
// valid mask and sets flags on the belt flows present at that moment, so call init before it.
void OpticalFlow::setDynamicValidRegions(std::vector<cv::Rect>& rectangles) {
  if (!dynamicRegionsSet) {
    if (validMasks.empty() || validMasks[0].empty()) {
      LLOG(E) << "lumo: dynamic valid regions need a valid mask first";
      return;
    }
    dynamicRegionsSet = true;
    // A private copy, because validMasks is replaced below; intersecting with that instead would
    // shrink the area from call to call.
    staticValidMask = validMasks[0].clone();
    if (algo == ALGO_FDS) {
      // The masks change from call to call: the belt flows rebuild their mask pyramids.
      for (flow::FDSFlow* f : {fdsFlow01.get(), fdsFlow10.get()}) {
        if (!f) continue;
        f->keep_mask_pyramid = false;
        f->record_block_disparity = true;
      }
    }
  }

  if (dynamicValidMask.empty() || dynamicValidMask.size() != staticValidMask.size() ||
      dynamicValidMask.type() != CV_8UC1)
    dynamicValidMask.create(staticValidMask.size(), CV_8UC1);
  dynamicValidMask.setTo(cv::Scalar::all(0));
  const cv::Rect image(0, 0, dynamicValidMask.cols, dynamicValidMask.rows);
  for (const cv::Rect& r : rectangles) {
    // Rectangles may stick out of the image: x = -10 with width 30 becomes x = 0 with width 20.
    // One that misses the image is ignored.
    const cv::Rect inside = r & image;
    if (inside.area() > 0) dynamicValidMask(inside).setTo(cv::Scalar::all(255));
  }

  if (clearMotionOutsideRegions) {
    cv::Mat outside;
    // Taken before the static mask is applied, so motion is cleared outside the rectangles but not
    // at statically invalid pixels inside them.
    cv::subtract(cv::Scalar::all(255), dynamicValidMask, outside);
    outsideRegionsMask = outside;
  }
  cv::bitwise_and(dynamicValidMask, staticValidMask, dynamicValidMask);
  // Both entries share the buffer that the next call rewrites, so do not call this while a calc is
  // running.
  validMasks = {dynamicValidMask, dynamicValidMask};
}

// A row flagged in one direction becomes flagged in both: {1, 0, 0} and {0, 0, 1} both turn into
// {1, 0, 1}. Lists of different length belong to different grids and are left alone.
void OpticalFlow::mergeSmallDisparityRowsForFDS() {
  if (!fdsFlow01 || !fdsFlow10 || !fdsFlow01->use_weighted_ssd) return;
  std::vector<bool>& a = fdsFlow01->small_disparity_rows;
  std::vector<bool>& b = fdsFlow10->small_disparity_rows;
  if (a.size() != b.size()) return;
  for (size_t i = 0; i < a.size(); ++i) {
    const bool either = a[i] || b[i];
    a[i] = either;
    b[i] = either;
  }
}

// Gives the full-resolution rows of each patch row as start and exclusive end. With finest scale
// 1, patch 8, stride 4 and height 100, n is (50 - 8) / 4 = 10, so 11 ranges run from (0, 16) and
// (8, 24) to (80, 96). For other algorithms the vector is not even cleared.
void OpticalFlow::getVerticalBlockRanges(std::vector<cv::Vec2i>& ranges, int height) {
  if (algo != ALGO_FDS || !fdsFlow01) return;
  ranges.clear();
  const int s = fdsFlow01->finest_scale;
  const int P = fdsFlow01->patch_size;
  const int T = fdsFlow01->patch_stride;
  // A stride below 1 or an unusable scale lays out no patch rows at all.
  if (T < 1 || s < 0 || s > 30) return;
  const int c = 1 << s;
  const int n = (height / c - P) / T;
  if (n < 0) return;
  ranges.reserve(static_cast<size_t>(n) + 1);
  for (int i = 0; i <= n; ++i) ranges.emplace_back(i * T * c, (P + i * T) * c);
}

void OpticalFlow::getVerticalBlockDisparity(std::vector<cv::Vec2f>& disparity) {
  if (algo != ALGO_FDS || !fdsFlow01) return;
  const std::vector<float> blocks = fdsFlow01->block_disparity;
  const int s = fdsFlow01->finest_scale;
  // Block values are in pixels of the finest computed level: 3.5 at scale 1 becomes 7 at full
  // resolution. The clamp keeps the shift defined for an unusable scale.
  const float c = static_cast<float>(1 << std::clamp(s, 0, 30));
  disparity.assign(blocks.size(), cv::Vec2f(0.f, 0.f));
  // Only the first component is filled; the second stays 0.
  for (size_t i = 0; i < blocks.size(); ++i) disparity[i][0] = blocks[i] * c;
}

}  // namespace of
}  // namespace lumo
