#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "kerfabase/parallel_rows.h"
#include "platform/xfeatures2d/xfeatures2d.h"

namespace cv {
namespace xfeatures2d {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Weight of the Dxy box response that balances the Hessian determinant of the box filters.
constexpr double kDxyWeight2 = 0.81;
// A refined extremum further than this (in grid cells or layers) from its sample is unstable.
constexpr double kMaxOffset = 1.0;
constexpr int kRowGrain = 8;
constexpr int kKeypointGrain = 16;

struct Params {
  double threshold;
  int octaves;
  int layers;
  bool extended;
  bool upright;
};

// Side of the box filter of layer `layer` in octave `octave`: 9, 15, 21, 27 ... in the first
// octave, every side and the sampling step doubled in the next. The layers searched in one
// octave (1 .. nOctaveLayers) then never repeat a scale searched in another, which would give
// the same blob twice and defeat the matcher's ratio test.
int64_t FilterSide(int octave, int layer) {
  return (9 + 6 * static_cast<int64_t>(layer)) << octave;
}

// Sample offsets (in units of the scale) and Gaussian weights (sigma 2s) of the orientation
// disc of radius 6s.
struct OrientationSample {
  int i, j;
  float weight;
};

const std::vector<OrientationSample>& OrientationSamples() {
  static const std::vector<OrientationSample> samples = [] {
    std::vector<OrientationSample> out;
    for (int i = -6; i <= 6; ++i) {
      for (int j = -6; j <= 6; ++j) {
        if (i * i + j * j >= 36) continue;
        out.push_back({i, j, static_cast<float>(std::exp(-(i * i + j * j) / (2.0 * 2.0 * 2.0)))});
      }
    }
    return out;
  }();
  return samples;
}

// Gaussian weights (sigma 3.3s) of the 20 x 20 descriptor samples.
const std::array<float, 400>& DescriptorWeights() {
  static const std::array<float, 400> weights = [] {
    std::array<float, 400> w{};
    for (int k = 0; k < 20; ++k) {
      for (int l = 0; l < 20; ++l) {
        const double u = l - 9.5, v = k - 9.5;
        w[k * 20 + l] = static_cast<float>(std::exp(-(u * u + v * v) / (2.0 * 3.3 * 3.3)));
      }
    }
    return w;
  }();
  return weights;
}

// Box sums over an integral image of element type T (int for images small enough not to
// overflow it, double otherwise).
template <typename T>
class Boxes {
 public:
  explicit Boxes(const cv::Mat& sum)
      : base_(sum.ptr<T>()),
        stride_(static_cast<ptrdiff_t>(sum.step1())),
        width_(sum.cols - 1),
        height_(sum.rows - 1) {}

  int width() const { return width_; }
  ptrdiff_t stride() const { return stride_; }
  // The integral image entry of pixel (x, y), the corner above and left of it.
  const T* At(int x, int y) const { return base_ + y * stride_ + x; }
  int height() const { return height_; }

  // Sum over [x0, x1) x [y0, y1); the caller keeps the box inside the image.
  double Box(int x0, int y0, int x1, int y1) const {
    const T* r0 = base_ + y0 * stride_;
    const T* r1 = base_ + y1 * stride_;
    return static_cast<double>(r1[x1] - r0[x1] - r1[x0] + r0[x0]);
  }

  // Box-filter second derivatives at (cx, cy) for filter side L, normalised by the filter area.
  void Hessian(int cx, int cy, int side, double* dxx, double* dyy, double* dxy) const {
    const int lobe = side / 3;
    const int r = side / 2;
    const int hl = (lobe - 1) / 2;
    const double yy = Box(cx - lobe + 1, cy - r, cx + lobe, cy + r + 1) -
                      3.0 * Box(cx - lobe + 1, cy - hl, cx + lobe, cy + hl + 1);
    const double xx = Box(cx - r, cy - lobe + 1, cx + r + 1, cy + lobe) -
                      3.0 * Box(cx - hl, cy - lobe + 1, cx + hl + 1, cy + lobe);
    const double xy = Box(cx - lobe, cy - lobe, cx, cy) + Box(cx + 1, cy + 1, cx + lobe + 1, cy + lobe + 1) -
                      Box(cx + 1, cy - lobe, cx + lobe + 1, cy) - Box(cx - lobe, cy + 1, cx, cy + lobe + 1);
    const double inv = 1.0 / (static_cast<double>(side) * side);
    *dxx = xx * inv;
    *dyy = yy * inv;
    *dxy = xy * inv;
  }

  // Haar wavelet responses of side 2 * half centred on (x, y); false (and zeros) where the
  // wavelet leaves the image, so that the outside contributes nothing.
  bool Haar(int x, int y, int half, double* dx, double* dy) const {
    if (x - half < 0 || y - half < 0 || x + half > width_ || y + half > height_) {
      *dx = *dy = 0.0;
      return false;
    }
    *dx = Box(x, y - half, x + half, y + half) - Box(x - half, y - half, x, y + half);
    *dy = Box(x - half, y, x + half, y + half) - Box(x - half, y - half, x + half, y);
    return true;
  }

 private:
  const T* base_;
  ptrdiff_t stride_;
  int width_;
  int height_;
};

// One layer of the scale space: the determinant on the octave's sampling grid, zero where the
// filter does not fit. [k0, k1] x [m0, m1] is the range of grid columns x rows where it fits.
struct Layer {
  int side = 0;
  cv::Mat det;  // CV_32F, grid rows x grid columns
  int k0 = 0, k1 = -1, m0 = 0, m1 = -1;
};

// The eight boxes of the three box filters as corner offsets from the filter centre in the
// integral image, so that the inner loop is plain loads.
template <typename T>
struct FilterTaps {
  struct Box {
    ptrdiff_t a, b, c, d;  // top-left, top-right, bottom-left, bottom-right
    double Sum(const T* p) const { return static_cast<double>(p[d] - p[b] - p[c] + p[a]); }
  };
  Box yy_all, yy_mid, xx_all, xx_mid, tl, br, tr, bl;

  FilterTaps(int side, ptrdiff_t stride) {
    const int lobe = side / 3, r = side / 2, hl = (lobe - 1) / 2;
    auto make = [stride](int x0, int y0, int x1, int y1) {
      return Box{y0 * stride + x0, y0 * stride + x1, y1 * stride + x0, y1 * stride + x1};
    };
    yy_all = make(-lobe + 1, -r, lobe, r + 1);
    yy_mid = make(-lobe + 1, -hl, lobe, hl + 1);
    xx_all = make(-r, -lobe + 1, r + 1, lobe);
    xx_mid = make(-hl, -lobe + 1, hl + 1, lobe);
    tl = make(-lobe, -lobe, 0, 0);
    br = make(1, 1, lobe + 1, lobe + 1);
    tr = make(1, -lobe, lobe + 1, 0);
    bl = make(-lobe, 1, 0, lobe + 1);
  }
};

template <typename T>
void ComputeLayer(const Boxes<T>& boxes, int step, Layer* layer) {
  const int w = boxes.width(), h = boxes.height();
  const int gw = (w - 1) / step + 1, gh = (h - 1) / step + 1;
  layer->det = cv::Mat::zeros(gh, gw, CV_32F);
  const int r = layer->side / 2;
  layer->k0 = (r + step - 1) / step;
  layer->k1 = (w - 1 - r) / step;
  layer->m0 = (r + step - 1) / step;
  layer->m1 = (h - 1 - r) / step;
  if (layer->k1 < layer->k0 || layer->m1 < layer->m0) return;
  const int k0 = layer->k0, k1 = layer->k1;
  const FilterTaps<T> taps(layer->side, boxes.stride());
  const double inv = 1.0 / (static_cast<double>(layer->side) * layer->side);
  const double inv2 = inv * inv;
  cv::Mat det = layer->det;
  kerfa::ParallelRows(layer->m0, layer->m1 + 1, kRowGrain, [&](int b, int e) {
    for (int m = b; m < e; ++m) {
      float* row = det.ptr<float>(m);
      const T* p = boxes.At(k0 * step, m * step);
      for (int k = k0; k <= k1; ++k, p += step) {
        const double dyy = taps.yy_all.Sum(p) - 3.0 * taps.yy_mid.Sum(p);
        const double dxx = taps.xx_all.Sum(p) - 3.0 * taps.xx_mid.Sum(p);
        const double dxy = taps.tl.Sum(p) + taps.br.Sum(p) - taps.tr.Sum(p) - taps.bl.Sum(p);
        row[k] = static_cast<float>((dxx * dyy - kDxyWeight2 * dxy * dxy) * inv2);
      }
    }
  });
}

// Scale-space maxima of layer `l` of one octave, refined by a quadratic fit, appended in row
// order.
template <typename T>
void FindMaxima(const Boxes<T>& boxes, const std::vector<Layer>& layers, int l, int octave, int step,
                const Params& params, const cv::Mat& mask, std::vector<cv::KeyPoint>* out) {
  const Layer& lo = layers[l - 1];
  const Layer& mid = layers[l];
  const Layer& hi = layers[l + 1];
  // The top layer has the widest filter: every neighbour must lie where it fits.
  const int k0 = hi.k0 + 1, k1 = hi.k1 - 1, m0 = hi.m0 + 1, m1 = hi.m1 - 1;
  if (k1 < k0 || m1 < m0) return;
  std::vector<std::vector<cv::KeyPoint>> rows(static_cast<size_t>(m1 - m0 + 1));
  const float threshold = static_cast<float>(params.threshold);
  const double side_step = static_cast<double>(hi.side - mid.side);
  kerfa::ParallelRows(m0, m1 + 1, kRowGrain, [&](int b, int e) {
    for (int m = b; m < e; ++m) {
      const float* c[3][3];
      const Layer* ls[3] = {&lo, &mid, &hi};
      for (int s = 0; s < 3; ++s) {
        for (int d = 0; d < 3; ++d) c[s][d] = ls[s]->det.ptr<float>(m - 1 + d);
      }
      std::vector<cv::KeyPoint>& found = rows[static_cast<size_t>(m - m0)];
      for (int k = k0; k <= k1; ++k) {
        const float v = c[1][1][k];
        if (!(v > threshold)) continue;
        bool is_max = true;
        for (int s = 0; s < 3 && is_max; ++s) {
          for (int d = 0; d < 3 && is_max; ++d) {
            for (int q = -1; q <= 1; ++q) {
              if (s == 1 && d == 1 && q == 0) continue;
              if (!(c[s][d][k + q] < v)) {
                is_max = false;
                break;
              }
            }
          }
        }
        if (!is_max) continue;
        const double g[3] = {(c[1][1][k + 1] - c[1][1][k - 1]) * 0.5,
                             (c[1][2][k] - c[1][0][k]) * 0.5, (c[2][1][k] - c[0][1][k]) * 0.5};
        const double hxx = c[1][1][k + 1] + c[1][1][k - 1] - 2.0 * v;
        const double hyy = c[1][2][k] + c[1][0][k] - 2.0 * v;
        const double hss = c[2][1][k] + c[0][1][k] - 2.0 * v;
        const double hxy =
            (c[1][2][k + 1] - c[1][2][k - 1] - c[1][0][k + 1] + c[1][0][k - 1]) * 0.25;
        const double hxs =
            (c[2][1][k + 1] - c[2][1][k - 1] - c[0][1][k + 1] + c[0][1][k - 1]) * 0.25;
        const double hys = (c[2][2][k] - c[2][0][k] - c[0][2][k] + c[0][0][k]) * 0.25;
        const cv::Matx33d hess(hxx, hxy, hxs, hxy, hyy, hys, hxs, hys, hss);
        cv::Vec3d off;
        if (!cv::solve(hess, cv::Vec3d(-g[0], -g[1], -g[2]), off, cv::DECOMP_LU)) continue;
        if (!(std::abs(off[0]) <= kMaxOffset && std::abs(off[1]) <= kMaxOffset &&
              std::abs(off[2]) <= kMaxOffset)) {
          continue;
        }
        const float px = static_cast<float>((k + off[0]) * step);
        const float py = static_cast<float>((m + off[1]) * step);
        if (!mask.empty()) {
          const int ix = std::clamp(cvRound(px), 0, mask.cols - 1);
          const int iy = std::clamp(cvRound(py), 0, mask.rows - 1);
          if (mask.at<uchar>(iy, ix) == 0) continue;
        }
        double dxx, dyy, dxy;
        boxes.Hessian(k * step, m * step, mid.side, &dxx, &dyy, &dxy);
        const double trace = dxx + dyy;
        const int sign = trace > 0 ? 1 : (trace < 0 ? -1 : 0);
        const float size = static_cast<float>(mid.side + off[2] * side_step);
        found.emplace_back(cv::Point2f(px, py), size, 0.f, v, octave, sign);
      }
    }
  });
  for (auto& row : rows) out->insert(out->end(), row.begin(), row.end());
}

template <typename T>
void Detect(const Boxes<T>& boxes, const Params& params, const cv::Mat& mask,
            std::vector<cv::KeyPoint>* keypoints) {
  keypoints->clear();
  const int64_t limit = std::min(boxes.width(), boxes.height());
  for (int o = 0; o < params.octaves && o < 30; ++o) {
    if (FilterSide(o, 2) > limit) break;
    const int step = 1 << o;
    std::vector<Layer> layers;
    for (int l = 0; l - 2 < params.layers; ++l) {
      const int64_t side = FilterSide(o, l);
      if (side > limit) break;
      layers.emplace_back();
      layers.back().side = static_cast<int>(side);
      ComputeLayer(boxes, step, &layers.back());
    }
    for (int l = 1; l + 1 < static_cast<int>(layers.size()); ++l) {
      FindMaxima(boxes, layers, l, o, step, params, mask, keypoints);
    }
  }
}

// Dominant orientation in radians from the Gaussian-weighted Haar responses in the disc of
// radius 6s: the longest sum over a window of pi / 3 slid in steps of 5 degrees. Responses are
// summed per 5-degree bin first, so each window is 12 bins.
template <typename T>
double Orientation(const Boxes<T>& boxes, double x, double y, double s) {
  constexpr int kBins = 72;
  constexpr int kWindowBins = 12;
  const std::vector<OrientationSample>& samples = OrientationSamples();
  const int half = std::max(1, cvRound(2.0 * s));
  std::array<double, kBins> bx{}, by{};
  for (const OrientationSample& p : samples) {
    const int ix = cvRound(x + p.j * s);
    const int iy = cvRound(y + p.i * s);
    double dx, dy;
    if (!boxes.Haar(ix, iy, half, &dx, &dy)) continue;
    if (dx == 0.0 && dy == 0.0) continue;
    dx *= p.weight;
    dy *= p.weight;
    const double a = std::atan2(dy, dx) + kPi;  // [0, 2 pi]
    const int bin = std::min(kBins - 1, static_cast<int>(a * (kBins / (2.0 * kPi))));
    bx[bin] += dx;
    by[bin] += dy;
  }
  double sx = 0.0, sy = 0.0;
  for (int b = 0; b < kWindowBins; ++b) {
    sx += bx[b];
    sy += by[b];
  }
  double best_x = 0.0, best_y = 0.0, best = 0.0;
  for (int w = 0; w < kBins; ++w) {
    const double len = sx * sx + sy * sy;
    if (len > best) {
      best = len;
      best_x = sx;
      best_y = sy;
    }
    // Slide: drop bin w, take bin w + 12 (wrapping).
    const int in = (w + kWindowBins) % kBins;
    sx += bx[in] - bx[w];
    sy += by[in] - by[w];
  }
  return best > 0.0 ? std::atan2(best_y, best_x) : 0.0;
}

// The descriptor of one keypoint: 4 x 4 subregions of 5 x 5 samples over a 20s square turned to
// the keypoint's angle, Haar responses of side 2s in the keypoint's frame, unit length.
template <typename T>
void Describe(const Boxes<T>& boxes, double x, double y, double s, double angle, bool extended,
              float* out) {
  const int dims = extended ? 128 : 64;
  std::fill(out, out + dims, 0.f);
  const std::array<float, 400>& weights = DescriptorWeights();
  const double c = std::cos(angle), sn = std::sin(angle);
  const int half = std::max(1, cvRound(s));
  for (int k = 0; k < 20; ++k) {
    const double v = (k - 9.5) * s;
    for (int l = 0; l < 20; ++l) {
      const double u = (l - 9.5) * s;
      const int ix = cvRound(x + u * c - v * sn);
      const int iy = cvRound(y + u * sn + v * c);
      double dx, dy;
      if (!boxes.Haar(ix, iy, half, &dx, &dy)) continue;
      const double wgt = weights[k * 20 + l];
      const float du = static_cast<float>((dx * c + dy * sn) * wgt);
      const float dv = static_cast<float>((-dx * sn + dy * c) * wgt);
      const int region = (k / 5) * 4 + l / 5;
      if (!extended) {
        float* d = out + region * 4;
        d[0] += du;
        d[1] += dv;
        d[2] += std::abs(du);
        d[3] += std::abs(dv);
      } else {
        float* d = out + region * 8;
        if (dv < 0) {
          d[0] += du;
          d[1] += std::abs(du);
        } else {
          d[2] += du;
          d[3] += std::abs(du);
        }
        if (du < 0) {
          d[4] += dv;
          d[5] += std::abs(dv);
        } else {
          d[6] += dv;
          d[7] += std::abs(dv);
        }
      }
    }
  }
  double norm = 0.0;
  for (int i = 0; i < dims; ++i) norm += static_cast<double>(out[i]) * out[i];
  if (norm > 0.0) {
    const float inv = static_cast<float>(1.0 / std::sqrt(norm));
    for (int i = 0; i < dims; ++i) out[i] *= inv;
  }
}

// Orientation (unless upright) and descriptor of every keypoint. A keypoint whose position or
// size is not a usable number keeps its place with a zero descriptor.
template <typename T>
void DescribeAll(const Boxes<T>& boxes, const Params& params, std::vector<cv::KeyPoint>* keypoints,
                 cv::Mat* descriptors) {
  const int n = static_cast<int>(keypoints->size());
  const int dims = params.extended ? 128 : 64;
  const bool want = descriptors != nullptr;
  if (want) descriptors->create(n, dims, CV_32F);
  const double far = 4.0 * (boxes.width() + boxes.height());
  kerfa::ParallelRows(0, n, kKeypointGrain, [&](int b, int e) {
    std::vector<float> scratch(static_cast<size_t>(dims));
    for (int i = b; i < e; ++i) {
      cv::KeyPoint& kp = (*keypoints)[static_cast<size_t>(i)];
      float* row = want ? descriptors->ptr<float>(i) : scratch.data();
      const double x = kp.pt.x, y = kp.pt.y;
      const double s = 1.2 * kp.size / 9.0;
      const bool usable = std::isfinite(x) && std::isfinite(y) && std::isfinite(s) && s > 0.0 &&
                          std::abs(x) < far && std::abs(y) < far && s < far;
      if (!usable) {
        std::fill(row, row + dims, 0.f);
        continue;
      }
      double angle = 0.0;
      if (!params.upright) {
        angle = Orientation(boxes, x, y, s);
        double deg = angle * 180.0 / kPi;
        if (deg < 0.0) deg += 360.0;
        if (deg >= 360.0) deg -= 360.0;
        kp.angle = static_cast<float>(deg);
      } else {
        kp.angle = 0.f;
      }
      if (want) Describe(boxes, x, y, s, angle, params.extended, row);
    }
  });
}

template <typename T>
void Run(const cv::Mat& grey, const cv::Mat& mask, const Params& params, int sum_depth,
         std::vector<cv::KeyPoint>* keypoints, bool provided, cv::Mat* descriptors) {
  cv::Mat sum;
  cv::integral(grey, sum, sum_depth);
  const Boxes<T> boxes(sum);
  if (!provided) {
    Detect(boxes, params, mask, keypoints);
  } else if (!mask.empty()) {
    cv::KeyPointsFilter::runByPixelsMask(*keypoints, mask);
  }
  DescribeAll(boxes, params, keypoints, descriptors);
}

class SurfImpl final : public SURF {
 public:
  SurfImpl(double threshold, int octaves, int layers, bool extended, bool upright)
      : params_{threshold, octaves, layers, extended, upright} {}

  void setHessianThreshold(double v) override { params_.threshold = v; }
  double getHessianThreshold() const override { return params_.threshold; }
  void setNOctaves(int v) override { params_.octaves = v; }
  int getNOctaves() const override { return params_.octaves; }
  void setNOctaveLayers(int v) override { params_.layers = v; }
  int getNOctaveLayers() const override { return params_.layers; }
  void setExtended(bool v) override { params_.extended = v; }
  bool getExtended() const override { return params_.extended; }
  void setUpright(bool v) override { params_.upright = v; }
  bool getUpright() const override { return params_.upright; }

  int descriptorSize() const override { return params_.extended ? 128 : 64; }
  int descriptorType() const override { return CV_32F; }
  int defaultNorm() const override { return cv::NORM_L2; }

  void detectAndCompute(cv::InputArray image_in, cv::InputArray mask_in,
                        std::vector<cv::KeyPoint>& keypoints, cv::OutputArray descriptors,
                        bool useProvidedKeypoints) override {
    const Params params = params_;
    CV_Assert(params.octaves > 0 && params.layers > 0 && !std::isnan(params.threshold));
    const cv::Mat image = image_in.getMat();
    const cv::Mat mask = mask_in.getMat();
    if (image.empty()) {
      if (!useProvidedKeypoints) keypoints.clear();
      if (descriptors.needed()) descriptors.release();
      return;
    }
    if (image.depth() != CV_8U) {
      CV_Error(cv::Error::BadDepth, "SURF takes 8-bit images");
    }
    if (image.dims > 2 || (image.channels() != 1 && image.channels() != 3 && image.channels() != 4)) {
      CV_Error(cv::Error::BadNumChannels, "SURF takes images with 1, 3 or 4 channels");
    }
    if (!mask.empty()) {
      CV_Assert(mask.type() == CV_8UC1 && mask.size() == image.size());
    }
    cv::Mat grey;
    if (image.channels() == 3) {
      cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    } else if (image.channels() == 4) {
      cv::cvtColor(image, grey, cv::COLOR_BGRA2GRAY);
    } else {
      grey = image;
    }
    cv::Mat desc;
    cv::Mat* desc_out = descriptors.needed() ? &desc : nullptr;
    // An int integral image holds 255 * pixels only up to INT_MAX.
    const bool small = static_cast<int64_t>(grey.rows + 1) * (grey.cols + 1) * 255 < INT_MAX;
    if (small) {
      Run<int>(grey, mask, params, CV_32S, &keypoints, useProvidedKeypoints, desc_out);
    } else {
      Run<double>(grey, mask, params, CV_64F, &keypoints, useProvidedKeypoints, desc_out);
    }
    if (desc_out != nullptr) {
      if (keypoints.empty()) {
        descriptors.release();
      } else {
        desc.copyTo(descriptors);
      }
    }
  }

 private:
  Params params_;
};

}  // namespace

cv::String SURF::getDefaultName() const { return "Feature2D.SURF"; }

cv::Ptr<SURF> SURF::create(double hessianThreshold, int nOctaves, int nOctaveLayers, bool extended,
                           bool upright) {
  return cv::makePtr<SurfImpl>(hessianThreshold, nOctaves, nOctaveLayers, extended, upright);
}

}  // namespace xfeatures2d
}  // namespace cv
