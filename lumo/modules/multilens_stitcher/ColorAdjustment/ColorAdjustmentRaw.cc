/*
 * Evens out brightness between lens images in two stages: a constant gain per lens and channel,
 * then a correction of each pixel towards the weighted blend. setAlphaAndMaps must run first,
 * because it stores the maps and builds the weights that getColorAlpha reads, for the same number
 * of lenses. getColorAlpha then chains the brightness ratios of neighbouring lenses round the full
 * circle and writes the gains as blocks in lens order. Refused frames are logged and leave the
 * output untouched.
 */
#include "multilens_stitcher/ColorAdjustment/ColorAdjustmentRaw.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

#include "logging/llog.h"

// Records carry the place of this source: "ColorAdjustmentRaw", the operation and its line.
#define CAR_LOG(function, line) \
  ::vlm::LLogMessage("ColorAdjustmentRaw", function, line, ::vlm::LOG_LEVEL_E).stream()

namespace vlm {
namespace stitcher_ostra {

namespace {
constexpr int kRoiErrorLine = 87;  // the place log readers know "lumo: ROI error" by
}  // namespace

// Swaps the left and right halves, so for an even width a second call undoes the first. src and
// dst must not share pixels, or the first copy would destroy the half that the second still reads.
void panMap(const cv::Mat& src, cv::Mat& dst) {
  if (dst.size() != src.size() || dst.type() != src.type()) dst.create(src.size(), src.type());
  const int w = src.cols / 2;
  if (w == 0) return;
  src.colRange(0, w).copyTo(dst.colRange(w, 2 * w));
  src.colRange(w, 2 * w).copyTo(dst.colRange(0, w));
}

void ColorAdjustmentRaw::setAlphaAndMaps(const std::vector<cv::Mat>& maps,
                                         const std::vector<cv::Mat>& alphas) {
  // The state is emptied before the checks, so after a refused call getColorAlpha finds no maps
  // and refuses too.
  eye2SphereMap.clear();
  eye2SphereAlpha.clear();
  alphaMask.clear();
  if (alphas.empty()) return;
  if (maps.size() != alphas.size()) {
    CAR_LOG("setAlphaAndMaps", __LINE__)
        << "lumo: setAlphaAndMaps: " << maps.size() << " maps for " << alphas.size() << " alphas";
    return;
  }
  const int n = static_cast<int>(alphas.size());
  const int height = alphas[0].rows, width = alphas[0].cols;
  for (int i = 0; i < n; ++i) {
    if (alphas[i].size() != alphas[0].size() || alphas[i].type() != CV_32FC1 ||
        maps[i].size() != alphas[0].size() || maps[i].type() != CV_32FC2) {
      CAR_LOG("setAlphaAndMaps", __LINE__)
          << "lumo: setAlphaAndMaps: lens " << i << " differs in size or type";
      return;
    }
  }
  cv::Mat stacked = cv::Mat::zeros(n * height, width, CV_32FC1);
  cv::Mat ramp = cv::Mat::zeros(height, width, CV_32FC1);
  // The ramp lifts the weights at both poles, fading over about 1% of the height. A height of 250
  // gives b = 2.5 and rows of 1, 0.6 and 0.2 at each end; a height of 50 still gets one row of 1.
  const double b = 0.01 * height;
  if (b > 0) {
    const float f = static_cast<float>(height) * 0.01f;
    for (int k = 0;; ++k) {
      const float v = 1.0f - static_cast<float>(k) / f;
      ramp.row(k).setTo(v);
      ramp.row(height - 1 - k).setTo(v);
      if (!(b > k + 1)) break;
    }
  }
  for (int i = 0; i < n; ++i) {
    const cv::Rect block(0, i * height, width, height);
    eye2SphereMap.push_back(maps[i]);
    eye2SphereAlpha.push_back(alphas[i].clone());
    cv::Mat maskBlock = stacked(block);
    getMaskFromMap(maps[i], maskBlock, 8);
    cv::Mat blurred;
    // Blurring the complement and keeping 1 only where the result is not above 0 shrinks a 0/1
    // mask by the kernel radius of 5 pixels.
    cv::GaussianBlur(1.0 - maskBlock, blurred, cv::Size(11, 11), 2.0, 2.0,
                     cv::BORDER_REFLECT_101);
    cv::threshold(blurred, maskBlock, 0, 1, cv::THRESH_BINARY_INV);
    alphaMask.push_back(maskBlock);
    cv::Mat& weight = eye2SphereAlpha[i];
    weight += ramp;
    // This lens is turned by half the width for the blur, so its left and right border columns are
    // smoothed as neighbours instead of being mirrored.
    if (i == n / 2) {
      cv::Mat temp, back;
      panMap(weight, temp);
      cv::GaussianBlur(temp, temp, cv::Size(15, 15), 5.0, 5.0, cv::BORDER_REFLECT_101);
      panMap(temp, weight);
    } else {
      cv::GaussianBlur(weight, weight, cv::Size(15, 15), 5.0, 5.0, cv::BORDER_REFLECT_101);
    }
    cv::min(weight, maskBlock, weight);
  }
}

void ColorAdjustmentRaw::getColorAlpha(const std::vector<cv::Mat>& images, cv::Mat& colorAlpha,
                                       int) {
  const int n = static_cast<int>(images.size());
  if (n == 0 || eye2SphereMap.size() != images.size() || eye2SphereAlpha.size() != images.size()) {
    CAR_LOG("getColorAlpha", __LINE__) << "lumo: getColorAlpha: " << n << " frames for "
                                       << eye2SphereMap.size() << " maps and "
                                       << eye2SphereAlpha.size() << " weights";
    return;
  }
  for (const cv::Mat& image : images) {
    if (image.type() != CV_16UC3) {
      CAR_LOG("getColorAlpha", __LINE__)
          << "lumo: getColorAlpha: raw frames must be 16-bit with 3 channels";
      return;
    }
  }
  const int height = eye2SphereMap[0].rows, width = eye2SphereMap[0].cols;
  std::vector<cv::Mat> projected;
  getImages(images, projected);
  for (cv::Mat& p : projected)
    cv::GaussianBlur(p, p, cv::Size(11, 11), 2.0, 2.0, cv::BORDER_REFLECT_101);

  // Lenses e and e + 1 are compared on a strip 1/n of the width wide, without the top and bottom
  // tenth. For a width of 300 and 3 lenses the strips start at 150, 250 and 50; the second covers
  // columns 250 to 299 and 0 to 49.
  const float sw = static_cast<float>(width) / static_cast<float>(n);
  const int stripW = static_cast<int>(sw);
  const int y0 = static_cast<int>(static_cast<float>(0.1 * height));
  const int stripH = static_cast<int>(0.8 * height);
  const float half = static_cast<float>(width / 2);
  const double area = static_cast<double>(stripW) * stripH;

  // A strip is summed over one rectangle, or two where it crosses the 0/360 degree seam.
  auto stripSum = [&](const cv::Mat& image, int x) {
    if (x + stripW <= width) return cv::sum(image(cv::Rect(x, y0, stripW, stripH)));
    return cv::sum(image(cv::Rect(x, y0, width - x, stripH))) +
           cv::sum(image(cv::Rect(0, y0, x + stripW - width, stripH)));
  };

  std::vector<double> ratio[3];
  std::vector<double> cum[3];
  for (int c = 0; c < 3; ++c) cum[c].push_back(1.0);
  for (int e = 0; e < n; ++e) {
    int x = static_cast<int>(std::ceil(static_cast<float>(e) * sw + half));
    if (x >= width) x -= width;
    if (x + stripW > width) CAR_LOG("getColorAlpha", kRoiErrorLine) << "lumo: ROI error";
    const cv::Scalar a = stripSum(projected[e], x);
    const cv::Scalar b = stripSum(projected[(e + 1) % n], x);
    for (int c = 0; c < 3; ++c) {
      const double r = (a[c] / area) / (b[c] / area);
      ratio[c].push_back(r);
      cum[c].push_back(cum[c].back() * r);
    }
  }
  // Channel 1 alone picks the reference, the lens that comes out dimmest along the chain, so that
  // all three channels start from the same lens.
  int ref = 0;
  for (int k = 1; k <= n; ++k)
    if (cum[1][k] > cum[1][ref]) ref = k;
  std::vector<double> finalGain[3];
  for (int c = 0; c < 3; ++c) {
    finalGain[c].assign(n, 1.0);
    // w spreads the mismatch of the closed circle over the n steps, so the walk returns to the
    // reference with gain 1. For two lenses with ratios 2 and 0.6, w is 1 / sqrt(1.2) = 0.913 and
    // ref is 1: lens 0 gets 0.6 * 0.913 = 0.548, then lens 1 gets 0.548 * 2 * 0.913 = 1.
    const double w = std::pow(cum[c].back(), -1.0 / n);
    double g = 1.0;
    int k = ref;
    for (int step = 0; step < n; ++step) {
      const int s = k % n;
      ++k;
      const int d = k % n;
      g = g * (ratio[c][s] * w);
      finalGain[c][d] = g;
    }
  }
  colorAlpha = cv::Mat::zeros(n * height, width, CV_32FC3);
  std::vector<cv::Mat> blocks(n);
  for (int j = 0; j < n; ++j) {
    blocks[j] = colorAlpha(cv::Rect(0, j * height, width, height));
    blocks[j].setTo(cv::Scalar(finalGain[0][j], finalGain[1][j], finalGain[2][j]));
  }

  std::vector<const float*> a(n);
  std::vector<const cv::Vec3w*> v(n);
  std::vector<cv::Vec3f*> g(n);
  for (int r = 0; r < height; ++r) {
    for (int j = 0; j < n; ++j) {
      a[j] = eye2SphereAlpha[j].ptr<float>(r);
      v[j] = projected[j].ptr<cv::Vec3w>(r);
      g[j] = blocks[j].ptr<cv::Vec3f>(r);
    }
    for (int col = 0; col < width; ++col) {
      float S = 0.0f;
      for (int j = 0; j < n; ++j) S += a[j][col];
      // Where no lens weighs in there is no blend to aim at: keep the constant gains.
      if (S == 0.0f) continue;
      // B must be complete before the loop below overwrites the constant gains it is built from.
      float B[3] = {0.0f, 0.0f, 0.0f};
      for (int j = 0; j < n; ++j)
        for (int c = 0; c < 3; ++c)
          B[c] += a[j][col] * g[j][col][c] * static_cast<float>(v[j][col][c]);
      if (S != 1.0f)
        for (float& bc : B) bc /= S;
      for (int j = 0; j < n; ++j) {
        for (int c = 0; c < 3; ++c) {
          const float vc = static_cast<float>(v[j][col][c]);
          if (vc == 0.0f) continue;
          const float q = B[c] / vc;
          // Only increases are capped: a constant gain of 0.8 lets the pixel gain reach 0.98 at
          // most.
          const double cap = static_cast<double>(g[j][col][c]) * 1.1 + 0.1;
          g[j][col][c] = q > cap ? static_cast<float>(cap) : q;
        }
      }
    }
  }
}

}  // namespace stitcher_ostra
}  // namespace vlm
