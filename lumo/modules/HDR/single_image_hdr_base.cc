/*
 * Derives two synthetic exposures from a frame's grey image, weights the three per pixel and
 * blends them into fused_. init must run first: it allocates the working-size buffers and fills
 * the tables that calWeights reads, and initV2Maps adds the curve and saturation table of version
 * 2. cpuStep is the whole version-1 chain; version 2 calls makeI3, calWeights and fuse on its own.
 * The buffers are members reused from frame to frame, so one object handles one frame at a time.
 */
#include "HDR/single_image_hdr_base.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "kerfabase/parallel_rows.h"
#include "logging/llog.h"

namespace lumo {

namespace {

constexpr int kBox = 43;  // the guided filter's radius 21
// Added to the local variance of an image scaled to 0..1. A variance of 0.01 (a deviation of about
// 25 grey levels) gives a = 0.5, half way between smoothing and keeping the detail.
constexpr float kEps = 0.01f;
// Row bands of the working-size loops.
constexpr int kWorkRowGrain = 16;

// A normalised mean over the window; the border is mirrored without repeating the edge pixel.
void Box(const cv::Mat& src, cv::Mat& dst) {
  cv::boxFilter(src, dst, CV_32F, cv::Size(kBox, kBox), cv::Point(-1, -1), true,
                cv::BORDER_REFLECT_101);
}

}  // namespace

singleImageHdrBase::singleImageHdrBase() = default;
singleImageHdrBase::~singleImageHdrBase() = default;

// Scales the long side to 480, enlarging smaller frames too. For 1920x1084 the scale is 0.25 and
// the height 271 after rounding; clearing the lowest bit makes it 270.
cv::Size singleImageHdrBase::workingSize(int width, int height) {
  const float s = 480.0f / static_cast<float>(std::max(width, height));
  const int w = static_cast<int>(static_cast<float>(width) * s + 0.5f);
  const int h = static_cast<int>(static_cast<float>(height) * s + 0.5f);
  return cv::Size(w & ~1, h & ~1);
}

aError singleImageHdrBase::setPixelFormat(ePixelFormat format) {
  if (format != BGR24 && format != BGRA32 && format != YUV420) {
    LLOG(E) << "lumo: unsupport pixexl format:" << PixelFormat2Str(format);
    return aError(kErrInvalidParam, "unsupport pixel format", "lumo");
  }
  pixelFormat_ = format;
  LLOG(I) << "set pixformt:" << PixelFormat2Str(format);
  return aError();
}

aError singleImageHdrBase::init(int width, int height) {
  workWidth_ = width;
  workHeight_ = height;
  images_.resize(3);
  weights_.resize(3);
  weightTables_.resize(3);
  for (int k = 0; k < 3; ++k) {
    images_[k].create(height, width, CV_8UC1);
    weights_[k].create(height, width, CV_32FC1);
    weightTables_[k].assign(256, 0.0f);
  }
  fused_.create(height, width, CV_32FC1);
  skin_.create(height, width, CV_32FC1);
  // All three curves peak at mid grey, but the first is wider: at level 0 or 255 it gives
  // exp(-0.25 / 0.18), about 0.25, against exp(-2), about 0.14, for the others. Badly exposed
  // pixels therefore lean towards I1.
  for (int g = 0; g < 256; ++g) {
    const float t = static_cast<float>(g) / 255.0f - 0.5f;
    weightTables_[0][g] = std::exp(-t * t / 0.18f);
    weightTables_[1][g] = weightTables_[2][g] = std::exp(-8.0f * t * t);
  }
  return aError();
}

void singleImageHdrBase::initV2Maps() {
  saturation_.create(256, 256, CV_32FC1);
  for (int r = 0; r < 256; ++r) {
    float* row = saturation_.ptr<float>(r);
    // The entry falls from 1 on the diagonal to 0 once row and column differ by 127 or more.
    // HdrRows reads it with a channel value as the row and the pixel's mean as the column.
    for (int c = 0; c < 256; ++c)
      row[c] = 1.0f - std::min(static_cast<float>(std::abs(r - c)) / 127.0f, 1.0f);
  }
  // The two branches cross between 63 and 64: below, the level is doubled, above, it follows the
  // square root, and 20 is added to both. So 0 gives 20, 63 gives 146, 64 gives 148 and 255 is
  // clamped from 275 to 255.
  for (int i = 0; i < 256; ++i) {
    const float fi = static_cast<float>(i);
    const float v = std::round(std::min(255.0f * std::sqrt(fi / 255.0f), 2.0f * fi) + 20.0f);
    v2Curve_[i] = static_cast<uchar>(std::clamp(v, 0.0f, 255.0f));
  }
}

// Brightens I1 through an arctangent curve whose steepness depends on the frame's mean. m is in
// grey levels, so k is 1/m + 9, about 9.008 for a mean of 128. The factor 162.33803 maps the
// arctangent's limit of pi/2 to 255.
void singleImageHdrBase::makeI2(const cv::Mat& I1, cv::Mat& I2) {
  const float m = static_cast<float>(cv::mean(I1)[0]);
  float k = (1.0f - m) / m + 10.0f;  // infinite for a black frame: atan saturates
  if (toneMode_ == 1) k = (k + 1.0f) * 0.5f;
  const float c = toneMode_ == 1 ? 2.5f : 4.0f;
  cv::Mat lut(1, 256, CV_8UC1);
  float prev = 0.0f;
  lut.at<uchar>(0) = 0;
  for (int i = 1; i < 256; ++i) {
    const float v = std::min(std::atan(static_cast<float>(i) / 255.0f * k) * 162.33803f, 255.0f);
    // Limits the rise per level, which bounds how far dark noise is stretched. With k near 9 the
    // curve asks for 5.7 at level 1 and 11.4 at level 2, but the table gets 4 and 8. prev is whole
    // after each truncation, so a limit of 2.5 lets it climb by 2.
    prev = std::trunc(prev + std::min(c, v - prev));
    lut.at<uchar>(i) = static_cast<uchar>(prev);
  }
  cv::LUT(I1, lut, I2);
}

void singleImageHdrBase::makeI3(const cv::Mat& I1, cv::Mat& I3) {
  cv::Mat& I = guided_[0];
  cv::Mat& meanI = guided_[1];
  cv::Mat& meanII = guided_[2];
  cv::Mat& a = guided_[4];
  cv::Mat& b = guided_[5];
  cv::Mat& meanA = guided_[6];
  cv::Mat& meanB = guided_[7];
  cv::Mat& base = guided_[8];
  cv::Mat& result = guided_[9];

  I1.convertTo(I, CV_32F, 1.0 / 255.0);
  runPair([&] { Box(I, meanI); },
          [&] {
            cv::Mat sq;
            cv::multiply(I, I, sq);
            Box(sq, meanII);
          });
  // The per-pixel steps between and after the box filters, each in one pass over row bands:
  // at the working size a parallel call per arithmetic step costs more than its work.
  const int rows = I.rows, cols = I.cols;
  a.create(I.size(), CV_32FC1);
  b.create(I.size(), CV_32FC1);
  kerfa::ParallelRows(0, rows, kWorkRowGrain, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      const float* mI = meanI.ptr<float>(y);
      const float* mII = meanII.ptr<float>(y);
      float* pa = a.ptr<float>(y);
      float* pb = b.ptr<float>(y);
      for (int x = 0; x < cols; ++x) {
        // Variance as the mean of squares less the square of the mean. In flat areas a goes to 0
        // and the base becomes the local mean; at strong edges a nears 1 and the base follows the
        // pixel, which limits halos.
        const float v = mII[x] - mI[x] * mI[x];
        pa[x] = v / (v + kEps);
        pb[x] = mI[x] - pa[x] * mI[x];
      }
    }
  });
  // Needs a and b complete over the whole image, since each window reaches rows of other bands.
  runPair([&] { Box(a, meanA); }, [&] { Box(b, meanB); });

  const float c = toneMode_ == 1 ? 2.5f : 4.0f;
  base.create(I.size(), CV_32FC1);
  result.create(I.size(), CV_32FC1);
  I3.create(I.size(), CV_8UC1);
  kerfa::ParallelRows(0, rows, kWorkRowGrain, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      const float* mA = meanA.ptr<float>(y);
      const float* mB = meanB.ptr<float>(y);
      const float* pI = I.ptr<float>(y);
      float* pBase = base.ptr<float>(y);
      float* pOut = result.ptr<float>(y);
      uchar* o = I3.ptr<uchar>(y);
      for (int x = 0; x < cols; ++x) {
        pBase[x] = (mA[x] * pI[x] + mB[x]) * 255.0f;
        const float P = pI[x] * 255.0f;
        const float L = (pBase[x] - 127.5f) * 1.2f + 127.5f;
        // The two bounds are what L = 0 and L = 255 would give, so this equals clamping the
        // stretched base to 0..255. With P = 120, base 100 and c = 4, L is 94.5 and the result
        // 94.5 + 4 * 25.5 = 196.5.
        pOut[x] = std::min(c * P, std::max(255.0f * (1.0f - c) + c * P, L + c * (P - L)));
        o[x] = cv::saturate_cast<uchar>(pOut[x]);
      }
    }
  });
}

// Scores each pixel by the cosine between its BGR vector and a fixed unit direction, rising from 0
// at 0.99 to 1 at 0.993, times a ramp over vector lengths 40 to 60. A cosine of 0.9915 at length
// 50 gives about 0.25. The small term in n avoids 0 / 0 on black. A skin map that is not empty
// must already have the size of bgra.
void singleImageHdrBase::calSkinConfidence(const cv::Mat& bgra, cv::Mat& skin) {
  if (skin.empty()) skin = cv::Mat::zeros(bgra.size(), CV_32FC1);
  const int cn = bgra.channels();
  for (int y = 0; y < bgra.rows; ++y) {
    const uchar* p = bgra.ptr<uchar>(y);
    float* s = skin.ptr<float>(y);
    for (int x = 0; x < bgra.cols; ++x, p += cn) {
      const float b = p[0], g = p[1], r = p[2];
      const float n = std::sqrt(b * b + g * g + r * r) + 0.001f;
      const float cosine = (0.47819653f * b + 0.5070204f * g + 0.71711814f * r) / n;
      s[x] = std::clamp((cosine - 0.99f) / 0.0029999614f, 0.0f, 1.0f) *
             std::clamp((n - 40.0f) / 20.0f, 0.0f, 1.0f);
    }
  }
}

void singleImageHdrBase::calWeights(const std::vector<cv::Mat>& images,
                                    std::vector<cv::Mat>& weights) {
  const int rows = images[0].rows;
  const int cols = images[0].cols;
  for (int k = 0; k < 3; ++k) weights[k].create(rows, cols, CV_32FC1);
  kerfa::ParallelRows(0, rows, kWorkRowGrain, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      const uchar* i1 = images[0].ptr<uchar>(y);
      const uchar* i2 = images[1].ptr<uchar>(y);
      const uchar* i3 = images[2].ptr<uchar>(y);
      float* w1 = weights[0].ptr<float>(y);
      float* w2 = weights[1].ptr<float>(y);
      float* w3 = weights[2].ptr<float>(y);
      for (int x = 0; x < cols; ++x) {
        const float u1 = weightTables_[0][i1[x]];
        const float u2 = weightTables_[1][i2[x]];
        const float u3 = weightTables_[2][i3[x]];
        // Dividing by the sum makes the three weights of a pixel add up to 1.
        const float s = std::max(u1 + u2 + u3, 0.005f);
        w1[x] = u1 / s;
        w2[x] = u2 / s;
        w3[x] = u3 / s;
      }
    }
  });
}

// Leaves colour as BGRA for each of the three formats. I1 must already be allocated, because its
// size is the target of the resize. With skin protection the colour frame is shrunk before the
// grey conversion, as the skin map needs the small colours too.
void singleImageHdrBase::convertInput(const cv::Mat& in, cv::Mat& I1, cv::Mat& colour) {
  if (pixelFormat_ == YUV420) {
    cv::cvtColor(in, colour, cv::COLOR_YUV2BGRA_I420);
  } else if (pixelFormat_ == BGRA32) {
    in.copyTo(colour);
  } else {
    cv::cvtColor(in, colour, cv::COLOR_BGR2BGRA);
  }
  const cv::Size work = I1.size();
  if (!skinProtection_) {
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGRA2GRAY);
    cv::resize(grey, I1, work, 0, 0, cv::INTER_AREA);
  } else {
    cv::Mat small;
    cv::resize(colour, small, work, 0, 0, cv::INTER_AREA);
    cv::cvtColor(small, I1, cv::COLOR_BGRA2GRAY);
    calSkinConfidence(small, skin_);
  }
}

void singleImageHdrBase::convertOutput(cv::Mat& image) {
  if (pixelFormat_ == YUV420) {
    cv::cvtColor(image, image, cv::COLOR_BGRA2YUV_I420);
  } else if (pixelFormat_ == BGR24) {
    cv::cvtColor(image, image, cv::COLOR_BGRA2BGR);
  }
}

void singleImageHdrBase::fuse() {
  fused_.setTo(0);
  blender_.PyramidBlend(images_, weights_, fused_);
}

void singleImageHdrBase::applyV2Curve(const cv::Mat& I1, cv::Mat& I2) const {
  // Wraps v2Curve_ without copying it; cv::LUT only reads the table, so casting away const changes
  // nothing.
  const cv::Mat lut(1, 256, CV_8UC1, const_cast<uchar*>(v2Curve_.data()));
  cv::LUT(I1, lut, I2);
}

void singleImageHdrBase::cpuStep(const cv::Mat& in, cv::Mat& colour) {
  if (!isEmptyInput(in)) convertInput(in, images_[0], colour);
  makeI2(images_[0], images_[1]);
  makeI3(images_[0], images_[2]);
  calWeights(images_, weights_);
  if (skinProtection_) {
    for (int y = 0; y < workHeight_; ++y) {
      const float* s = skin_.ptr<float>(y);
      float* w1 = weights_[0].ptr<float>(y);
      float* w2 = weights_[1].ptr<float>(y);
      float* w3 = weights_[2].ptr<float>(y);
      for (int x = 0; x < workWidth_; ++x) {
        // Moves weight from the two altered exposures to I1 on skin, keeping at least 0.3 of each.
        // With equal weights and full confidence, 1/3, 0.1 and 0.1 are divided by 0.533 and become
        // 0.625, 0.1875 and 0.1875.
        const float g = std::max(1.0f - s[x], 0.3f);
        const float d = std::max(w1[x] + g * w2[x] + g * w3[x], 0.000001f);
        w1[x] = w1[x] / d;
        w2[x] = g * w2[x] / d;
        w3[x] = g * w3[x] / d;
      }
    }
  }
  fuse();
  double minV = 0.0, maxV = 0.0;
  cv::minMaxLoc(fused_, &minV, &maxV);
  const float lo = std::min(255.0f, static_cast<float>(minV));
  const float hi = std::max(-255.0f, static_cast<float>(maxV));
  // At least 1, so a flat fused image does not divide by zero.
  const float range = std::max(1.0f, hi - lo);
  const float mix = detailMix_;
  kerfa::ParallelRows(0, workHeight_, kWorkRowGrain, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      const uchar* i1 = images_[0].ptr<uchar>(y);
      const uchar* i3 = images_[2].ptr<uchar>(y);
      float* f = fused_.ptr<float>(y);
      for (int x = 0; x < workWidth_; ++x) {
        const float g = i1[x];
        const float o = g / 255.0f;
        const float o2 = o * o;
        // Stretches the fused level to 0..255 and returns to the original with the square of its
        // brightness: at g = 0 only the stretched level counts, at 128 about a quarter is
        // original, at 255 all of it. Highlights therefore keep their level before I3 is mixed in.
        const float v = o2 * g + (1.0f - o2) * (f[x] - lo) * 255.0f / range;
        f[x] = (1.0f - mix) * v + mix * static_cast<float>(i3[x]);
      }
    }
  });
}

}  // namespace lumo
