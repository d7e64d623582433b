/*
 * Computes per-image gain maps that pull several panorama-sized images towards one seamless
 * fusion. computeGains shrinks the sources to the working size, fuses the top quarter in a polar
 * plane and the whole panorama with wrapped margins, cross-fades the two results and divides by
 * each image. Both fusions merge the weighted gradients of the images and solve a Poisson equation
 * with a cosine transform. Weight maps of the working size must exist before gains are asked for.
 * Intermediate images live in members that are reused from frame to frame, so one instance can
 * serve only one call at a time.
 */
#include "multilens_stitcher/ColorAdjustment/GradientFusion.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "logging/llog.h"

namespace vlm {
namespace stitcher_ostra {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// Reallocates only when the shape or type differs; otherwise the old contents stay, so callers
// have to write every element.
void ensure(cv::Mat& m, int rows, int cols, int type) {
  if (m.empty() || m.rows != rows || m.cols != cols || m.type() != type)
    m = cv::Mat::zeros(rows, cols, type);
}

// Bilinear sample with the weights formed in double and applied in float.
inline void bilinear(const cv::Mat& src, int xi, int yi, double fx, double fy, int cn,
                     float* dst) {
  // Reads the 2x2 block starting at (xi, yi), so callers must keep xi + 1 and yi + 1 inside the
  // image. With fx = 0.25 and fy = 0.5 the weights are 0.375, 0.125, 0.375 and 0.125.
  const float w00 = static_cast<float>((1.0 - fx) * (1.0 - fy));
  const float w01 = static_cast<float>(fx * (1.0 - fy));
  const float w10 = static_cast<float>((1.0 - fx) * fy);
  const float w11 = static_cast<float>(fx * fy);
  const float* r0 = src.ptr<float>(yi) + xi * cn;
  const float* r1 = src.ptr<float>(yi + 1) + xi * cn;
  for (int ch = 0; ch < cn; ++ch)
    dst[ch] = w00 * r0[ch] + w01 * r0[cn + ch] + w10 * r1[ch] + w11 * r1[cn + ch];
}

}  // namespace

// A height of at least 4 leaves one row or more for the top quarter, and even sides are needed
// because cv::dct takes even sizes only.
bool CGradientFusion::validWorkingSize(int width, int height) {
  return height >= 4 && height % 2 == 0 && width == 2 * height;
}

bool CGradientFusion::checkInputs() const {
  if (!srcImages || srcImages->empty()) {
    LLOG(E) << "lumo: gradient fusion without source images";
    return false;
  }
  if (!validWorkingSize(fusionWidth, fusionHeight)) {
    LLOG(E) << "lumo: gradient fusion working size " << fusionWidth << "x" << fusionHeight
            << " refused (needs an even 2:1 size)";
    return false;
  }
  if (seamLinePos.size() < srcImages->size()) {
    LLOG(E) << "lumo: gradient fusion has " << seamLinePos.size() << " seams for "
            << srcImages->size() << " images";
    return false;
  }
  const cv::Mat& first = (*srcImages)[0];
  for (const cv::Mat& m : *srcImages) {
    if (m.empty() || m.size() != first.size() || m.type() != first.type()) {
      LLOG(E) << "lumo: gradient fusion images differ in size or type";
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------- weights and margins

bool CGradientFusion::generateWeightMaps(std::vector<cv::Mat>& maps) {
  const size_t n = srcImages ? srcImages->size() : 0;
  if (!validWorkingSize(fusionWidth, fusionHeight) || seamLinePos.size() < n) {
    LLOG(E) << "lumo: weight maps refused (working size " << fusionWidth << "x" << fusionHeight
            << ", " << seamLinePos.size() << " seams for " << n << " images)";
    return false;
  }
  const int W = fusionWidth, H = fusionHeight;
  maps.resize(n);
  // Seams outside [0, 2pi) are brought into it, so no column index goes negative.
  auto column = [&](float seam) {
    double s = std::fmod(static_cast<double>(seam), kTwoPi);
    if (s < 0) s += kTwoPi;
    // For W = 200 a seam of -1 becomes 5.283 and falls in column 168. Adding 2pi to a tiny
    // negative angle can round to 2pi itself and give W, which is why W is a possible result and
    // is tested for below.
    int c = static_cast<int>(W * (s / kTwoPi));
    return std::min(std::max(c, 0), W);
  };
  for (size_t i = 0; i < n; ++i) {
    cv::Mat m = cv::Mat::zeros(H, W, CV_32F);
    const int a = column(seamLinePos[i]);
    const int b = column(seamLinePos[(i + 1) % n]);
    // Image i owns the columns from its own seam up to the next one. If the next seam is not
    // further right the run wraps: columns 150 and 50 give 150 to W - 1 plus 0 to 49. Equal
    // columns, as with a single image, give the full circle.
    if (b > a) {
      m.colRange(a, b).setTo(1.0f);
    } else {
      if (a < W) m.colRange(a, W).setTo(1.0f);
      if (b > 0) m.colRange(0, b).setTo(1.0f);
    }
    maps[i] = m.clone();
  }
  // When the seams go once round, the hard masks add up to 1 in each column. Smoothing all of them
  // with the same windows keeps that sum, which mergeGradientFeatures relies on because it does
  // not normalise.
  for (cv::Mat& m : maps) panoSmooth(m, kPi / m.cols);
  return true;
}

void CGradientFusion::panoSmooth(cv::Mat& map, double angle) {
  const cv::Mat copy = map.clone();
  const int R = copy.rows, C = copy.cols;
  if (R == 0 || C == 0) return;
  // The window widens with 1 / sin(latitude angle) because columns crowd together towards the
  // poles. For a 200x100 map and an angle of pi / 200, scale is 0.5: the radius is 1 in the middle
  // rows, 16 in row 1 and, by the limit of C / 2, 100 in the pole rows. Samples wrap round
  // horizontally.
  const double scale = C * angle / kTwoPi;
  for (int r = 0; r < R; ++r) {
    const double s = R > 1 ? std::sin(r * kPi / (R - 1)) : 0.0;
    int radius = static_cast<int>(scale / (s + 1e-6) + 0.5);
    radius = std::min(radius, C / 2);
    const float* src = copy.ptr<float>(r);
    float* dst = map.ptr<float>(r);
    const float div = static_cast<float>(2 * radius + 1);
    for (int c = 0; c < C; ++c) {
      float sum = 0.0f;
      for (int k = -radius; k <= radius; ++k) sum += src[((c + k) % C + C) % C];
      dst[c] = sum / div;
    }
  }
}

// Puts the last e columns in front of the image and the first e behind it. The cosine solve treats
// the image borders as ends, not as joined, so without these margins the two sides could come out
// differently. 200 columns with an extendRatio of 0.1 become 240.
void CGradientFusion::extendImage(const cv::Mat& src, cv::Mat& dst) const {
  const int e = static_cast<int>(src.cols * extendRatio);
  ensure(dst, src.rows, src.cols + 2 * e, src.type());
  src.copyTo(dst.colRange(e, e + src.cols));
  if (e > 0) {
    src.colRange(0, e).copyTo(dst.colRange(dst.cols - e, dst.cols));
    src.colRange(src.cols - e, src.cols).copyTo(dst.colRange(0, e));
  }
}

// ---------------------------------------------------------------- top-cap polar plane

void CGradientFusion::computePanoToPlaneMaps(int panoWidth, int topRows, cv::Mat& mapX,
                                             cv::Mat& mapY) {
  const int S = 2 * topRows;
  if (S <= 0) {
    mapX.release();
    mapY.release();
    return;
  }
  if (mapX.rows != S || mapX.cols != S || mapX.type() != CV_32F || mapY.rows != S ||
      mapY.cols != S || mapY.type() != CV_32F) {
    mapX = cv::Mat::zeros(S, S, CV_32F);
    mapY = cv::Mat::zeros(S, S, CV_32F);
  }
  // The pole lies at the centre of the plane, the radius is the panorama row and the angle,
  // clockwise from straight up, is the column. Half-pixel offsets keep rho at 0.7 or more. For
  // panoWidth 200 and topRows 25, plane pixel (row 24, column 25) has rho 0.707 and theta pi / 4,
  // so it reads column 24.5 and row 0.207.
  const double k = panoWidth / kTwoPi;
  const float c = static_cast<float>(topRows);
  for (int p = 0; p < S; ++p) {
    float* mx = mapX.ptr<float>(p);
    float* my = mapY.ptr<float>(p);
    for (int q = 0; q < S; ++q) {
      const double dy = static_cast<double>((p + 0.5f) - c);
      const double dx = static_cast<double>((q + 0.5f) - c);
      const double rho = std::sqrt(dx * dx + dy * dy);
      const double cosine = rho >= 0.01 ? -dy / rho : 0.5;
      double theta = std::acos(std::max(-1.0, std::min(1.0, cosine)));
      // acos covers only half a turn, so the left half of the plane takes the mirrored angle.
      if (q < topRows) theta = kTwoPi - theta;
      mx[q] = static_cast<float>(theta * k - 0.5);
      my[q] = static_cast<float>(rho - 0.5);
    }
  }
}

// Inverse of computePanoToPlaneMaps with the same centre and angle convention; the two have to
// change together, or the round trip would rotate or shift the image.
void CGradientFusion::computePlaneToPanoMaps(int planeWidth, int planeHeight, int panoWidth,
                                             cv::Mat& mapX, cv::Mat& mapY) {
  const int rows = planeWidth / 2;
  if (rows <= 0 || panoWidth <= 0) {
    mapX.release();
    mapY.release();
    return;
  }
  if (mapX.rows != rows || mapX.cols != panoWidth || mapX.type() != CV_32F ||
      mapY.rows != rows || mapY.cols != panoWidth || mapY.type() != CV_32F) {
    mapX = cv::Mat::zeros(rows, panoWidth, CV_32F);
    mapY = cv::Mat::zeros(rows, panoWidth, CV_32F);
  }
  if (planeWidth <= 1) return;
  const double cx = planeWidth / 2;
  const double cy = planeHeight / 2;
  for (int r = 0; r < rows; ++r) {
    float* mx = mapX.ptr<float>(r);
    float* my = mapY.ptr<float>(r);
    const float rho = r + 0.5f;
    for (int c = 0; c < panoWidth; ++c) {
      const float t = c + 0.5f;
      const double theta = t * kTwoPi / panoWidth;
      mx[c] = static_cast<float>(std::sin(theta) * rho + cx - 0.5);
      my[c] = static_cast<float>(cy - std::cos(theta) * rho - 0.5);
    }
  }
}

void CGradientFusion::panoToPlane(const cv::Mat& pano, cv::Mat& plane, int panoWidth,
                                  int topRows, const cv::Mat& mapX, const cv::Mat& mapY) {
  const int S = 2 * topRows;
  CV_Assert(pano.depth() == CV_32F);
  if (S <= 0) return;
  ensure(plane, S, S, pano.type());
  CV_Assert(mapX.rows == S && mapX.cols == S && mapY.size() == mapX.size());
  CV_Assert(pano.rows >= topRows && pano.cols >= panoWidth);
  const int cn = pano.channels();
  for (int p = 0; p < S; ++p) {
    const float* mx = mapX.ptr<float>(p);
    const float* my = mapY.ptr<float>(p);
    float* out = plane.ptr<float>(p);
    for (int q = 0; q < S; ++q) {
      const float x = mx[q], y = my[q];
      int xi = static_cast<int>(x), yi = static_cast<int>(y);
      float* o = out + q * cn;
      if (yi >= 0 && yi < topRows - 1 && xi >= 0 && xi < panoWidth - 1) {
        bilinear(pano, xi, yi, static_cast<double>(x) - xi, static_cast<double>(y) - yi, cn, o);
      } else {
        // Where no full 2x2 block fits, the nearest valid sample is taken. The plane's corners lie
        // further out than topRows, so they repeat the last row of the band.
        yi = std::min(std::max(yi, 0), topRows - 1);
        xi = std::min(std::max(xi, 0), panoWidth - 1);
        const float* s = pano.ptr<float>(yi) + xi * cn;
        for (int ch = 0; ch < cn; ++ch) o[ch] = s[ch];
      }
    }
  }
}

void CGradientFusion::planeToPano(const cv::Mat& plane, cv::Mat& band, const cv::Mat& mapX,
                                  const cv::Mat& mapY) {
  CV_Assert(plane.depth() == CV_32F && !plane.empty() && mapX.size() == mapY.size());
  ensure(band, mapX.rows, mapX.cols, plane.type());
  const int cn = plane.channels();
  for (int r = 0; r < mapX.rows; ++r) {
    const float* mx = mapX.ptr<float>(r);
    const float* my = mapY.ptr<float>(r);
    float* out = band.ptr<float>(r);
    for (int c = 0; c < mapX.cols; ++c) {
      const float x = mx[c], y = my[c];
      int xi = static_cast<int>(x), yi = static_cast<int>(y);
      float* o = out + c * cn;
      if (yi >= 1 && yi < plane.rows - 1 && xi >= 1 && xi < plane.cols - 1) {
        bilinear(plane, xi, yi, static_cast<double>(x) - xi, static_cast<double>(y) - yi, cn,
                 o);
      } else {
        yi = std::min(std::max(yi, 0), plane.rows - 1);
        xi = std::min(std::max(xi, 0), plane.cols - 1);
        const float* s = plane.ptr<float>(yi) + xi * cn;
        for (int ch = 0; ch < cn; ++ch) o[ch] = s[ch];
      }
    }
  }
}

// Sends the top quarter of each image to the polar plane and back, in place. On the plane the pole
// is an ordinary interior point, so the blur acts evenly in all directions there. Without the
// blur, the two resamplings alone still soften the rows. The maps are kept in the instance between
// calls.
static void topRoundTrip(CGradientFusion& f, std::vector<cv::Mat>& images, bool blur) {
  if (images.empty()) return;
  const int R = images[0].rows, C = images[0].cols;
  const int topRows = R / 4;
  const int S = 2 * topRows;
  if (topRows <= 0) return;
  if (f.blurPanoToPlaneMapX.empty() || f.blurPanoToPlaneMapX.rows != S ||
      f.blurPanoToPlaneMapX.cols != S)
    CGradientFusion::computePanoToPlaneMaps(C, topRows, f.blurPanoToPlaneMapX,
                                            f.blurPanoToPlaneMapY);
  if (f.blurPlaneToPanoMapX.empty() || f.blurPlaneToPanoMapX.rows != topRows ||
      f.blurPlaneToPanoMapX.cols != C)
    CGradientFusion::computePlaneToPanoMaps(S, S, C, f.blurPlaneToPanoMapX,
                                            f.blurPlaneToPanoMapY);
  cv::Mat plane;
  for (cv::Mat& image : images) {
    CGradientFusion::panoToPlane(image, plane, image.cols, topRows, f.blurPanoToPlaneMapX,
                                 f.blurPanoToPlaneMapY);
    if (blur) cv::GaussianBlur(plane, plane, cv::Size(5, 5), 0.25, 0, cv::BORDER_REFLECT_101);
    CGradientFusion::planeToPano(plane, f.bandBuffer, f.blurPlaneToPanoMapX,
                                 f.blurPlaneToPanoMapY);
    f.bandBuffer.copyTo(image(cv::Rect(0, 0, f.bandBuffer.cols, f.bandBuffer.rows)));
  }
}

void CGradientFusion::topGaussianBlur(std::vector<cv::Mat>& images) {
  topRoundTrip(*this, images, true);
}

void CGradientFusion::topPanoSamplingBlur(std::vector<cv::Mat>& images) {
  topRoundTrip(*this, images, false);
}

// ---------------------------------------------------------------- Poisson solve

void CGradientFusion::imGradFeature(const cv::Mat& I, std::vector<cv::Mat>& F) {
  // F holds the image, its forward differences in x and y, and the same differences moved one
  // pixel on as backward differences. The zeroed last column and row make the circular shift bring
  // zeros to the opposite border. A row of 1, 4, 6 gives 3, 2, 0 in F[1] and 0, 3, 2 in F[3].
  F.resize(5);
  F[0] = I.clone();
  const int R = I.rows, C = I.cols;
  if (F[1].size() != I.size() || F[1].type() != I.type()) F[1] = cv::Mat::zeros(I.size(), I.type());
  if (F[2].size() != I.size() || F[2].type() != I.type()) F[2] = cv::Mat::zeros(I.size(), I.type());
  F[1].col(C - 1).setTo(0);
  F[2].row(R - 1).setTo(0);
  if (C > 1) {
    cv::Mat dx = F[1].colRange(0, C - 1);
    cv::subtract(I.colRange(1, C), I.colRange(0, C - 1), dx);
  }
  if (R > 1) {
    cv::Mat dy = F[2].rowRange(0, R - 1);
    cv::subtract(I.rowRange(1, R), I.rowRange(0, R - 1), dy);
  }
  circshift(F[1], 0, 1, F[3]);
  circshift(F[2], 1, 0, F[4]);
}

void CGradientFusion::circshift(const cv::Mat& src, const int& rowShift, const int& colShift,
                                cv::Mat& dst) {
  const int R = src.rows, C = src.cols;
  if (dst.data == src.data)
    dst = cv::Mat(R, C, src.type());  // a shifted copy cannot be written over its source
  else
    dst.create(R, C, src.type());
  if (R == 0 || C == 0) return;
  // Negative shifts are folded into range, so -1 on 5 rows becomes 4. Positive shifts move down
  // and right; the four quadrants are then copied crosswise, and empty ones are skipped.
  const int sr = ((rowShift % R) + R) % R;
  const int sc = ((colShift % C) + C) % C;
  auto copy = [&](cv::Rect from, cv::Rect to) {
    if (from.width > 0 && from.height > 0) src(from).copyTo(dst(to));
  };
  copy(cv::Rect(C - sc, R - sr, sc, sr), cv::Rect(0, 0, sc, sr));
  copy(cv::Rect(0, R - sr, C - sc, sr), cv::Rect(sc, 0, C - sc, sr));
  copy(cv::Rect(C - sc, 0, sc, R - sr), cv::Rect(0, sr, sc, R - sr));
  copy(cv::Rect(0, 0, C - sc, R - sr), cv::Rect(sc, sr, C - sc, R - sr));
}

void CGradientFusion::mergeGradientFeatures(std::vector<std::vector<cv::Mat>> features,
                                            std::vector<cv::Mat> weights,
                                            std::vector<cv::Mat>& merged) {
  if (features.empty() || features[0].empty()) return;
  cv::Mat acc = features[0][0].clone();
  const size_t lenses = std::min(weights.size(), features.size());
  if (merged.size() < features[0].size()) merged.resize(features[0].size());
  for (size_t k = 0; k < features[0].size(); ++k) {
    acc.setTo(0);
    // A plain weighted sum: gradients 4 and 0 with weights 0.75 and 0.25 give 3. Weights must
    // match the features in size and type.
    for (size_t n = 0; n < lenses; ++n) acc += features[n][k].mul(weights[n]);
    merged[k] = acc.clone();
  }
}

cv::Mat CGradientFusion::laplacian(const std::vector<cv::Mat>& M,
                                   const LaplacianScratch& s) const {
  // Shifting the backward differences back lines them up with the forward ones. Their mean is each
  // gradient weighted by the average of the weights at its two pixels, which keeps a step in the
  // weights from favouring one side.
  circshift(M[3], 0, -1, *s.backX);
  circshift(M[4], -1, 0, *s.backY);
  *s.gradX = (M[1] + *s.backX) * 0.5;
  *s.gradY = (M[2] + *s.backY) * 0.5;
  circshift(*s.gradX, 0, 1, *s.gradXShifted);
  circshift(*s.gradY, 1, 0, *s.gradYShifted);
  // This is the negative divergence plus epsilon times the merged image, matching the signs of the
  // kernel in getFourierMat. The epsilon term fixes the overall level, which gradients alone leave
  // open.
  cv::Mat L = *s.gradXShifted + *s.gradYShifted - *s.gradX - *s.gradY + M[0] * epsilon;
  return L;
}

cv::Mat CGradientFusion::getLaplacian_top(const std::vector<cv::Mat>& merged) {
  return laplacian(merged, {&topBackX, &topBackY, &topGradX, &topGradY, &topGradXShifted,
                            &topGradYShifted});
}

cv::Mat CGradientFusion::getLaplacian_pano(const std::vector<cv::Mat>& merged) {
  return laplacian(merged, {&panoBackX, &panoBackY, &panoGradX, &panoGradY, &panoGradXShifted,
                            &panoGradYShifted});
}

void CGradientFusion::fft2(const cv::Mat& in, cv::Mat& out) {
  // One channel gives the complex spectrum, as getFourierMat needs; otherwise the result is the
  // magnitude of the first two channels of the transform.
  if (in.channels() == 1) {
    cv::Mat re;
    in.convertTo(re, CV_64F);
    cv::Mat planes[] = {re, cv::Mat::zeros(in.size(), CV_64F)};
    cv::Mat complex;
    cv::merge(planes, 2, complex);
    cv::dft(complex, out, 0);
  } else {
    cv::Mat spectrum;
    cv::dft(in, spectrum, 0);
    std::vector<cv::Mat> parts;
    cv::split(spectrum, parts);
    cv::magnitude(parts[0], parts[1], out);
  }
}

// Builds the divisors for the cosine coefficients from the spectrum of the 5-point kernel at twice
// the size. Entry (i, j) equals 4 + epsilon - 2cos(pi i / h) - 2cos(pi j / w), so (0, 0) is
// epsilon and, for w = 200, (0, 1) is epsilon + 0.00025.
void CGradientFusion::getFourierMat(cv::Size size, cv::Mat& D) const {
  const int w = size.width, h = size.height;
  cv::Mat K = cv::Mat::zeros(2 * h, 2 * w, CV_64F);
  K.at<double>(h, w) = 4 + epsilon;
  K.at<double>(h, w - 1) = K.at<double>(h, w + 1) = -1;
  K.at<double>(h - 1, w) = K.at<double>(h + 1, w) = -1;
  cv::Mat F;
  fft2(K, F);
  D = cv::Mat::zeros(h, w, CV_64F);
  for (int i = 0; i < h; ++i) {
    for (int j = 0; j < w; ++j) {
      // The kernel sits at the centre (h, w) instead of the origin, which flips the sign of every
      // other entry; this flips them back.
      double v = F.at<cv::Vec2d>(i, j)[0] * (((i + j) % 2) ? -1.0 : 1.0);
      // Keeps the later division finite for very small entries.
      if (std::abs(v) < minDenominator) v = v > 0 ? minDenominator : -minDenominator;
      D.at<double>(i, j) = v;
    }
  }
}

void CGradientFusion::solve(const std::vector<cv::Mat>& grays,
                            const std::vector<cv::Mat>& weights,
                            std::vector<std::vector<cv::Mat>>& features,
                            std::vector<cv::Mat>& mergedFeatures, cv::Mat& fourier,
                            cv::Mat& dctBuffer, bool top, cv::Mat& fused) {
  features.resize(grays.size());
  for (size_t i = 0; i < grays.size(); ++i) imGradFeature(grays[i], features[i]);
  mergedFeatures.resize(features[0].size());
  mergeGradientFeatures(features, weights, mergedFeatures);
  cv::Mat L = top ? getLaplacian_top(mergedFeatures) : getLaplacian_pano(mergedFeatures);
  // The divisors depend on the size, epsilon and minDenominator, not on the images, so they are
  // kept while the size stays the same.
  if (fourier.empty() || fourier.size() != grays[0].size())
    getFourierMat(cv::Size(grays[0].cols, grays[0].rows), fourier);
  // In the cosine domain the equation falls apart into one division per coefficient. The transform
  // assumes zero gradient across the borders, which is what imGradFeature sets up.
  cv::dct(L, dctBuffer, 0);
  for (int r = 0; r < dctBuffer.rows; ++r) {
    float* d = dctBuffer.ptr<float>(r);
    const double* f = fourier.ptr<double>(r);
    for (int c = 0; c < dctBuffer.cols; ++c)
      d[c] = static_cast<float>(static_cast<double>(d[c]) / f[c]);
  }
  cv::idct(dctBuffer, fused, 0);
}

// The top plane and the panorama have different sizes. Separate buffers and divisors for each keep
// them from being rebuilt at every switch.
void CGradientFusion::grayImageFufionTop(const std::vector<cv::Mat>& grays,
                                         const std::vector<cv::Mat>& weights, cv::Mat& fused) {
  solve(grays, weights, topGradFeatures, topMergedFeatures, topFourierMat, topDctBuffer, true,
        fused);
}

void CGradientFusion::grayImageFufionPano(const std::vector<cv::Mat>& grays,
                                          const std::vector<cv::Mat>& weights, cv::Mat& fused) {
  solve(grays, weights, panoGradFeatures, panoMergedFeatures, panoFourierMat, panoDctBuffer,
        false, fused);
}

// ---------------------------------------------------------------- the fusion

void CGradientFusion::imageDownSample() {
  const std::vector<cv::Mat>& src = *srcImages;
  downImages.resize(src.size());
  const cv::Size work(fusionWidth, fusionHeight);
  // Large sources are first thinned to four times the working size, so the area filter averages
  // 4x4 samples. For 4000x2000 down to 200x100 that is 16 samples per pixel instead of 400. A
  // width of 800 is not above the limit and is filtered directly.
  const bool twoSteps = fusionWidth < src[0].cols / 4;
  for (size_t i = 0; i < src.size(); ++i) {
    if (twoSteps) {
      cv::resize(src[i], downSampleBuffer, cv::Size(4 * fusionWidth, 4 * fusionHeight), 0, 0,
                 cv::INTER_NEAREST);
      cv::resize(downSampleBuffer, downImages[i], work, 0, 0, cv::INTER_AREA);
    } else {
      cv::resize(src[i], downImages[i], work, 0, 0, cv::INTER_AREA);
    }
  }
}

// Each colour channel is solved on its own with the same extended weights, so those must already
// have the margins of extendImage.
void CGradientFusion::panoFusion(cv::Mat& out) {
  if (extendedImages.size() != floatImages.size()) extendedImages.resize(floatImages.size());
  for (size_t i = 0; i < floatImages.size(); ++i) extendImage(floatImages[i], extendedImages[i]);
  const int cn = extendedImages[0].channels();
  panoChannels.resize(extendedImages.size());
  panoFusedChannels.resize(cn);
  for (int ch = 0; ch < cn; ++ch) {
    for (size_t i = 0; i < extendedImages.size(); ++i) {
      ensure(panoChannels[i], extendedImages[i].rows, extendedImages[i].cols, CV_32F);
      cv::extractChannel(extendedImages[i], panoChannels[i], ch);
    }
    grayImageFufionPano(panoChannels, extendedWeightMaps, panoFusedChannels[ch]);
  }
  cv::merge(panoFusedChannels, extendedFusedImage);
  fuseLeftAndRightSide(extendedFusedImage, out);
}

void CGradientFusion::fuseLeftAndRightSide(const cv::Mat& ext, cv::Mat& out) {
  const int R = ext.rows;
  const int width = 2 * R;
  // Relies on the 2:1 shape to tell the picture from its margins: a 240x100 input has a width of
  // 200 and m = 20.
  const int m = (ext.cols - width) / 2;
  CV_Assert(m >= 0);
  leftStrip = ext.colRange(0, m).clone();
  rightStrip = ext.colRange(ext.cols - m, ext.cols).clone();
  out = ext.colRange(m, m + width).clone();
  if (!(R > 0 && ext.cols - width > 1)) return;
  const int cn = ext.channels();
  for (int r = 0; r < R; ++r) {
    float* o = out.ptr<float>(r);
    const float* rs = rightStrip.ptr<float>(r);
    const float* ls = leftStrip.ptr<float>(r);
    for (int c = 0; c < m; ++c) {
      // The right margin is a second solution for the first m columns, and the left margin one for
      // the last m. The picture's share is 0.5 at the seam and grows inwards: with m = 20 it is
      // 0.75 at column 10. Both sides thus meet in nearly the same mix.
      const float w = static_cast<float>(c) / static_cast<float>(2 * m) + 0.5f;
      for (int ch = 0; ch < cn; ++ch)
        o[c * cn + ch] = o[c * cn + ch] * w + rs[c * cn + ch] * (1 - w);
    }
    for (int c = width - m; c < width; ++c) {
      const int k = c - (width - m);
      const float w = 1.0f - static_cast<float>(k) / static_cast<float>(2 * m);
      for (int ch = 0; ch < cn; ++ch)
        o[c * cn + ch] = o[c * cn + ch] * w + ls[k * cn + ch] * (1 - w);
    }
  }
}

// Fuses the top quarter with the pole in the middle of a square plane, so the solve sees
// neighbours across the pole that lie far apart in the panorama. Images and weights go through the
// same maps to stay aligned. out first serves as scratch space and ends as a band of R / 4 rows.
void CGradientFusion::topFusion(cv::Mat& out) {
  const int R = floatImages[0].rows, C = floatImages[0].cols;
  const int topRows = R / 4;
  computePanoToPlaneMaps(C, topRows, topPanoToPlaneMapX, topPanoToPlaneMapY);
  const size_t n = floatImages.size();
  if (topPlanes.size() != n) {
    topPlanes.resize(n);
    topWeightPlanes.resize(n);
  }
  for (size_t i = 0; i < n; ++i) {
    out = floatImages[i].rowRange(0, topRows).clone();
    topWeightBand = weightMaps[i].rowRange(0, topRows).clone();
    panoToPlane(out, topPlanes[i], C, topRows, topPanoToPlaneMapX, topPanoToPlaneMapY);
    panoToPlane(topWeightBand, topWeightPlanes[i], C, topRows, topPanoToPlaneMapX,
                topPanoToPlaneMapY);
  }
  const int cn = floatImages[0].channels();
  topFusedChannels.resize(cn);
  topChannelPlanes.resize(topPlanes.size());
  for (int ch = 0; ch < cn; ++ch) {
    for (size_t i = 0; i < topPlanes.size(); ++i)
      cv::extractChannel(topPlanes[i], topChannelPlanes[i], ch);
    grayImageFufionTop(topChannelPlanes, topWeightPlanes, topFusedChannels[ch]);
  }
  cv::merge(topFusedChannels, topFusedPlane);
  computePlaneToPanoMaps(topFusedPlane.cols, topFusedPlane.rows, C, topPlaneToPanoMapX,
                         topPlaneToPanoMapY);
  planeToPano(topFusedPlane, out, topPlaneToPanoMapX, topPlaneToPanoMapY);
}

void CGradientFusion::computeRGBGainMap(const cv::Mat& target, const cv::Mat& image,
                                        cv::Mat& gain) {
  if (gain.size() != target.size() || gain.type() != CV_MAKETYPE(CV_32F, target.channels()))
    gain = cv::Mat::zeros(target.size(), CV_MAKETYPE(CV_32F, target.channels()));
  const int n = target.cols * target.channels();
  for (int r = 0; r < target.rows; ++r) {
    const float* t = target.ptr<float>(r);
    const float* u = image.ptr<float>(r);
    float* g = gain.ptr<float>(r);
    // The 0.1 avoids a division by zero and lowers the gain slightly: 150 over 120 gives 1.249
    // instead of 1.25.
    for (int j = 0; j < n; ++j)
      g[j] = static_cast<float>(static_cast<double>(t[j]) / (static_cast<double>(u[j]) + 0.1));
  }
}

bool CGradientFusion::computeGains() {
  if (!checkInputs()) return false;
  // checkInputs has already ensured at least one image, so weightMaps[0] exists when its size is
  // read.
  if (weightMaps.size() < srcImages->size() || extendedWeightMaps.size() < srcImages->size() ||
      weightMaps[0].size() != cv::Size(fusionWidth, fusionHeight)) {
    LLOG(E) << "lumo: gradient fusion without weight maps of the working size";
    return false;
  }
  imageDownSample();
  if (floatImages.size() != downImages.size()) floatImages.resize(downImages.size());
  // Values become (v + whiteLevel) / 2, so 0 to 255 turns into 127.5 to 255. The raised floor
  // keeps dark pixels from producing extreme gains. The half cancels in the ratio, so the gains
  // apply to v + whiteLevel, not to v.
  const float offset = whiteLevel * 0.5f;
  for (size_t i = 0; i < downImages.size(); ++i) {
    downImages[i].convertTo(floatImages[i], CV_MAKETYPE(CV_32F, downImages[i].channels()), 1,
                            0);
    cv::Mat& f = floatImages[i];
    for (int r = 0; r < f.rows; ++r) {
      float* p = f.ptr<float>(r);
      for (int j = 0; j < f.cols * f.channels(); ++j) p[j] = p[j] * 0.5f + offset;
    }
  }
  // The order matters: topFusion reads the blurred top rows, while panoFusion and the gain
  // division read them after a second trip through the plane.
  topGaussianBlur(floatImages);
  cv::Mat T;
  topFusion(T);
  topPanoSamplingBlur(floatImages);
  panoFusion(fusedPano);
  const int cn = fusedPano.channels();
  for (int r = 0; r < T.rows; ++r) {
    // Row 0 comes wholly from the polar result and the panorama takes over downwards; with 25 rows
    // the last one has a = 0.96, so no edge shows below the band.
    const float a = static_cast<float>(r) / static_cast<float>(T.rows);
    float* f = fusedPano.ptr<float>(r);
    const float* t = T.ptr<float>(r);
    for (int j = 0; j < T.cols * cn; ++j) f[j] = f[j] * a + t[j] * (1 - a);
  }
  gainMaps.resize(floatImages.size());
  for (size_t i = 0; i < floatImages.size(); ++i)
    computeRGBGainMap(fusedPano, floatImages[i], gainMaps[i]);
  return true;
}

bool CGradientFusion::getRGBGainMapList(std::vector<cv::Mat>& out) {
  // On failure out keeps its old contents. The maps are copied because gainMaps is overwritten by
  // the next frame.
  if (!computeGains()) return false;
  out.resize(gainMaps.size());
  for (size_t i = 0; i < gainMaps.size(); ++i) {
    const cv::Size size = (*srcImages)[i].size();
    if (gainMaps[i].size() == size)
      gainMaps[i].copyTo(out[i]);
    else
      cv::resize(gainMaps[i], out[i], size, 0, 0, cv::INTER_LINEAR);
  }
  return true;
}

bool CGradientFusion::getRGBGainMapList(std::vector<cv::UMat>& out) {
  if (!computeGains()) return false;
  out.resize(gainMaps.size());
  cv::Mat resized;
  for (size_t i = 0; i < gainMaps.size(); ++i) {
    const cv::Size size = (*srcImages)[i].size();
    if (gainMaps[i].size() == size) {
      gainMaps[i].copyTo(out[i]);
    } else {
      // Resizes in ordinary memory first and then copies the finished map into the UMat.
      cv::resize(gainMaps[i], resized, size, 0, 0, cv::INTER_LINEAR);
      resized.copyTo(out[i]);
    }
  }
  return true;
}

}  // namespace stitcher_ostra
}  // namespace vlm
