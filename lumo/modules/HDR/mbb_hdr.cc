/*
 * Fuses a bracket of 8-bit BGR images into one 8-bit BGR image. run() stores the bracket and picks
 * a path, which may first pull moving regions of the other images toward a reference. Exposure
 * weights are computed on reduced copies, the reduced greys are blended and tone-mapped, and the
 * weights are rescaled until the weighted greys reproduce that result. Applied to the full-size
 * images, they give the output its brightness from the small blend and its detail from the
 * originals.
 */
#include "HDR/mbb_hdr.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "HDR/hdr_common.h"
#include "image_fusion/multi_blend.h"
#include "kerfabase/parallel_rows.h"
#include "logging/llog.h"

namespace lumo {

namespace {

aError Ok() { return aError(0, "", "lumo"); }

// Mean of a grid of about 100 x 100 samples, all channels, in double precision.
float BrightnessMean(const cv::Mat& img) {
  const int R = img.rows, C = img.cols, K = img.channels();
  if (R <= 0 || C <= 0) return std::numeric_limits<float>::quiet_NaN();
  const int sr = std::max(1, R / 100), sc = std::max(1, C / 100);
  const uint8_t* data = img.ptr<uint8_t>();
  double sum = 0;
  size_t count = 0;
  for (int y = 0; y < R; y += sr) {
    // Rows are addressed as y * C * K without the matrix step, so img must be 8-bit and
    // continuous.
    const uint8_t* row = data + static_cast<size_t>(y) * C * K;
    for (int x = 0; x < C; x += sc) {
      for (int k = 0; k < K; ++k) sum += row[static_cast<size_t>(x) * K + k];
      count += K;
    }
  }
  return static_cast<float>(sum / static_cast<double>(count));
}

inline uint8_t RoundClamp(float v) { return cv::saturate_cast<uint8_t>(v); }

}  // namespace

// Both images are counted at the same grid positions, so the totals agree and the search below
// finds a j for every i. src must therefore match dst in size, and both must be continuous. With
// src levels 10, 10, 20, 20 and dst levels 50, 50, 90, 90, hs[10] = 2 is first reached at hd[50],
// giving map[10] = 50, and map[20] = 90. The map never decreases, which the tolerance bands rely
// on.
std::vector<int> CalcHistSpecifyMap(const cv::Mat& src, const cv::Mat& dst) {
  int hs[256] = {0}, hd[256] = {0};
  if (dst.rows > 0 && dst.cols > 0) {
    const int step = std::max(1, std::max(dst.rows / 800, dst.cols / 800));
    const uint8_t* s = src.ptr<uint8_t>();
    const uint8_t* d = dst.ptr<uint8_t>();
    for (int r = 0; r < dst.rows; r += step) {
      for (int x = 0; x < dst.cols; x += step) {
        const size_t i = static_cast<size_t>(r) * dst.cols + x;
        ++hs[s[i]];
        ++hd[d[i]];
      }
    }
  }
  for (int i = 1; i < 256; ++i) {
    hs[i] += hs[i - 1];
    hd[i] += hd[i - 1];
  }
  std::vector<int> map(256, 0);
  for (int i = 0; i < 256; ++i) {
    for (int j = 0; j < 256; ++j) {
      if (hd[j] >= hs[i]) {
        map[i] = j;
        break;
      }
    }
  }
  return map;
}

// Each bound takes the wider of two margins: 5 or 10 levels around C[i], or C read 5 or 10 levels
// away from i. With C[100] = 120 and C[95] = 100, lo5[100] = min(115, 100) = 100, so a steep part
// of the map gets a wider band. C needs 256 entries.
MotionTolerances BuildMotionTolerances(const std::vector<int>& C) {
  MotionTolerances t;
  for (int i = 0; i < 256; ++i) {
    t.lo5[i] = std::max(0, std::min(C[i] - 5, C[std::max(0, i - 5)]));
    t.lo10[i] = std::max(0, std::min(C[i] - 10, C[std::max(0, i - 10)]));
    t.hi5[i] = std::min(255, std::max(C[i] + 5, C[std::min(255, i + 5)]));
    t.hi10[i] = std::min(255, std::max(C[i] + 10, C[std::min(255, i + 10)]));
    // Near the ends i - 5 or i + 5 leaves the table, so the band is opened fully to 0 or 255.
    if (i <= 4) t.lo5[i] = t.lo10[i] = 0;
    if (i >= 5 && i <= 9) t.lo10[i] = 0;
    if (i >= 251) t.hi5[i] = t.hi10[i] = 255;
    if (i >= 246 && i <= 250) t.hi10[i] = 255;
  }
  return t;
}

// With the default lumaScale of 1.2 the offset is 42.5, so 255 lifts to 212.5 + 42.5 = 255 and 0
// lifts to 42.5. The offset does not follow later changes of lumaScale.
MBB_HDR::MBB_HDR() : lumaOffset(255.f - 255.f / 1.2f) {}

MBB_HDR::~MBB_HDR() {
  weights.clear();
  smallImages.clear();
  images.clear();
}

aError MBB_HDR::run(std::vector<cv::Mat>& list, cv::Mat& out) {
  if (toneMappingMethod == 0) {
    out.release();
    LLOG(E) << "lumo: Tone Mapping Method not set. ";
    return aError(kErrInvalidParam, "", "lumo");
  }
  if (&list != &images) images = list;
  // This test comes before the count, so in this mode a list of three is rejected instead of
  // taking the three-image path.
  if (vantrelMode) return RunHDRVantrel(out);
  if (images.size() == 3) return RunHDR3(out);
  return RunHDRN(out);
}

aError MBB_HDR::RunHDR3(cv::OutputArray out) {
  if (removeMotion) {
    for (int k = 0; k < 3; ++k) {
      if (k == refIndex) continue;
      RemoveMotion(images[refIndex], images[k]);
    }
  }
  cv::Mat& o = out.getMatRef();
  HDRFusion3(o);
  return Ok();
}

aError MBB_HDR::RunHDRN(cv::OutputArray out) {
  int id = 0;
  float value = 0;
  // The reference is picked before any image is rewritten, since RemoveMotion changes the means
  // being compared.
  FindMedianID(images, id, value);
  if (removeMotion) {
    for (int i = 0; i < static_cast<int>(images.size()); ++i) {
      if (i != id) RemoveMotion(images[id], images[i]);
    }
  }
  cv::Mat& o = out.getMatRef();
  HDRFusionN(o);
  return Ok();
}

aError MBB_HDR::RunHDRVantrel(cv::OutputArray out) {
  if (images.size() != 4) {
    LLOG(E) << "lumo: 4 needed. ";
    return aError(kErrInvalidParam, "", "lumo");
  }
  if (removeMotion) {
    RemoveMotion(images[1], images[0]);
    RemoveMotion(images[2], images[3]);
  }
  // Image 2 has served as the reference for image 3 and can go only now; images 0, 1 and 3 remain
  // for HDRFusion3.
  images.erase(images.begin() + 2);
  cv::Mat& o = out.getMatRef();
  HDRFusion3(o);
  return Ok();
}

// Wraps a quarter of the width around each side: 1000 columns become 1500, with the right edge
// copied to the left margin and the left edge to the right. The panorama's seam then lies inside
// the image, where blending sees its true neighbours.
void MBB_HDR::Extend(cv::Mat& image) {
  const int cols = image.cols;
  const int c = static_cast<int>(static_cast<float>(cols) * 0.25f);
  cv::Mat ext(image.rows, cols + 2 * c, image.type());
  image.copyTo(ext(cv::Rect(c, 0, cols, image.rows)));
  if (c > 0) {
    image(cv::Rect(0, 0, c, image.rows)).copyTo(ext(cv::Rect(cols + c, 0, c, image.rows)));
    image(cv::Rect(cols - c, 0, c, image.rows)).copyTo(ext(cv::Rect(0, 0, c, image.rows)));
  }
  // Only the header is rebound. With a down-sample factor of 1 the small images share pixels with
  // the full-size ones, which thus keep their width.
  image = ext;
}

void MBB_HDR::NormalizeWImages(std::vector<cv::Mat>& maps) {
  if (maps.empty()) return;
  const int n = static_cast<int>(maps[0].total());
  std::vector<float*> ptrs;
  for (cv::Mat& m : maps) ptrs.push_back(m.ptr<float>());
  kerfa::ParallelRows(0, n, 4096, [&](int b, int e) {
    for (int p = b; p < e; ++p) {
      // The small start value prevents a division by zero. Where two maps both hold 1e-6, each
      // becomes about 1/3, so the shares then add up to less than 1.
      float s = 1e-6f;
      for (float* m : ptrs) s += m[p];
      for (float* m : ptrs) m[p] /= s;
    }
  });
}

// Multiplies all weights of a pixel by one gain so that the lifted weighted greys equal the lifted
// tone-mapped value. With a = 1.2, b = 42.5, greys 60 and 180 at weight 0.5 give D = 92.5 / 2 +
// 192.5 / 2 = 142.5; a toned 144 lifts to 162.5, so the gain is 1.14. The weights no longer sum to
// 1 afterwards, and must not be normalised again.
void MBB_HDR::ComputeMultiWeights(const std::vector<cv::Mat>& greys, const cv::Mat& toned,
                                  std::vector<cv::Mat>& weightMaps) {
  const float a = lumaScale, b = lumaOffset;
  const size_t n = greys[0].total();
  const float* t = toned.ptr<float>();
  for (size_t p = 0; p < n; ++p) {
    float D = 1e-6f;
    for (size_t k = 0; k < greys.size(); ++k) {
      D += (greys[k].ptr<uint8_t>()[p] / a + b) * weightMaps[k].ptr<float>()[p];
    }
    const float s = (t[p] / a + b) / D;
    for (size_t k = 0; k < weightMaps.size(); ++k) weightMaps[k].ptr<float>()[p] *= s;
  }
}

void MBB_HDR::WeightedFusion_N(const std::vector<cv::Mat>& imgs,
                               const std::vector<cv::Mat>& weightMaps, cv::Mat& out) {
  const int rows = imgs[0].rows, cols = imgs[0].cols;
  if (out.type() != CV_8UC3 || out.rows != rows || out.cols != cols) {
    out.create(rows, cols, CV_8UC3);
  }
  out.setTo(0);
  const int wr = weightMaps[0].rows, wc = weightMaps[0].cols;
  const float sx = static_cast<float>(wc) / static_cast<float>(cols);
  const float sy = static_cast<float>(wr) / static_cast<float>(rows);
  const float a = lumaScale, b = lumaOffset;
  const size_t n = std::min(imgs.size(), weightMaps.size());
  uint8_t* o = out.ptr<uint8_t>();
  kerfa::ParallelRows(0, rows, 1, [&](int yb, int ye) {
    std::vector<float> w(n);
    for (int y = yb; y < ye; ++y) {
      // Output rows map to weight rows from the top-left corner, without a half-pixel shift: at sy
      // = 0.25, row 2 gives y0 = 0 and fy = 0.5. y1 is held at the last row.
      const int y0 = static_cast<int>(static_cast<float>(y) * sy);
      const float fy = static_cast<float>(y) * sy - static_cast<float>(y0);
      const int y1 = std::min(wr - 1, y0 + 1);
      for (int x = 0; x < cols; ++x) {
        const int x0 = static_cast<int>(static_cast<float>(x) * sx);
        const float fx = static_cast<float>(x) * sx - static_cast<float>(x0);
        const int x1 = std::min(wc - 1, x0 + 1);
        for (size_t k = 0; k < n; ++k) {
          const cv::Mat& W = weightMaps[k];
          w[k] = W.at<float>(y1, x1) * fx * fy + W.at<float>(y1, x0) * (1 - fx) * fy +
                 W.at<float>(y0, x0) * (1 - fx) * (1 - fy) + W.at<float>(y0, x1) * fx * (1 - fy);
        }
        const size_t off = (static_cast<size_t>(y) * cols + x) * 3;
        for (int c = 0; c < 3; ++c) {
          float S = 0;
          for (size_t k = 0; k < n; ++k) S += w[k] * (imgs[k].ptr<uint8_t>()[off + c] / a + b);
          // Undoes the lift. The result is truncated, not rounded, and a NaN fails both tests and
          // leaves 0.
          const float v = (S - b) * a;
          uint8_t r = 0;
          if (v >= 255.f) {
            r = 255;
          } else if (v > 0.f) {
            r = static_cast<uint8_t>(static_cast<int>(v));
          }
          o[off + c] = r;
        }
      }
    }
  });
}

void MBB_HDR::DownSample() {
  const int W = images[0].cols, H = images[0].rows;
  if (downSampleFactor == 1) {
    smallImages = images;
    smallWidth = W;
    smallHeight = H;
    return;
  }
  int w = W / downSampleFactor;
  // The floor of 200 keeps enough pixels for the weights, and the next line prevents enlarging: at
  // factor 4, 600 x 400 becomes 200 x 133.
  if (w <= 200) w = 200;
  w = std::min(w, W);
  const int h = H * w / W;
  smallWidth = w;
  smallHeight = h;
  smallImages.resize(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    cv::resize(images[i], smallImages[i], cv::Size(w, h), 0, 0, cv::INTER_AREA);
  }
}

void MBB_HDR::HDRFusionN(cv::Mat& out) {
  const int W = images[0].cols, H = images[0].rows;
  int w = W / downSampleFactor;
  if (w <= 1000) w = 1000;
  w = std::min(w, W);
  const int h = H * w / W;
  std::vector<cv::Mat> G, V;
  for (const cv::Mat& img : images) {
    cv::Mat small;
    cv::resize(img, small, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    if (pano) Extend(small);
    cv::Mat g;
    cv::cvtColor(small, g, cv::COLOR_BGR2GRAY);
    G.push_back(g);
    const float m = BrightnessMean(small);
    // The centre moves against the image's own mean: a dark image with mean 60 favours levels near
    // 161, a bright one with mean 200 levels near 91.
    const float centre = useFixedCentre ? fixedCentre : (255.f - m + 127.5f) * 0.5f;
    cv::Mat wm;
    hdr_common::computeWeightMap(small, wm, centre, weightSigma);
    V.push_back(wm);
  }
  // Masked weights are lowered before normalising, so their share passes to the other images.
  SetZeroWeight(V);
  NormalizeWImages(V);
  cv::Mat T = cv::Mat::zeros(G[0].size(), CV_32FC1);
  MultiBlend blender;
  blender.blend(G, V, T);
  const int n = static_cast<int>(images.size());
  // Any method other than 1 or 2 leaves the blend as it is. Method 2 takes its references by list
  // position, so the order of the bracket matters.
  if (toneMappingMethod == 2) {
    hdr_common::tonemapping_clahe(T, cv::Mat());
    hdr_common::tonemapping_histref(T, G[(n - 1) / 2], G[0], cv::Mat());
  } else if (toneMappingMethod == 1) {
    hdr_common::tonemapping_guided(T, guidedParam);
  }
  ComputeMultiWeights(G, T, V);
  if (pano) {
    const int x = (G[0].cols - w) / 2;
    for (cv::Mat& m : V) m = m(cv::Rect(x, 0, w, h)).clone();
  }
  WeightedFusion_N(images, V, out);
}

void MBB_HDR::HDRFusion3(cv::Mat& out) {
  DownSample();
  if (pano) {
    for (int k = 0; k < 3; ++k) Extend(smallImages[k]);
  }
  weights.resize(3);
  const float centre = useFixedCentre ? fixedCentre : 127.5f;
  for (int k = 0; k < 3; ++k) {
    hdr_common::computeWeightMap(smallImages[k], weights[k], centre, weightSigma);
  }
  std::vector<cv::Mat> g(3);
  for (int k = 0; k < 3; ++k) cv::cvtColor(smallImages[k], g[k], cv::COLOR_BGR2GRAY);
  for (int k = 0; k < 3; ++k) {
    cv::blur(weights[k], weights[k], cv::Size(5, 5), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  }
  // These headers share pixels with weights, so the masking reaches the members. It follows the
  // blur, which would otherwise spread neighbouring weight back into the masked pixels.
  std::vector<cv::Mat> shared = {weights[0], weights[1], weights[2]};
  SetZeroWeight(shared);
  {
    float* w0 = weights[0].ptr<float>();
    float* w1 = weights[1].ptr<float>();
    float* w2 = weights[2].ptr<float>();
    const size_t n = weights[0].total();
    for (size_t p = 0; p < n; ++p) {
      const float s = w0[p] + w1[p] + w2[p];
      w0[p] /= s;
      w1[p] /= s;
      w2[p] /= s;
    }
  }
  cv::Mat T = cv::Mat::zeros(smallImages[0].size(), CV_32FC1);
  MultiBlend blender;
  blender.blend(g, weights, T);
  if (toneMappingMethod == 2) {
    hdr_common::tonemapping_clahe(T, cv::Mat());
    hdr_common::tonemapping_histref(T, g[1], g[0], cv::Mat());
  } else if (toneMappingMethod == 1) {
    hdr_common::tonemapping_guided(T, guidedParam);
  }
  // Evens out the top of a panorama. Row 0 is scaled to its own mean, and the correction fades
  // linearly to none over 3% of the height. With 750 rows, a top value of 100 and a mean of 120,
  // the factor is 1.2 at row 0 and about 1.1 at row 11. The 0.001 protects against a black top
  // pixel.
  if (pano && T.cols >= 1) {
    const int R = T.rows, C = T.cols;
    float sum = 0;
    const float* row0 = T.ptr<float>(0);
    for (int x = 0; x < C; ++x) sum += row0[x];
    const float m = sum / static_cast<float>(C);
    const double L = R * 0.03;
    if (L > 0) {
      const float Lf = static_cast<float>(R) * 0.03f;
      for (int x = 0; x < C; ++x) {
        const float s = m / (T.at<float>(0, x) + 0.001f);
        const float d = (1 - s) / Lf;
        for (int y = 0; y < L; ++y) T.at<float>(y, x) *= s + static_cast<float>(y) * d;
      }
    }
  }
  hdr_common::computeAlpha3<uint8_t>(g[0], g[1], g[2], T, lumaScale, lumaOffset,
                                     toneMappingMethod == 2, weights[0], weights[1],
                                     weights[2]);
  // The margins can be cut only now, because computeAlpha3 needs weights of the same extended size
  // as the greys and T.
  if (pano) PanoPostproccess();
  hdr_common::weightedFusion3(images[0], images[1], images[2], weights[0], weights[1],
                              weights[2], lumaScale, lumaOffset, out);
}

// Closes the seam in the weights and crops the margins. Columns w to w + c show the same scene as
// columns 0 to c, so the first set fades into the second: with w = 1000 and c = 250, column 1125
// is half itself and half column 125. The last column kept then nearly equals the left-margin copy
// that borders the first column kept. When c is 0 the loop ends before the division.
void MBB_HDR::PanoPostproccess() {
  const int w = smallWidth, h = smallHeight;
  const int c = (smallImages[0].cols - w) / 2;
  for (int k = 0; k < 3; ++k) {
    cv::Mat& W = weights[k];
    if (W.rows < 1) continue;
    for (int y = 0; y < W.rows; ++y) {
      float* row = W.ptr<float>(y);
      for (int j = w; j <= w + c && j < W.cols; ++j) {
        const float t = static_cast<float>(j - w) / static_cast<float>(c);
        row[j] = (1 - t) * row[j] + t * row[j - w];
      }
    }
    weights[k] = W(cv::Rect(c, 0, w, h)).clone();
  }
}

void MBB_HDR::FindMedianID(const std::vector<cv::Mat>& imgs, int& id, float& value) {
  const size_t n = imgs.size();
  std::vector<float> means(n);
  std::vector<int> ids(n);
  for (size_t i = 0; i < n; ++i) {
    means[i] = BrightnessMean(imgs[i]);
    ids[i] = static_cast<int>(i);
  }
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      if (means[j] < means[i]) {
        std::swap(means[i], means[j]);
        std::swap(ids[i], ids[j]);
      }
    }
  }
  if (n == 0) return;
  // For an even count this is the brighter of the two middle images, so four images give the third
  // darkest.
  id = ids[n / 2];
  value = means[n / 2];
}

// Builds an agreement map M at quarter size, then blends at full size: 1 keeps the pixel of img, 0
// replaces it with the reference pixel brought to img's brightness through C. Both images must be
// three-channel and equal in size, since M is scaled to ref but read by img's rows and columns.
void MBB_HDR::RemoveMotion(const cv::Mat& ref, cv::Mat& img) {
  const int mRef = static_cast<int>(BrightnessMean(ref) + 0.5f);
  const int mImg = static_cast<int>(BrightnessMean(img) + 0.5f);
  cv::Mat M(img.rows / 4, img.cols / 4, CV_32FC1);
  cv::Mat sRef, sImg, gRef, gImg;
  cv::resize(ref, sRef, M.size(), 0, 0, cv::INTER_AREA);
  cv::resize(img, sImg, M.size(), 0, 0, cv::INTER_AREA);
  cv::cvtColor(sRef, gRef, cv::COLOR_BGR2GRAY);
  cv::cvtColor(sImg, gImg, cv::COLOR_BGR2GRAY);
  const std::vector<int> C = CalcHistSpecifyMap(gRef, gImg);
  const MotionTolerances tol = BuildMotionTolerances(C);
  const int* lo5 = tol.lo5;
  const int* lo10 = tol.lo10;
  const int* hi5 = tol.hi5;
  const int* hi10 = tol.hi10;
  // Bright-reference limits, used only when img is the darker image. With mImg = 30 and C[245] and
  // C[250] above 120, T1 is 120 and T2 is 108.
  const int T1 = std::min(4 * mImg, C[250]);
  const int T2 = std::min(C[245], static_cast<int>(0.9 * T1));
  if (img.rows >= 4) {
    kerfa::ParallelRows(0, M.rows, 1, [&](int b, int e) {
      for (int y = b; y < e; ++y) {
        const uint8_t* pr = gRef.ptr<uint8_t>(y);
        const uint8_t* pl = gImg.ptr<uint8_t>(y);
        float* pm = M.ptr<float>(y);
        for (int x = 0; x < M.cols; ++x) {
          const int r = pr[x], l = pl[x];
          float m = 0;
          if (lo5[r] <= l && l <= hi5[r]) {
            m = 1;
          } else if (lo10[r] <= l && l < lo5[r]) {
            // With lo5 = 95 and lo10 = 90, a level of 92 gets about 2 / 5 = 0.4; the upper ramp
            // mirrors this.
            m = (static_cast<float>(l - lo10[r]) + 0.001f) /
                (static_cast<float>(lo5[r] - lo10[r]) + 0.001f);
          } else if (hi5[r] < l && l <= hi10[r]) {
            m = (static_cast<float>(hi10[r] - l) + 0.001f) /
                (static_cast<float>(hi10[r] - hi5[r]) + 0.001f);
          }
          m = std::min(1.f, std::max(0.f, m));
          if (mImg < mRef) {
            float u = 0;
            if (r > T1) {
              u = 1;
            } else if (r > T2) {
              u = (static_cast<float>(C[r] - C[T2]) + 0.001f) /
                  (static_cast<float>(C[T1] - C[T2]) + 0.001f);
            }
            // A bright reference pixel may be clipped, so agreement is raised toward 1 to keep the
            // darker image's own pixel: m = 0.4 with u = 0.5 becomes 0.7.
            m = m + (1 - m) * u;
          }
          pm[x] = m;
        }
      }
    });
  }
  // The median removes single-pixel specks before they are enlarged into blotches.
  cv::medianBlur(M, M, 3);
  cv::resize(M, M, ref.size(), 0, 0, cv::INTER_LINEAR);
  if (img.rows < 1) return;
  const bool refDarker = mRef < mImg;
  kerfa::ParallelRows(0, img.rows, 1, [&](int b, int e) {
    for (int y = b; y < e; ++y) {
      const uint8_t* pr = ref.ptr<uint8_t>(y);
      uint8_t* pi = img.ptr<uint8_t>(y);
      const float* pm = M.ptr<float>(y);
      for (int x = 0; x < img.cols; ++x) {
        const float w = pm[x];
        const uint8_t* rp = pr + 3 * x;
        uint8_t* ip = pi + 3 * x;
        if (refDarker) {
          for (int c = 0; c < 3; ++c) {
            ip[c] = RoundClamp(ip[c] * w + static_cast<float>(C[rp[c]]) * (1 - w));
          }
        } else {
          // The factors sum to 16384 = 2^14, so Y stays within 0..255 and is a valid index into C.
          // One gain for all three channels keeps their ratios: Y = 200 with C[Y] = 99 gives 100 /
          // 201, about 0.5. The + 1 avoids dividing by zero on black.
          const int Y = (1868 * rp[0] + 9617 * rp[1] + 4899 * rp[2] + 8192) >> 14;
          const float g = static_cast<float>(C[Y] + 1) / static_cast<float>(Y + 1);
          for (int c = 0; c < 3; ++c) ip[c] = RoundClamp(ip[c] * w + rp[c] * g * (1 - w));
        }
      }
    }
  });
}

void MBB_HDR::SetZeroWeight(std::vector<cv::Mat>& weightMaps) {
  if (saturateMasks == nullptr) return;
  const std::vector<cv::Mat> masks = *saturateMasks;
  // A mask count that differs from the map count turns masking off without an error.
  if (masks.size() != weightMaps.size() || masks.empty()) return;
  for (size_t i = 0; i < masks.size(); ++i) {
    cv::Mat& W = weightMaps[i];
    cv::Mat m;
    cv::resize(masks[i], m, W.size(), 0, 0, cv::INTER_NEAREST);
    const int rows = W.rows, cols = W.cols;
    const uint8_t* md = m.ptr<uint8_t>();
    // Distance to the nearest 0 along each row and column decides the cross test.
    cv::Mat hit(rows, cols, CV_8UC1, cv::Scalar(0));
    // Each 0 marks its own row and column up to 5 pixels away: one at row 10, column 20 marks
    // columns 15 to 25 and rows 5 to 15, but nothing diagonal.
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < cols; ++x) {
        if (md[static_cast<size_t>(y) * cols + x] != 0) continue;
        for (int k = std::max(0, x - 5); k <= std::min(cols - 1, x + 5); ++k) hit.at<uint8_t>(y, k) = 1;
        for (int k = std::max(0, y - 5); k <= std::min(rows - 1, y + 5); ++k) hit.at<uint8_t>(k, x) = 1;
      }
    }
    for (int y = 0; y < rows; ++y) {
      float* w = W.ptr<float>(y);
      const uint8_t* h = hit.ptr<uint8_t>(y);
      for (int x = 0; x < cols; ++x) {
        // A tiny weight instead of 0 keeps the sum positive where every image is masked.
        if (h[x]) w[x] = 1e-6f;
      }
    }
  }
}

}  // namespace lumo
