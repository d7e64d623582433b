/*
 * Turns one 16-bit raw frame per lens into a blended CV_16UC3 panorama whose values stop at the
 * DNG white level. Each frame is developed on its own (defect correction, raw processing,
 * demosaicing, channel gains), then every output pixel becomes the alpha-weighted mean of the
 * covering lenses, read through the maps, alphas and lens index that the base class built. The DNG
 * parameters are the shared state: they must be set before frames are blended, before raw pictures
 * go to the top fixer and before colour equalisation is initialised. A lens that fails to develop
 * does not stop the frame; it blends as black.
 */
#include "multilens_stitcher/TemplateBlender/TemplateBlenderRaw.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>

#include "isp/common.h"
#include "isp/defect_pixel_correction.h"
#include "isp/demosaic.h"
#include "kerfabase/parallel_rows.h"
#include "logging/llog.h"
#include "multilens_stitcher/ColorAdjustment/ColorAdjustmentRaw.h"
#include "multilens_stitcher/Geometry/Transform.h"
#include "multilens_stitcher/TemplateBlender/blend_sampling.h"

// The level is pasted onto LOG_LEVEL_, so it has to be a bare suffix such as E, W or I.
#define TBR_LOG(lvl, fn) \
  ::vlm::LLogMessage("TemplateBlenderRaw", fn, __LINE__, ::vlm::LOG_LEVEL_##lvl).stream()

namespace vlm {
namespace stitcher_ostra {

namespace {

using blend::blocks;
using blend::clampSample;
using blend::lensMask;
using blend::sharedMat;
using blend::wrapSample;

// White balance, black subtracted, gain map when the parameters carry one.
lumo::isp::RawProcessOption developOption() {
  lumo::isp::RawProcessOption o;
  o.whiteBalance = true;
  o.subtractBlack = true;
  o.correctVignette = true;
  return o;
}

// Positions number the 2 x 2 mosaic cell row by row: 0 and 1 are the top row, 2 and 3 the bottom
// one, so position 3 reads blackLevels(1, 1). channelGains relies on the same numbering when it
// shifts the filter code.
float blackOfPosition(const lumo::DngImageParams& p, int pos) {
  return p.blackLevels(pos / 2, pos % 2);
}

}  // namespace

TemplateBlenderRaw::TemplateBlenderRaw() { blenderType = RAW_CPU; }

TemplateBlenderRaw::~TemplateBlenderRaw() {
  mDemosaic.reset();
  mDngParams.reset();
}

// Keeps a copy, so later changes to the caller's object have no effect here. initColorAdjustment
// reads the white level once, so it has to run again when a new set changes that level.
void TemplateBlenderRaw::setDngParams(const lumo::DngImageParams& params) {
  mDngParams = std::make_shared<lumo::DngImageParams>(params);
}

// Computes the factor per colour that rawPreprocess applies after demosaicing. Returns false, with
// gains untouched, only when no parameters are set; a colour with an unusable black level gets 1
// and the result is still true.
bool TemplateBlenderRaw::channelGains(float gains[3]) const {
  if (!mDngParams) return false;
  const lumo::DngImageParams& p = *mDngParams;
  const uint32_t filter = lumo::isp::FilterCodeFromRawType(p.rawType);
  const float W = p.whiteLevel;
  for (int c = 0; c < 3; ++c) {
    float black = 0;
    for (int pos = 0; pos < 4; ++pos) {
      // The filter code holds two bits per cell position. With a low byte of 0x94 the positions
      // give colours 0, 1, 1, 2, so green takes its black level from position 1 and position 2 is
      // not consulted.
      if (static_cast<int>((filter >> (2 * pos)) & 3u) == c) {
        black = blackOfPosition(p, pos);
        break;
      }
    }
    const int range = static_cast<int>(W - black);
    if (range <= 0) {
      // Black at or above white: the reduction to 16 bits would turn this into a huge or zero
      // divisor.
      TBR_LOG(E, "rawPreprocess") << "lumo: black level " << black << " of colour " << c
                                  << " is not below the white level " << W;
      gains[c] = 1.0f;
      continue;
    }
    const float D = static_cast<float>(static_cast<uint16_t>(range));
    // With white 1023, black 64 and neutral 0.5 the divisor is 959 and the gain 511.5 / 959, about
    // 0.533.
    gains[c] = (W * p.neutral[c]) / D;
  }
  return true;
}

// Develops one raw frame and returns 0, or logs and returns -1. The output is assigned only at the
// very end, so a failure leaves it as the caller passed it; blendImage passes an empty matrix and
// blend recognises the failed lens by that.
int TemplateBlenderRaw::rawPreprocess(const cv::Mat& raw, cv::Mat& developed) {
  if (!mDngParams) {
    TBR_LOG(E, "rawPreprocess") << "lumo: no DNG parameters set";
    return -1;
  }
  if (raw.empty() || raw.type() != CV_16UC1) {
    TBR_LOG(E, "rawPreprocess") << "lumo: raw frame must be 16-bit with one channel";
    return -1;
  }
  try {
    const lumo::DngImageParams& p = *mDngParams;
    // The frame is shared with the caller (and, in stereo rigs, with the other eye's blender):
    // correct a private copy so no frame is corrected twice.
    cv::Mat corrected = raw.clone();
    lumo::aError err =
        lumo::isp::DefectPixelCorrection(corrected, static_cast<int>(blackOfPosition(p, 0)));
    if (err.code != 0) {
      TBR_LOG(E, "rawPreprocess") << "lumo: " << err;
      return -1;
    }
    cv::Mat mosaic, discarded;
    err = lumo::isp::RawProcess(corrected, mosaic, p, discarded, developOption());
    if (err.code != 0) {
      TBR_LOG(E, "rawPreprocess") << "lumo: " << err;
      return -1;
    }
    // Created with the first frame that gets this far and then reused for the following ones.
    if (!mDemosaic) {
      mDemosaic = lumo::isp::Demosaic::Create(p.rawType, 65535.0f, lumo::isp::Demosaic::RCD,
                                              lumo::isp::Demosaic::OUTPUT_RGB);
    }
    if (!mDemosaic) {
      TBR_LOG(E, "rawPreprocess") << "lumo: no demosaicer";
      return -1;
    }
    cv::Mat result;
    mDemosaic->Exec(mosaic, result);
    // Exec's outcome is judged by its output: the loops below need three interleaved 16-bit
    // channels.
    if (result.size() != mosaic.size() || result.type() != CV_16UC3) {
      TBR_LOG(E, "rawPreprocess") << "lumo: demosaicing failed";
      return -1;
    }
    float g[3];
    channelGains(g);
    const float W = p.whiteLevel;
    // Samples are scaled in place, and each worker touches only its own rows.
    const int cols = result.cols;
    // Eight pixels (six float vectors) a step: the gains repeat every three vectors. The
    // vector steps round as cvRound does (the current mode, ties to even; out of range and NaN
    // give INT_MIN, so 0) and compare as `W < v` does, so every value is the scalar one.
    const __m128 gv[3] = {_mm_setr_ps(g[0], g[1], g[2], g[0]), _mm_setr_ps(g[1], g[2], g[0], g[1]),
                          _mm_setr_ps(g[2], g[0], g[1], g[2])};
    const __m128 wv = _mm_set1_ps(W);
    kerfa::ParallelRows(0, result.rows, 1, [&](int b, int e) {
      const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi32(65535);
      const __m128i bias32 = _mm_set1_epi32(32768), bias16 = _mm_set1_epi16(-32768);
      // Scales four samples and leaves them shifted down by 32768. The pack that follows saturates
      // to signed 16 bits, so 40000 would be cut to 32767; shifted it is 7232, which fits, and
      // flipping the top bit after packing gives 40000 again.
      auto scale = [&](__m128i u32, const __m128& gain) {
        const __m128 v = _mm_min_ps(wv, _mm_mul_ps(_mm_cvtepi32_ps(u32), gain));
        __m128i i = _mm_cvtps_epi32(v);
        i = _mm_andnot_si128(_mm_srai_epi32(i, 31), i);
        const __m128i over = _mm_cmpgt_epi32(i, top);
        i = _mm_or_si128(_mm_andnot_si128(over, i), _mm_and_si128(over, top));
        return _mm_sub_epi32(i, bias32);
      };
      for (int r = b; r < e; ++r) {
        ushort* row = result.ptr<ushort>(r);
        int x = 0;
        // One step is 24 samples, or 8 whole pixels, so the scalar loop takes over on a first
        // channel. A row of 10 pixels has 30 samples: 24 go through here and the last 6 through
        // the scalar form.
        for (; x + 24 <= cols * 3; x += 24) {
          for (int k = 0; k < 3; ++k) {
            __m128i* p = reinterpret_cast<__m128i*>(row + x + 8 * k);
            const __m128i u = _mm_loadu_si128(p);
            // The six half-vectors of a step use gain vectors 0, 1, 2, 0, 1, 2. Each one starts at
            // the channel where the previous one ended, so gain and channel stay aligned.
            const __m128i lo = scale(_mm_unpacklo_epi16(u, zero), gv[(2 * k) % 3]);
            const __m128i hi = scale(_mm_unpackhi_epi16(u, zero), gv[(2 * k + 1) % 3]);
            _mm_storeu_si128(p, _mm_xor_si128(_mm_packs_epi32(lo, hi), bias16));
          }
        }
        for (; x < cols * 3; x += 3) {
          for (int c = 0; c < 3; ++c) {
            float v = static_cast<float>(row[x + c]) * g[c];
            if (W < v) v = W;
            // cvRound rounds ties to even.
            row[x + c] = static_cast<ushort>(std::min(65535, std::max(0, cvRound(v))));
          }
        }
      }
    }, kerfa::Partitioner::kAuto);
    developed = result;
    return 0;
  } catch (const std::exception& e) {
    TBR_LOG(E, "rawPreprocess") << "lumo: " << e.what();
    return -1;
  }
}

// Blends the developed images into the whole of out, one image per map block in the same lens
// order. Images may differ in size, because the maps hold positions as fractions of the image.
int TemplateBlenderRaw::alphaBlendAllRaw(const std::vector<cv::Mat>& images, cv::Mat& out,
                                         const cv::Mat& mapStack, const cv::Mat& alphaStack,
                                         const cv::Mat& colorAlpha, bool colorAlphaFlag,
                                         const cv::Mat& VR180MaskAlpha, float whiteLevel) {
  const int lensCount = static_cast<int>(images.size());
  if (lensCount < 1 || out.rows < 1 || out.type() != CV_16UC3) return 0;
  const std::vector<cv::Mat> maps = blocks(mapStack, lensCount);
  const std::vector<cv::Mat> alphas = blocks(alphaStack, lensCount);
  const std::vector<cv::Mat> gains =
      colorAlphaFlag ? blocks(colorAlpha, lensCount) : std::vector<cv::Mat>();
  const bool useGains = colorAlphaFlag && static_cast<int>(gains.size()) == lensCount;
  const int blockH = mapStack.rows / lensCount;
  // Columns scale by full width because the map wraps around in longitude, while rows scale by
  // height minus one so that the last output row falls on the last map row. A single output row
  // reads map row 0.
  float wRatio = static_cast<float>(mapStack.cols) / static_cast<float>(out.cols);
  const float hRatio =
      out.rows > 1 ? static_cast<float>(blockH - 1) / static_cast<float>(out.rows - 1) : 0.0f;
  int mapOffX = 0;
  // Half the step and an offset of half the output width select the middle half of the map. With a
  // map 2000 wide and an output 1000 wide, the step falls from 2 to 1 and columns 0 to 999 read
  // map columns 500 to 1499.
  if (mVR180Flag) {
    mapOffX = out.cols / 2;
    wRatio *= 0.5f;
  }
  const bool vr = mVR180Flag && !VR180MaskAlpha.empty();
  const float W = whiteLevel;
  kerfa::ParallelRows(0, out.rows, 1, [&](int b, int e) {
    for (int y = b; y < e; ++y) {
      cv::Vec3w* dst = out.ptr<cv::Vec3w>(y);
      for (int x = 0; x < out.cols; ++x) {
        const float fx = static_cast<float>(mapOffX + x) * wRatio;
        const float fy = static_cast<float>(y) * hRatio;
        // The rotation works on copies, since the VR180 mask below is sampled at the unrotated
        // position: the picture turns while the mask stays fixed to the output.
        float mx = fx, my = fy;
        rotSphereMap(mx, my);
        const uchar mask = lensMask(sphereAlphaIndex, mx, my);
        float acc[3] = {0, 0, 0};
        float sum = 0;
        // The mask is one byte, so it can name at most eight lenses.
        for (int i = 0; i < lensCount && i < 8; ++i) {
          if (!(mask & (1u << i))) continue;
          cv::Vec<float, 1> a;
          wrapSample(alphas[i], mx, my, a);
          if (!(a[0] > 0)) continue;
          cv::Vec2f uv;
          wrapSample(maps[i], mx, my, uv);
          const cv::Mat& img = images[i];
          float s[3];
          blend::lensSample<cv::Vec3w>(img, uv[0] * static_cast<float>(img.cols),
                                       uv[1] * static_cast<float>(img.rows), s);
          if (useGains) {
            cv::Vec3f g;
            wrapSample(gains[i], mx, my, g);
            for (int c = 0; c < 3; ++c) acc[c] += a[0] * std::max(s[c] * g[c], 0.0f);
          } else {
            for (int c = 0; c < 3; ++c) acc[c] += a[0] * s[c];
          }
          sum += a[0];
        }
        // A pixel without any weight has a zero sum; dividing by 1 instead makes it black rather
        // than NaN.
        const float div = sum > 0 ? sum : 1.0f;
        float m = 1.0f;
        if (vr) {
          cv::Vec<float, 1> mv;
          clampSample(VR180MaskAlpha, fx, fy, mv);
          m = mv[0];
        }
        for (int c = 0; c < 3; ++c) {
          // Adding 0.5 before the truncating cast rounds to nearest: 300.6 becomes 301.1 and is
          // stored as 301. The limit is applied after the addition, so rounding cannot pass the
          // white level.
          const float v = vr ? std::min(W, acc[c] * m / div + 0.5f)
                             : std::min(W, acc[c] / div + 0.5f);
          dst[x][c] = static_cast<ushort>(static_cast<int>(v));
        }
      }
    }
  }, kerfa::Partitioner::kAuto);
  return 0;
}

// Blends images that are already developed, one per offset lens. It returns 0 in every case: an
// empty output is skipped silently, and a mismatch is logged and leaves the output untouched. The
// index argument is ignored.
int TemplateBlenderRaw::blend(const cv::_InputArray& images, const cv::_InputOutputArray& out,
                              int) {
  std::vector<cv::Mat> all;
  images.getMatVector(all);
  std::vector<cv::Mat> kept;
  cv::Mat& dst = out.getMatRef();
  if (dst.empty()) return 0;
  // The stacks must hold exactly one block of mapHeight rows per available lens, since
  // alphaBlendAllRaw cuts them into equal blocks by lens count.
  const bool ok = availableImages(all, kept) && circleNum > 0 && mDngParams &&
                  dst.type() == CV_16UC3 && static_cast<int>(mapROIs.size()) == circleNum &&
                  !sphereAlphaIndex.empty() && fisheye2SphereMap.rows == circleNum * mapHeight &&
                  sphereAlpha.rows == circleNum * mapHeight;
  if (!ok) {
    TBR_LOG(E, "blend") << "lumo: blend: developed images, DNG parameters or output do not match "
                           "the available lenses";
    return 0;
  }
  // A lens whose development failed has no image: it blends as black.
  const cv::Mat black = cv::Mat::zeros(1, 1, CV_16UC3);
  bool allDeveloped = true;
  for (cv::Mat& m : kept) {
    if (m.empty() || m.type() != CV_16UC3) {
      m = black;
      allDeveloped = false;
    }
  }
  cv::Mat gains;
  bool gainFlag = false;
  // Equalisation is skipped for the frame when any lens was replaced by black, because its gains
  // are derived from the images themselves.
  if (colorAdjustFlag && colorAdjustment && allDeveloped) {
    colorAdjustment->getColorAlpha(kept, gains, 0);
    // The gains are sampled at the same block positions as the alphas, so any other size or type
    // means blending without them.
    gainFlag = gains.rows == sphereAlpha.rows && gains.cols == sphereAlpha.cols &&
               gains.type() == CV_32FC3;
  }
  alphaBlendAllRaw(kept, dst, fisheye2SphereMap, sphereAlpha, gains, gainFlag, vr180MaskAlpha,
                   mDngParams->whiteLevel);
  return 0;
}

// Develops every raw frame of the first input and blends them into this instance's share of the
// first output.
int TemplateBlenderRaw::blendImage(std::vector<cv::_InputArray> inputs,
                                   std::vector<cv::_InputOutputArray> outputs) {
  if (inputs.empty() || outputs.empty()) return 0;
  std::vector<cv::Mat> raws;
  inputs[0].getMatVector(raws);
  std::vector<cv::Mat> developed;
  for (const cv::Mat& raw : raws) {
    // An entry is added before developing, so a failed frame still holds its place and later
    // images keep their lens index.
    developed.emplace_back();
    rawPreprocess(raw, developed.back());
  }
  cv::Mat plane = sharedMat(outputs[0]);
  cv::Rect region;
  // Two instances share one output, index 0 the upper half and index 1 the lower; with an odd
  // height the last row belongs to neither. Any other combination leaves an empty region, and
  // blend then draws nothing.
  if (instanceCount == 1) {
    region = cv::Rect(0, 0, plane.cols, plane.rows);
  } else if (instanceCount == 2 && (instanceIndex == 0 || instanceIndex == 1)) {
    region = cv::Rect(0, instanceIndex * (plane.rows / 2), plane.cols, plane.rows / 2);
  }
  cv::Mat part = region.area() > 0 ? plane(region) : cv::Mat();
  blend(developed, part, 0);
  return 0;
}

// Hands the base class 8-bit pictures: BGR frames pass straight through, 16-bit mosaics are first
// reduced to grey. The first frame's type decides for the whole set.
void TemplateBlenderRaw::setTopFixerImage(std::vector<cv::_InputArray> images) {
  if (!topFixerFlag) {
    TBR_LOG(I, "setTopFixerImage") << "lumo: top fixer not enabled. ";
    return;
  }
  if (images.empty()) return;
  std::vector<cv::Mat> frames;
  images[0].getMatVector(frames);
  if (frames.empty()) return;
  const int type = frames[0].type();
  if (type == CV_8UC3) {
    TemplateBlenderImpl::setTopFixerImage({cv::_InputArray(frames)});
    return;
  }
  if (type != CV_16UC1) {
    TBR_LOG(E, "setTopFixerImage") << "lumo: Unknown image type";
    return;
  }
  if (!mDngParams) {
    TBR_LOG(E, "setTopFixerImage") << "lumo: no DNG parameters set";
    return;
  }
  TBR_LOG(W, "setTopFixerImage") << "lumo: not recommended, use 8-bit input";
  TBR_LOG(I, "setTopFixerImage") << "lumo: Preprocess raw";
  const lumo::DngImageParams& p = *mDngParams;
  std::vector<cv::Mat> greys;
  for (int j = 0; j < fullCircleNum && j < static_cast<int>(frames.size()); ++j) {
    const cv::Mat& frame = frames[j];
    // Starts out black, so a frame of another type or one that fails to process still contributes
    // a picture and the following ones keep their position.
    cv::Mat grey(frame.size(), CV_8UC1, cv::Scalar::all(0));
    if (frame.type() == CV_16UC1 && !frame.empty()) {
      cv::Mat mosaic, discarded;
      lumo::isp::RawProcess(frame, mosaic, p, discarded, developOption());
      if (!mosaic.empty()) {
        lumo::isp::FastGoodGray(mosaic, grey, p.rawType,
                                static_cast<int>(p.whiteLevel - blackOfPosition(p, 0)), true);
      }
    }
    greys.push_back(grey);
  }
  TBR_LOG(I, "setTopFixerImage") << "lumo: Preprocess raw finished";
  TemplateBlenderImpl::setTopFixerImage({cv::_InputArray(greys)});
}

// Builds the equaliser from the current maps and white level, so both init and setDngParams have
// to come first. Without parameters the old equaliser is dropped and blend runs without gains.
void TemplateBlenderRaw::initColorAdjustment() {
  if (!mDngParams) {
    TBR_LOG(W, "initColorAdjustment")
        << "lumo: no DNG parameters set, colour equalisation is off";
    colorAdjustment.reset();
    return;
  }
  if (fullCircleNum < 1 || static_cast<int>(mapROIs.size()) < circleNum) return;
  // The equaliser gets alphas with a cross-fade as wide as one lens's share of the circle, 60
  // degrees for six lenses, in place of blendAngle. This overwrites sphereAlpha, the matrix that
  // blend reads, so the last call has to rebuild it.
  getAlpha1(panoType, 360.0f / static_cast<float>(fullCircleNum), 0, 0);
  auto adjustment = std::make_shared<ColorAdjustmentRaw>();
  adjustment->rawParam = static_cast<uint16_t>(static_cast<int>(mDngParams->whiteLevel));
  colorAdjustment = adjustment;
  std::vector<cv::Mat> alphaViews, mapViews;
  for (int i = 0; i < circleNum; ++i) {
    alphaViews.push_back(sphereAlpha(mapROIs[i]));
    mapViews.push_back(fisheye2SphereMap(mapROIs[i]));
  }
  colorAdjustment->setSeamLinePos(seamLinePos);
  // The adjustment keeps its own weights: the alphas are restored below.
  colorAdjustment->setAlphaAndMaps(mapViews, alphaViews);
  getAlpha1(panoType, blendAngle, 0, 0);
}

}  // namespace stitcher_ostra
}  // namespace vlm
