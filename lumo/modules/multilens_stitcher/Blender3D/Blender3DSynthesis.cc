// Blender3DImpl: the per-frame eye synthesis (flow between the two lens renderings, the maps
// moved along it, the composition of the eye's region).
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "flow/optical_flow.h"
#include "logging/llog.h"
#include "multilens_stitcher/Blender3D/Blender3DImpl.h"
#include "multilens_stitcher/Blender3D/bilinear_taps.h"
#include "multilens_stitcher/Blender3D/getImageThreaded.h"
#include "multilens_stitcher/Geometry/Transform.h"

#define B3I_LOG(lvl, fn) \
  ::vlm::LLogMessage("Blender3DImpl", fn, __LINE__, ::vlm::LOG_LEVEL_##lvl).stream()

namespace vlm {
namespace stitcher_ostra {

namespace {

// The clamped bilinear rule of the synthesis at one point.
template <int N>
inline cv::Vec<float, N> bilinearClamped(const cv::Mat& m, float x, float y) {
  return detail::bilinearAt<N>(m, detail::clampTap(x, m.cols), detail::clampTap(y, m.rows));
}

// Bilinear sample of an 8-bit image of `channels` channels at (x, y), x wrapped, y clamped,
// each channel truncated toward zero.
inline void sampleLens(const cv::Mat& image, float x, float y, int channels, int* out) {
  const detail::Tap tx = detail::wrapTap(x, image.cols), ty = detail::clampTap(y, image.rows);
  const float fx = tx.f, fy = ty.f;
  const float w00 = (1.0f - fx) * (1.0f - fy), w01 = fx * (1.0f - fy);
  const float w10 = (1.0f - fx) * fy, w11 = fx * fy;
  const uchar* r0 = image.ptr<uchar>(ty.i0);
  const uchar* r1 = image.ptr<uchar>(ty.i1);
  const int a = tx.i0 * channels, b = tx.i1 * channels;
  for (int k = 0; k < channels; ++k) {
    const float v = w00 * r0[a + k] + w01 * r0[b + k] + w10 * r1[a + k] + w11 * r1[b + k];
    out[k] = static_cast<int>(v);
  }
}

// Round to nearest, ties to even (the default rounding mode).
inline int roundHalfEven(float v) {
#if defined(__SSE__)
  return _mm_cvt_ss2si(_mm_set_ss(v));
#else
  return static_cast<int>(std::nearbyint(v));
#endif
}

// The taps of the eye region's pixels on one sphere-size matrix.
struct RegionTaps {
  std::vector<detail::Tap> x, y;
};

RegionTaps regionTaps(const cv::Mat& m, int cols, int rows, int offsetX, float wRatio,
                      float hRatio) {
  return {detail::axisTaps(cols, offsetX, wRatio, m.cols, false),
          detail::axisTaps(rows, 0, hRatio, m.rows, false)};
}

struct Lens {
  const cv::Mat* image;
  const cv::Mat* map;
  const cv::Mat* alpha;
  const RegionTaps* mapTaps;
  const RegionTaps* alphaTaps;
};

// One row of the composition; flattened so that every sample is inlined. With `shared` set,
// every map, weight and the mask have its size and so the taps and weights of each pixel.
template <int C>
__attribute__((flatten)) void composeRow(uchar* row, int y, int cols,
                                         const std::vector<Lens>& lenses, const cv::Mat* mask,
                                         const RegionTaps* maskTaps, const RegionTaps* shared,
                                         float blackVal) {
  const uchar black = static_cast<uchar>(blackVal);
  const auto sample1 = [&](const cv::Mat& m, const RegionTaps& taps, int x,
                           const detail::Weights& w) {
    return shared ? detail::bilinearAt<1>(m, shared->x[x], shared->y[y], w)[0]
                  : detail::bilinearAt<1>(m, taps.x[x], taps.y[y])[0];
  };
  for (int x = 0; x < cols; ++x) {
    uchar* px = row + x * C;
    const detail::Weights w =
        shared ? detail::weightsOf(shared->x[x], shared->y[y]) : detail::Weights();
    int S[C] = {};
    float W = 0.0f;
    for (const Lens& lens : lenses) {
      const float a = sample1(*lens.alpha, *lens.alphaTaps, x, w);
      if (!(a > 0.0f)) continue;
      const cv::Vec2f uv =
          shared ? detail::bilinearAt<2>(*lens.map, shared->x[x], shared->y[y], w)
                 : detail::bilinearAt<2>(*lens.map, lens.mapTaps->x[x], lens.mapTaps->y[y]);
      const cv::Mat& image = *lens.image;
      const float xi = uv[0] * static_cast<float>(image.cols - 1);
      const float yi = uv[1] * static_cast<float>(image.rows - 1);
      int sample[C];
      sampleLens(image, xi, yi, C, sample);
      for (int c = 0; c < C; ++c) {
        S[c] += std::min(255, std::max(0, roundHalfEven(static_cast<float>(sample[c]) * a)));
      }
      W += a;
    }
    if (W > 0.0f) {
      const float m = mask ? sample1(*mask, *maskTaps, x, w) : 1.0f;
      for (int c = 0; c < C; ++c) {
        float v = static_cast<float>(S[c]) * m / W + (1.0f - m) * blackVal;
        v = std::min(255.0f, std::max(0.0f, v));
        // Halves upward; v is not negative, so the truncation is the floor.
        px[c] = static_cast<uchar>(static_cast<int>(v + 0.5f));
      }
    } else {
      for (int c = 0; c < C; ++c) px[c] = black;
    }
  }
}

// The lens images of one plane, or false when the plane carries no list holding both indices.
bool planeLenses(const cv::_InputArray& lensImages, int first, int second, cv::Mat& a, cv::Mat& b) {
  if (lensImages.kind() != cv::_InputArray::STD_VECTOR_MAT) return false;
  const int count = static_cast<int>(lensImages.total());
  if (first < 0 || second < 0 || first >= count || second >= count) return false;
  a = lensImages.getMat(first);
  b = lensImages.getMat(second);
  return true;
}

}  // namespace

void Blender3DImpl::calcEyeFlow(cv::Mat& left, cv::Mat& right, cv::Mat& flowL2R, cv::Mat& flowR2L,
                                bool withMotion) {
  if (withMotion) {
    mOpticalFlow->calcWithMotion(left, right, flowL2R, flowR2L);
  } else {
    mOpticalFlow->calc(left, right, flowL2R, flowR2L);
  }
}

int Blender3DImpl::blendImage(std::vector<cv::_InputArray> images,
                              std::vector<cv::_InputOutputArray> outputs) {
  mVideoMode = 0;
  return blendPlanes(images, outputs, "blendImage");
}

int Blender3DImpl::blendFrame(std::vector<cv::_InputArray> images,
                              std::vector<cv::_InputOutputArray> outputs) {
  mVideoMode = 1;
  return blendPlanes(images, outputs, "blendFrame");
}

cv::Rect Blender3DImpl::eyeRegion(int width, int height) const {
  if (m3dType != 0 && m3dType != 1) return cv::Rect();
  if (mPanoType == VR180_4LENS) {
    return m3dType == 0 ? cv::Rect(0, 0, width / 2, height)
                        : cv::Rect(width / 2, 0, width / 2, height);
  }
  if (mPanoType == STEREO_TOP_LEFT) {
    return m3dType == 0 ? cv::Rect(0, 0, width, height / 2)
                        : cv::Rect(0, height / 2, width, height / 2);
  }
  return cv::Rect();
}

int Blender3DImpl::blendPlanes(const std::vector<cv::_InputArray>& images,
                               const std::vector<cv::_InputOutputArray>& outputs,
                               const char* function) {
  if (!mInitialised) {
    B3I_LOG(E, function) << function << ": the eye is not initialised";
    return 0;
  }
  int result = 1;
  try {
    for (size_t i = 0; i < images.size(); ++i) {
      if (i >= outputs.size()) {
        B3I_LOG(E, function) << function << ": no output for plane " << i;
        return 0;
      }
      cv::Mat plane = outputs[i].getMat();
      const cv::Rect region = eyeRegion(plane.cols, plane.rows);
      cv::Mat view = region.area() > 0 ? plane(region) : plane(cv::Rect(0, 0, 0, 0));
      if (blend(images[i], view, i == 0 ? 1 : 0) != 1) result = 0;
    }
  } catch (const std::exception& e) {
    B3I_LOG(E, function) << function << ": " << e.what();
    return 0;
  }
  return result;
}

int Blender3DImpl::blend(const cv::_InputArray& lensImages, const cv::_InputOutputArray& out,
                         int firstPlane) {
  if (!mInitialised) return 0;
  cv::Mat A, B;
  if (!planeLenses(lensImages, mFirstLensIndex, mSecondLensIndex, A, B)) {
    B3I_LOG(E, "blend") << "blend: the plane lacks lens " << mFirstLensIndex << " or "
                        << mSecondLensIndex;
    return 0;
  }
  try {
    if (firstPlane == 1 && mRoi.area() > 0) moveMapsAlongFlow(A, B);
    cv::Mat region = out.getMat();
    getImage(region, {A, B}, {mLeftFisheyeMap, mRightFisheyeMap},
             {mLeftFisheyeAlpha, mRightFisheyeAlpha}, firstPlane);
  } catch (const std::exception& e) {
    B3I_LOG(E, "blend") << "blend: " << e.what();
    return 0;
  }
  return 1;
}

void Blender3DImpl::moveMapsAlongFlow(const cv::Mat& A, const cv::Mat& B) {
  const cv::Size render(4 * mRoi.width, 4 * mRoi.height);
  // Renderings of a type the remap has no instance for stay black; they are made 8-bit grey
  // then, since the flow takes only 8-bit images.
  const bool sameType = A.type() == B.type() && !A.empty() && !B.empty();
  const bool grey = sameType && A.type() == CV_8UC1, colour = sameType && A.type() == CV_8UC3;
  const int type = grey || colour ? A.type() : CV_8UC1;
  cv::Mat L = cv::Mat::zeros(render, type), R = cv::Mat::zeros(render, type);
  if (grey) {
    getImageThreaded<Vec1b>(A, L, mLeftRectMap(mRoi), 0, 1, 6);
    getImageThreaded<Vec1b>(B, R, mRightRectMap(mRoi), 0, 1, 6);
  } else if (colour) {
    getImageThreaded<cv::Vec3b>(A, L, mLeftRectMap(mRoi), 0, 1, 6);
    getImageThreaded<cv::Vec3b>(B, R, mRightRectMap(mRoi), 0, 1, 6);
  }
  cv::resize(L, L, cv::Size(), 0.25, 0.25, cv::INTER_AREA);
  cv::resize(R, R, cv::Size(), 0.25, 0.25, cv::INTER_AREA);
  calcEyeFlow(L, R, mFlowL2R, mFlowR2L, mVideoMode == 1);
  // The maps move only along two-float flows of the region's size.
  for (const cv::Mat* flow : {&mFlowL2R, &mFlowR2L}) {
    if (flow->size() != mRoi.size() || flow->type() != CV_32FC2) return;
  }

  cv::Mat_<cv::Vec2f> leftOut = mLeftRectMap.clone();
  cv::Mat_<cv::Vec2f> rightOut = mRightRectMap.clone();
  slerpOFMap(leftOut, rightOut, mLeftRectMap, mRightRectMap, mRectAlpha, mFlowR2L, mFlowL2R, mRoi,
             m3dType);
  getFisheyeMapFromRectMap(mLeftFisheyeMap, mLeftFisheyeAlpha, mSphereMap, leftOut, mRectAlpha,
                           mHfov, mFi, mTheta);
  getFisheyeMapFromRectMap(mRightFisheyeMap, mRightFisheyeAlpha, mSphereMap, rightOut, mRectAlpha,
                           mHfov, mFi, mTheta);
}

void Blender3DImpl::slerpOFMap(cv::Mat_<cv::Vec2f> leftRectMapOut,
                               cv::Mat_<cv::Vec2f> rightRectMapOut, const cv::Mat& leftRectMap,
                               const cv::Mat& rightRectMap, const cv::Mat& rectAlpha,
                               const cv::Mat& flowR2L, const cv::Mat& flowL2R, const cv::Rect& roi,
                               int m3dType) {
  if (m3dType != 0 && m3dType != 1) return;
  for (int i = 0; i < roi.height; ++i) {
    const int Y = roi.y + i;
    const cv::Vec2f* r2l = flowR2L.ptr<cv::Vec2f>(i);
    const cv::Vec2f* l2r = flowL2R.ptr<cv::Vec2f>(i);
    for (int j = 0; j < roi.width; ++j) {
      const int X = roi.x + j;
      const float a = rectAlpha.at<float>(Y, X);
      if (!(a > 0.0f && a < 1.0f)) continue;
      const cv::Vec2f r = r2l[j], l = l2r[j];
      const float fl = m3dType == 0 ? 1.0f - a : a;
      const float fr = m3dType == 0 ? a : 1.0f - a;
      const float fx = static_cast<float>(X), fy = static_cast<float>(Y);
      leftRectMapOut(Y, X) = bilinearClamped<2>(leftRectMap, fx + fl * r[0], fy + fl * r[1]);
      rightRectMapOut(Y, X) = bilinearClamped<2>(rightRectMap, fx + fr * l[0], fy + fr * l[1]);
    }
  }
}

void Blender3DImpl::getImage(cv::Mat& out, std::vector<cv::Mat> images,
                             std::vector<cv::Mat> fisheyeMaps, std::vector<cv::Mat> fisheyeAlphas,
                             int firstPlane) {
  const int type = out.type();
  if (type != CV_8UC1 && type != CV_8UC2 && type != CV_8UC3) return;
  if (out.empty()) return;
  const int channels = out.channels();
  const float blackVal = firstPlane == 1 ? 0.0f : 128.0f;
  if (fisheyeMaps.empty()) {
    out.setTo(cv::Scalar::all(blackVal));
    return;
  }
  // Only lenses whose image matches the plane's element type, map and weight are sampled.
  const size_t lensCount = std::min({images.size(), fisheyeMaps.size(), fisheyeAlphas.size()});
  const bool sideBySide = mPanoType == VR180_4LENS;
  float wRatio = static_cast<float>(fisheyeMaps[0].cols) / static_cast<float>(out.cols);
  if (sideBySide) wRatio *= 0.5f;
  const int offsetX = sideBySide ? out.cols / 2 : 0;
  const float hRatio =
      static_cast<float>(fisheyeMaps[0].rows - 1) / static_cast<float>(out.rows - 1);
  std::vector<size_t> used;
  for (size_t k = 0; k < lensCount; ++k) {
    if (images[k].type() == type && !images[k].empty() && fisheyeMaps[k].type() == CV_32FC2 &&
        !fisheyeMaps[k].empty() && fisheyeAlphas[k].type() == CV_32F && !fisheyeAlphas[k].empty()) {
      used.push_back(k);
    }
  }
  const bool haveMask = mMaskAlpha.type() == CV_32F && !mMaskAlpha.empty();
  const cv::Size grid = fisheyeMaps[0].size();
  bool sameSize = !haveMask || mMaskAlpha.size() == grid;
  for (const size_t k : used) {
    sameSize = sameSize && fisheyeMaps[k].size() == grid && fisheyeAlphas[k].size() == grid;
  }
  // One set of taps when every sampled matrix has one size, else one per matrix; reserved so
  // that the pointers to them stay valid.
  std::vector<RegionTaps> taps;
  taps.reserve(2 * used.size() + 2);
  if (sameSize) {
    taps.push_back(regionTaps(fisheyeMaps[0], out.cols, out.rows, offsetX, wRatio, hRatio));
  }
  const auto tapsFor = [&](const cv::Mat& m) -> const RegionTaps* {
    if (sameSize) return &taps[0];
    taps.push_back(regionTaps(m, out.cols, out.rows, offsetX, wRatio, hRatio));
    return &taps.back();
  };
  std::vector<Lens> lenses;
  for (const size_t k : used) {
    lenses.push_back({&images[k], &fisheyeMaps[k], &fisheyeAlphas[k], tapsFor(fisheyeMaps[k]),
                      tapsFor(fisheyeAlphas[k])});
  }
  const cv::Mat* mask = haveMask ? &mMaskAlpha : nullptr;
  const RegionTaps* maskTaps = haveMask ? tapsFor(mMaskAlpha) : nullptr;
  const RegionTaps* shared = sameSize ? &taps[0] : nullptr;
  for (int y = 0; y < out.rows; ++y) {
    uchar* row = out.ptr<uchar>(y);
    if (channels == 1) composeRow<1>(row, y, out.cols, lenses, mask, maskTaps, shared, blackVal);
    if (channels == 2) composeRow<2>(row, y, out.cols, lenses, mask, maskTaps, shared, blackVal);
    if (channels == 3) composeRow<3>(row, y, out.cols, lenses, mask, maskTaps, shared, blackVal);
  }
}

}  // namespace stitcher_ostra
}  // namespace vlm
