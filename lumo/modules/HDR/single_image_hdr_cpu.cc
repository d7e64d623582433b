#include "HDR/single_image_hdr_cpu.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "kerfabase/parallel_rows.h"
#include "logging/llog.h"

namespace lumo {

namespace {

// Full-size loops run over row bands; every row is written by one body only.
constexpr int kRowGrain = 16;

}  // namespace

singleImageHdrCpu::singleImageHdrCpu(singleImageHdr::AlgVer version) : version_(version) {}
singleImageHdrCpu::~singleImageHdrCpu() = default;

aError singleImageHdrCpu::init(int width, int height) {
  if (width <= 0 || height <= 0) return aError(kErrInvalidParam, "", "lumo");
  frameWidth_ = width;
  frameHeight_ = height;
  const cv::Size work = workingSize(width, height);
  singleImageHdrBase::init(work.width, work.height);
  reflectance_.create(height, width, CV_32FC3);
  if (version_ == singleImageHdr::V2) initV2Maps();
  return aError();
}

aError singleImageHdrCpu::hdrImage(const cv::Mat& in, cv::Mat& out) {
  return version_ == singleImageHdr::V1 ? hdrImageV1(in, out) : hdrImageV2(in, out);
}

aError singleImageHdrCpu::hdrVideoFrame(const cv::Mat& in, cv::Mat& out) {
  return hdrImage(in, out);
}

aError singleImageHdrCpu::hdrImageV1(const cv::Mat& in, cv::Mat& out) {
  if (isEmptyInput(in)) return aError(kErrEof, "", "lumo");
  cpuStep(in, colour_);
  calReflect(colour_, images_[0], reflectance_);
  out.create(colour_.size(), colour_.type());
  calEnhance(colour_, reflectance_, fused_, out);
  convertOutput(out);
  return aError();
}

namespace {

template <int CN>
void ReflectRows(const cv::Mat& colour, const cv::Mat& G, cv::Mat& reflectance, int begin,
                 int end) {
  const int cols = colour.cols;
  for (int y = begin; y < end; ++y) {
    const uchar* c = colour.ptr<uchar>(y);
    const uchar* g = G.ptr<uchar>(y);
    float* r = reflectance.ptr<float>(y);
    for (int x = 0; x < cols; ++x) {
      const float d = static_cast<float>(g[x]) + 1.0f;
      r[3 * x] = c[CN * x] / d;
      r[3 * x + 1] = c[CN * x + 1] / d;
      r[3 * x + 2] = c[CN * x + 2] / d;
    }
  }
}

template <int CN>
void EnhanceRows(const cv::Mat& colour, const cv::Mat& reflectance, const cv::Mat& F, float s,
                 cv::Mat& out, int begin, int end) {
  const int cols = colour.cols;
  for (int y = begin; y < end; ++y) {
    const uchar* c = colour.ptr<uchar>(y);
    const float* r = reflectance.ptr<float>(y);
    const float* f = F.ptr<float>(y);
    uchar* o = out.ptr<uchar>(y);
    if (s == 1.0f) {  // the default: the transfer alone
      for (int x = 0; x < cols; ++x) {
        const float e = f[x] + 1.0f;
        for (int k = 0; k < 3; ++k) {
          const float t = std::min(std::max(e * r[3 * x + k], 0.0f), 255.0f);
          o[CN * x + k] = static_cast<uchar>(static_cast<int>(t));
        }
        if (CN == 4) o[CN * x + 3] = c[CN * x + 3];
      }
      continue;
    }
    for (int x = 0; x < cols; ++x) {
      const float e = f[x] + 1.0f;
      for (int k = 0; k < 3; ++k) {
        // trunc, then clamp to 0..255: the same as clamping first and dropping the fraction.
        const float t = std::min(std::max(e * r[3 * x + k], 0.0f), 255.0f);
        const float v = static_cast<float>(static_cast<int>(t));
        o[CN * x + k] = static_cast<uchar>(
            static_cast<int>(s * v + (1.0f - s) * static_cast<float>(c[CN * x + k])));
      }
      if (CN == 4) o[CN * x + 3] = c[CN * x + 3];
    }
  }
}

}  // namespace

void singleImageHdrCpu::calReflect(const cv::Mat& colour, const cv::Mat& I1,
                                   cv::Mat& reflectance) {
  cv::Mat G;
  cv::resize(I1, G, colour.size(), 0, 0, cv::INTER_LINEAR);
  reflectance.create(colour.size(), CV_32FC3);
  const bool four = colour.channels() == 4;
  kerfa::ParallelRows(0, colour.rows, kRowGrain, [&](int begin, int end) {
    if (four) {
      ReflectRows<4>(colour, G, reflectance, begin, end);
    } else {
      ReflectRows<3>(colour, G, reflectance, begin, end);
    }
  });
}

void singleImageHdrCpu::calEnhance(const cv::Mat& colour, const cv::Mat& reflectance,
                                   const cv::Mat& fused, cv::Mat& out) {
  cv::Mat& F = enlargedFused_;
  cv::resize(fused, F, reflectance.size(), 0, 0, cv::INTER_LINEAR);
  const bool four = colour.channels() == 4;
  const float s = strength_;
  kerfa::ParallelRows(0, colour.rows, kRowGrain, [&](int begin, int end) {
    if (four) {
      EnhanceRows<4>(colour, reflectance, F, s, out, begin, end);
    } else {
      EnhanceRows<3>(colour, reflectance, F, s, out, begin, end);
    }
  });
}

void singleImageHdrCpu::shadowClamp(const cv::Mat& I1, cv::Mat& fused) {
  for (int y = 0; y < I1.rows; ++y) {
    const uchar* i1 = I1.ptr<uchar>(y);
    float* F = fused.ptr<float>(y);
    for (int x = 0; x < I1.cols; ++x) {
      if (i1[x] > 63) continue;
      const float f = i1[x];
      const float xx = f / 64.0f;
      const float upper = std::trunc((2.0f * xx * xx + 1.0f - xx * xx) * f);
      F[x] = std::max(f, std::min(upper, std::trunc(F[x])));
    }
  }
}

aError singleImageHdrCpu::hdrImageV2(const cv::Mat& in, cv::Mat& out) {
  if (isEmptyInput(in)) {
    LLOG(I) << "input empty";
    return aError(kErrEof, "", "lumo");
  }
  convertInput(in, images_[0], colour_);
  applyV2Curve(images_[0], images_[1]);
  makeI3(images_[0], images_[2]);
  calWeights(images_, weights_);
  fuse();
  shadowClamp(images_[0], fused_);
  out.create(colour_.size(), colour_.type());
  CalcHdrImage(colour_, images_[0], fused_, out);
  convertOutput(out);
  return aError();
}

namespace {

template <int CN>
void HdrRows(const cv::Mat& colour, const cv::Mat& G, const cv::Mat& F, const cv::Mat& S,
             cv::Mat& out, int begin, int end) {
  const int cols = colour.cols;
  for (int y = begin; y < end; ++y) {
    const uchar* c = colour.ptr<uchar>(y);
    const uchar* g = G.ptr<uchar>(y);
    const float* fr = F.ptr<float>(y);
    uchar* o = out.ptr<uchar>(y);
    for (int x = 0; x < cols; ++x, c += CN, o += CN) {
      const float f = std::trunc(fr[x]);
      float w = (f + 1.0f) / (static_cast<float>(g[x]) + 1.0f);
      if (w > 1.0f) {
        // The weakest channel decides, so saturated colours are not pushed out of gamut.
        const int m = (c[0] + c[1] + c[2]) / 3;
        const float s = std::min(S.ptr<float>(c[0])[m],
                                 std::min(S.ptr<float>(c[1])[m], S.ptr<float>(c[2])[m]));
        w = 1.0f + s * (w - 1.0f);
      } else if (f >= 231.0f) {
        const float d0 = (255.0f - f) / 25.0f;
        const float d = d0 * d0;
        w = w * d + 1.0f - d;
      }
      float v0 = c[0] * w, v1 = c[1] * w, v2 = c[2] * w;
      const float largest = std::max(v0, std::max(v1, v2));
      if (largest > 255.0f) {
        const float scale = 255.0f / largest;
        v0 *= scale;
        v1 *= scale;
        v2 *= scale;
      }
      o[0] = static_cast<uchar>(std::min(static_cast<int>(v0 + 0.5f), 255));
      o[1] = static_cast<uchar>(std::min(static_cast<int>(v1 + 0.5f), 255));
      o[2] = static_cast<uchar>(std::min(static_cast<int>(v2 + 0.5f), 255));
      if (CN == 4) o[3] = c[3];
    }
  }
}

}  // namespace

void singleImageHdrCpu::CalcHdrImage(const cv::Mat& colour, const cv::Mat& I1,
                                     const cv::Mat& fused, cv::Mat& out) {
  cv::Mat& G = enlargedGrey_;
  cv::Mat& F = enlargedFused_;
  cv::resize(I1, G, colour.size(), 0, 0, cv::INTER_LINEAR);
  cv::resize(fused, F, colour.size(), 0, 0, cv::INTER_LINEAR);
  const bool four = colour.channels() == 4;
  kerfa::ParallelRows(0, colour.rows, kRowGrain, [&](int begin, int end) {
    if (four) {
      HdrRows<4>(colour, G, F, saturation_, out, begin, end);
    } else {
      HdrRows<3>(colour, G, F, saturation_, out, begin, end);
    }
  });
}

}  // namespace lumo
