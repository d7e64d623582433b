/*
 * Merges a bracket of exposures into one image. run wraps RunSteps so that exceptions come back as
 * error codes; RunSteps checks the input, sorts by brightness, aligns if asked, calls the engine
 * the constructor made and adjusts saturation. Alignment has to precede fusion because the
 * multi-band engine reads alignMasks through a pointer set in the constructor. Cancellation is
 * polled between steps.
 */
#include "HDR/hdr.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "HDR/global_alignment/global_alignment.h"
#include "HDR/hdr_common.h"
#include "kerfabase/parallel_rows.h"
#include "lens/offset.h"
#include "lens/offset_crop.h"
#include "logging/llog.h"

namespace lumo {

namespace {

aError Code(int code) { return aError(code, "", "lumo"); }

}  // namespace

HDR::HDR(METHOD method) {
  if (method != METHOD_MBB) {
    mlp = std::make_shared<MLP_HDR>();
  } else {
    mbb = std::make_shared<MBB_HDR>();
    mbb->toneMappingMethod = 1;
    mbb->pano = pano;
    // The engine keeps the address of this member and so sees the masks globalAlignment writes
    // later; a copy of mbb held elsewhere must not be used after this object is gone.
    mbb->saturateMasks = &alignMasks;
  }
}

void HDR::resetCancel() {
  LLOG(I) << " HDR reset cancel " << static_cast<const void*>(this);
  cancelRequested.exchange(false);
}

bool HDR::CancelSeen() {
  if (!cancelRequested.load()) return false;
  LLOG(I) << " hdr cancelled ";
  cancelRequested.exchange(false);
  return true;
}

aError HDR::run(std::vector<cv::Mat>& images, cv::Mat& out, std::string offset,
                const std::vector<cv::Mat>& masks) {
  try {
    return RunSteps(images, out, offset, masks);
  } catch (...) {
    aError err = CurrentExceptionToError();
    err.code = kErrException;
    return err;
  }
}

aError HDR::RunSteps(std::vector<cv::Mat>& images, cv::Mat& out, const std::string& offset,
                     const std::vector<cv::Mat>& masks) {
  // Drops a request made before the call; one meant to stop this run has to arrive after this
  // point.
  resetCancel();
  if (images.empty() || images[0].empty()) {
    LLOG(E) << "lumo: input empty. ";
    return Code(kErrInvalidParam);
  }
  for (const cv::Mat& img : images) {
    if (img.type() != images[0].type() || img.rows != images[0].rows ||
        img.cols != images[0].cols) {
      LLOG(E) << "lumo: input size/type not match";
      return Code(kErrInvalidParam);
    }
  }
  // The sorted and fixed copy of the masks reaches neither engine (the multi-band engine reads
  // alignMasks); it lives only for this call.
  std::vector<cv::Mat> maskCopy = masks;
  // Runs before the settings are checked, so the caller's vector is reordered even when the call
  // is then rejected.
  SortImage(images, maskCopy);
  if (CancelSeen()) return Code(kErrCanceled);
  // maskCopy holds headers that share pixels with the caller's masks, so zeros written here show
  // up there as well.
  if (!masks.empty()) FixSaturateMaskAllZero(maskCopy);
  if (pano && removeMotion) {
    LLOG(E) << "lumo: pano and remove_motion cannot be enabled at the same time";
    return Code(kErrInvalidParam);
  }
  if (pano && !offset.empty()) {
    LLOG(E) << "lumo: when pano is enabled, offset string should not be provided. You should "
               "know what you are doing. ";
    return Code(kErrInvalidParam);
  }
  if (removeMotion && offset.empty()) {
    LLOG(E) << "lumo: remove motion flag is set enabled but offset is not provided. ";
    return Code(kErrInvalidParam);
  }
  if (removeMotion) globalAlignment(images, offset);
  if (CancelSeen()) return Code(kErrCanceled);
  if (!masks.empty() && masks.size() != images.size()) {
    LLOG(E) << "lumo: saturate mask size not match with img vect.";
    return Code(kErrInvalidParam);
  }
  if (fusionProbe_) fusionProbe_();
  aError r;
  if (mbb) {
    r = mbb->run(images, out);
  } else if (mlp) {
    r = mlp->run(images, out);
  }
  if (r.code != 0) {
    LLOG(E) << "lumo: error run HDR. ";
    return r;
  }
  if (CancelSeen()) return Code(kErrCanceled);
  if (saturationFactor != 1.0f) hdr_common::enhanceSatulation(out, saturationFactor, -1);
  return Code(kErrOk);
}

float HDR::FastAvg(const cv::Mat& img) {
  if (img.empty() || img.depth() != CV_8U) {
    LLOG(E) << "lumo: input must be uchar. ";
    cv::error(cv::Error::StsAssert, "!img.empty() && img.depth() == CV_8U", "FastAvg", __FILE__,
              __LINE__);
  }
  const int R = img.rows, C = img.cols, K = img.channels();
  if (R <= 0 || C <= 0) return std::numeric_limits<float>::quiet_NaN();
  // Aims at about 100 samples per direction: 4000 rows give a step of 40, and a side below 200 is
  // read in full. Rows are addressed as packed, so the image must be continuous.
  int stepR = R / 100, stepC = C / 100;
  if (stepR < 2) stepR = 1;
  if (stepC < 2) stepC = 1;
  const uint8_t* data = img.ptr<uint8_t>();
  float sum = 0;
  size_t count = 0;
  for (int y = 0; y < R; y += stepR) {
    const uint8_t* row = data + static_cast<size_t>(y) * C * K;
    for (int x = 0; x < C; x += stepC) {
      for (int k = 0; k < K; ++k) sum += row[static_cast<size_t>(x) * K + k];
      count += K;
    }
  }
  return sum / static_cast<float>(count);
}

void HDR::SortImage(std::vector<cv::Mat>& images, std::vector<cv::Mat>& masks) {
  // Copies the headers, because images is overwritten below while its old order is still being
  // read: averages 120, 30, 200 put the images in the order 1, 0, 2.
  const std::vector<cv::Mat> imageCopy = images;
  const std::vector<cv::Mat> maskCopy = masks;
  std::vector<std::pair<float, int>> keys;
  for (size_t i = 0; i < images.size(); ++i) {
    keys.emplace_back(FastAvg(images[i]), static_cast<int>(i));
  }
  std::sort(keys.begin(), keys.end(),
            [](const std::pair<float, int>& a, const std::pair<float, int>& b) {
              return a.first < b.first;
            });
  for (size_t i = 0; i < keys.size(); ++i) images[i] = imageCopy[keys[i].second];
  if (masks.size() == images.size()) {
    for (size_t i = 0; i < keys.size(); ++i) masks[i] = maskCopy[keys[i].second];
  }
}

// A position that is 255 in every mask becomes 0 in the first, so at least one mask differs from
// 255 there. If a mask fails the check on type, layout or size, nothing is changed.
void HDR::FixSaturateMaskAllZero(std::vector<cv::Mat>& masks) {
  if (masks.empty()) return;
  const size_t total = masks[0].total();
  // The masks come from the caller: each must hold at least as many bytes as the first.
  for (const cv::Mat& m : masks) {
    if (m.type() != CV_8UC1 || !m.isContinuous() || m.total() < total) return;
  }
  const int n = static_cast<int>(total);
  std::vector<const uint8_t*> data;
  for (const cv::Mat& m : masks) data.push_back(m.ptr<uint8_t>());
  uint8_t* first = masks[0].ptr<uint8_t>();
  kerfa::ParallelRows(0, n, 4096, [&](int b, int e) {
    for (int a = b; a < e; ++a) {
      bool all = true;
      for (const uint8_t* d : data) {
        if (d[a] != 255) {
          all = false;
          break;
        }
      }
      if (all) first[a] = 0;
    }
  });
}

void HDR::globalAlignment(std::vector<cv::Mat>& images, std::string offset) {
  const int n = static_cast<int>(images.size());
  if (n == 0) {
    LLOG(E) << "lumo: input empty. ";
    return;
  }
  std::vector<cv::Point2d> keys;
  for (int i = 0; i < n; ++i) {
    cv::Mat thumb;
    cv::resize(images[i], thumb, cv::Size(100, 100), 0, 0, cv::INTER_NEAREST);
    const cv::Scalar m = cv::mean(thumb);
    keys.emplace_back((m[0] + m[1] + m[2]) / 3, i);
  }
  std::sort(keys.begin(), keys.end(), comparison);
  // Takes the middle of an odd bracket and the brighter middle image of an even one: sorted
  // position 1 of 3, or 2 of 4. y carries the original index through the sort.
  const int ref = static_cast<int>(std::lround(keys[n / 2].y));

  vlm::Offset parsed;
  parsed.setOffset(offset);
  std::vector<int> W, H;
  parsed.getWidthAndHeight(W, H);
  // A rejected offset has no lens-0 frame to compare with: leave the bracket unaligned.
  if (W.empty() || H.empty()) {
    LLOG(E) << "lumo: invalid offset string, bracket not aligned. ";
    return;
  }
  const int C = images[0].cols, R = images[0].rows;
  std::string converted = offset;
  // imageAlignment needs the offset in image pixels. R * W[0] / C is the height that goes with the
  // offset's width at the image's aspect ratio: 1520 * 6080 / 3040 = 3040.
  if (W[0] != C || H[0] != R) {
    vlm::OffsetConvert::convertOffset(offset, converted, W[0], H[0], W[0], R * W[0] / C, C, R, 0.f,
                                      0.f);
  }
  maxShift = 0;
  alignMasks.resize(n);
  for (int i = 0; i < n; ++i) {
    if (images[i].rows != R || images[i].cols != C) {
      LLOG(E) << "lumo: HDR size not match. ";
      return;
    }
    cv::Mat& mask = alignMasks[i];
    if (mask.rows != R || mask.cols != C || mask.type() != CV_8UC1) mask.create(R, C, CV_8UC1);
    if (i == ref) {
      mask.setTo(255);
      continue;
    }
    mask.setTo(0);
    double e = 0;
    imageAlignment(images[ref], images[i], converted, mask, e);
    maxShift = std::max(maxShift, e);
  }
  findMinMaxRect();
  // Turns a ray distance, nearly an angle in radians, into pixels, counting the width as 180
  // degrees: 0.003 at C = 3000 is about 2.9 pixels.
  maxShift = C / M_PI * maxShift;
}

// For a given mask the inset k grows until the one-pixel frame at that inset has no zero on its
// four sides; the largest such inset over the masks wins. The test covers the frame, not the
// pixels inside it. A mask without such a frame has no influence.
void HDR::findMinMaxRect() {
  if (alignMasks.empty()) return;
  const int R0 = alignMasks[0].rows, C0 = alignMasks[0].cols;
  validRect = cv::Rect(0, 0, C0, R0);
  int bw = C0, d = 0;
  for (const cv::Mat& m : alignMasks) {
    const int R = m.rows, C = m.cols;
    if (R < 2 || C < 2) continue;
    for (int k = 0; k < C / 2 && k < R / 2; ++k) {
      bool pass = true;
      const uint8_t* top = m.ptr<uint8_t>(k);
      const uint8_t* bottom = m.ptr<uint8_t>(R - 1 - k);
      for (int x = k; x <= C - 1 - k && pass; ++x) pass = top[x] != 0 && bottom[x] != 0;
      for (int y = k; y <= R - 1 - k && pass; ++y) {
        pass = m.at<uint8_t>(y, k) != 0 && m.at<uint8_t>(y, C - 1 - k) != 0;
      }
      if (pass) {
        if (C - 2 * k < bw) {
          d = k;
          bw = C - 2 * k;
        }
        break;
      }
    }
  }
  // Widens the inset along the longer side to keep the aspect ratio: d = 10 in a 200 x 100 image
  // gives x = 20, y = 10 and a rectangle of 160 x 80.
  int x = d, y = d;
  if (C0 > R0) {
    x = d * C0 / R0;
  } else {
    y = d * R0 / C0;
  }
  validRect = cv::Rect(x, y, C0 - 2 * x, R0 - 2 * y);
}

}  // namespace lumo
