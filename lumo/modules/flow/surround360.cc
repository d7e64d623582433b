/*
 * Estimates a dense flow field between two 8-bit images at half size, from the coarsest pyramid
 * level to the finest, then scales the result back to the input size. calc validates, builds the
 * pyramids and hands one running flow field from level to level; patchMatch refines it in place
 * with two opposite sweeps. The block search runs only when patchMatch receives an empty flow,
 * which in calc happens at the coarsest level. Vectors are in pixels of the level at hand, so a
 * change of image size needs a matching change of vector length.
 */
#include "flow/surround360.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace lumo {
namespace flow {

namespace {

constexpr float kWorkScale = 0.5f;
constexpr float kPyramidFactor = 0.9f;
constexpr int kMinPyramidSide = 25;
constexpr int kMaxPyramidLevels = 1000;
// 1 / 0.9 in single precision: the nominal level factor, not the actual size ratio.
constexpr float kLevelUpscale = 1.0f / 0.9f;
constexpr float kIntensityWeight = 0.005f;
constexpr float kSmoothnessWeight = 0.001f;
constexpr float kHorizontalWeight = 0.05f;
constexpr float kVerticalWeight = 0.5f;
// If the cost rises by 0.00002 over this probe, the slope is 0.02 and a step of 0.5 moves the
// vector back by 0.01 pixel.
constexpr float kGradientProbe = 0.001f;
constexpr float kGradientStep = 0.5f;
constexpr float kPatchDistanceDivisor = 5.0f;
// Favours staying put: a cost of 0.10 at zero displacement sets the bar at 0.08, so another offset
// costing 0.09 loses.
constexpr float kZeroDisplacementFactor = 0.8f;
constexpr float kMaskedWeight = 0.1f;
constexpr int kPatchRadius = 2;

struct SearchWindow {
  int dy_min, dy_max, dx_min, dx_max;
};

// Returns false and leaves window unwritten for a hint without a search, so the caller must test
// the result before reading it.
bool WindowOf(DirectionHint hint, SearchWindow* window) {
  switch (hint) {
    case DIRECTION_RIGHT:
      *window = {-1, 1, 0, 5};
      return true;
    case DIRECTION_DOWN:
      *window = {0, 5, -1, 1};
      return true;
    case DIRECTION_LEFT:
      *window = {-1, 1, -5, 0};
      return true;
    case DIRECTION_UP:
      *window = {-5, 0, -1, 1};
      return true;
    case DIRECTION_ALL:
      *window = {-5, 4, -5, 4};
      return true;
    default:
      return false;
  }
}

void Gaussian(const cv::Mat& src, cv::Mat& dst, int ksize, double sigma) {
  cv::GaussianBlur(src, dst, cv::Size(ksize, ksize), sigma, 0, cv::BORDER_REFLECT_101);
}

// Median of each component of a two-channel flow, written back into flow.
void MedianInPlace(cv::Mat& flow) {
  // medianBlur takes 1, 3 or 4 channels but not 2, hence the split; for float data its aperture
  // can only be 3 or 5.
  cv::Mat parts[2];
  cv::split(flow, parts);
  cv::Mat filtered[2];
  cv::medianBlur(parts[0], filtered[0], 5);
  cv::medianBlur(parts[1], filtered[1], 5);
  cv::merge(filtered, 2, flow);
}

// flow = w * flow + (1 - w) * prior, w = 1 where the mask is non-zero and 0.1 where it is zero.
void BlendWithPrior(cv::Mat& flow, const cv::Mat& prior, const cv::Mat& mask) {
  for (int y = 0; y < flow.rows; ++y) {
    cv::Vec2f* f = flow.ptr<cv::Vec2f>(y);
    const cv::Vec2f* p = prior.ptr<cv::Vec2f>(y);
    const uchar* m = mask.ptr<uchar>(y);
    for (int x = 0; x < flow.cols; ++x) {
      // Mask values 1 and 255 act alike. Under a zero mask, a flow of 10 and a prior of 2 give 0.1
      // * 10 + 0.9 * 2 = 2.8.
      const float w = m[x] != 0 ? 1.0f : kMaskedWeight;
      f[x] = w * f[x] + (1.0f - w) * p[x];
    }
  }
}

// Clamps into [0, limit - 1]; NaN goes to 0 so that sampling stays inside the image.
float ClampCoordinate(float v, int limit) {
  // The negated form matters: comparisons with NaN are false, so a plain v < 0 would let NaN
  // through to the integer cast in Bilinear.
  if (!(v >= 0.0f)) v = 0.0f;
  return std::min(v, static_cast<float>(limit - 1));
}

// Expects coordinates already clamped by ClampCoordinate. At the last column ix1 falls back to ix
// and fx is 0; px = 2.25 weighs columns 2 and 3 by 0.75 and 0.25.
float Bilinear(const cv::Mat& img, float px, float py) {
  const int ix = static_cast<int>(px);
  const int iy = static_cast<int>(py);
  const int ix1 = std::min(ix + 1, img.cols - 1);
  const int iy1 = std::min(iy + 1, img.rows - 1);
  const float fx = px - static_cast<float>(ix);
  const float fy = py - static_cast<float>(iy);
  const float* r0 = img.ptr<float>(iy);
  const float* r1 = img.ptr<float>(iy1);
  return (1.0f - fx) * (1.0f - fy) * r0[ix] + fx * (1.0f - fy) * r0[ix1] +
         (1.0f - fx) * fy * r1[ix] + fx * fy * r1[ix1];
}

void CheckInputs(const cv::Mat& I0, const cv::Mat& I1, const cv::Mat& flow,
                 const cv::Mat& mask) {
  if (I0.empty() || I1.empty() || I0.dims != 2 || I1.dims != 2)
    CV_Error(cv::Error::StsBadArg, "Surround360: empty input image");
  if (I0.type() != CV_8UC1 || I1.type() != CV_8UC1)
    CV_Error(cv::Error::StsUnsupportedFormat, "Surround360: input images must be CV_8UC1");
  if (I0.size() != I1.size())
    CV_Error(cv::Error::StsUnmatchedSizes, "Surround360: input images differ in size");
  // Halving truncates, so a side of 1 would give a working side of 0, which cv::resize rejects.
  if (I0.cols < 2 || I0.rows < 2)
    CV_Error(cv::Error::StsBadSize, "Surround360: input images must be at least 2 x 2");
  // Without a mask the incoming flow is never read, so its type and size do not matter.
  if (mask.data == nullptr || mask.total() == 0) return;
  if (mask.dims != 2 || mask.type() != CV_8UC1 || mask.size() != I0.size())
    CV_Error(cv::Error::StsBadArg, "Surround360: mask must be CV_8UC1 of the input size");
  if (flow.dims != 2 || flow.type() != CV_32FC2 || flow.size() != I0.size())
    CV_Error(cv::Error::StsBadArg,
             "Surround360: with a mask, flow must hold a CV_32FC2 prior flow of the input size");
}

}  // namespace

void Surround360::calc(const cv::Mat& I0, const cv::Mat& I1, cv::Mat& flow,
                       const cv::Mat& mask) const {
  CheckInputs(I0, I1, flow, mask);
  const int rows = I0.rows;
  const int cols = I0.cols;
  const int width = static_cast<int>(static_cast<float>(cols) * kWorkScale);
  const int height = static_cast<int>(static_cast<float>(rows) * kWorkScale);
  const cv::Size work_size(width, height);
  const double to_unit = static_cast<double>(1.0f / 255.0f);
  const bool has_mask = mask.data != nullptr && mask.total() > 0;

  cv::Mat work0, work1;
  // Resampling runs on 8-bit data, so cubic overshoot saturates at 0 and 255 and the converted
  // values stay between 0 and 1.
  cv::resize(I0, work0, work_size, 0, 0, cv::INTER_CUBIC);
  cv::resize(I1, work1, work_size, 0, 0, cv::INTER_CUBIC);
  work0.convertTo(work0, CV_32F, to_unit);
  work1.convertTo(work1, CV_32F, to_unit);

  cv::Mat work_mask, work_prior;
  if (has_mask) {
    cv::resize(mask, work_mask, work_size, 0, 0, cv::INTER_LINEAR);
    cv::resize(flow, work_prior, work_size, 0, 0, cv::INTER_LINEAR);
    // Vector lengths must follow the image size: with 100 rows halved to 50, a prior of 8 pixels
    // becomes 4. The row ratio serves both components.
    work_prior *= static_cast<float>(height) / static_cast<float>(rows);
  }

  Gaussian(work0, work0, 5, 0.25);
  Gaussian(work1, work1, 5, 0.25);

  const std::vector<cv::Mat> pyramid0 = buildPyramid(work0);
  const std::vector<cv::Mat> pyramid1 = buildPyramid(work1);
  const size_t levels = pyramid0.size();

  // Without a mask these remain lists of empty images, which the sweeps and the blend test below
  // take as no prior.
  std::vector<cv::Mat> prior_pyramid(levels);
  std::vector<cv::Mat> mask_pyramid(levels);
  if (has_mask) {
    prior_pyramid = buildPyramid(work_prior);
    // Starts at 1 because level 0 is already in working-size pixels; each ratio is taken against
    // level 0, not against the level before.
    for (size_t i = 1; i < prior_pyramid.size(); ++i)
      prior_pyramid[i] *= static_cast<float>(prior_pyramid[i].rows) /
                          static_cast<float>(prior_pyramid[0].rows);
    mask_pyramid = buildPyramid(work_mask);
    // The three pyramids are built over one working size, so their level counts agree.
    prior_pyramid.resize(levels);
    mask_pyramid.resize(levels);
  }

  cv::Mat incoming;
  // A deep copy, since flow is both prior and output: the last Gaussian overwrites it before the
  // final blend needs the prior.
  if (has_mask) incoming = flow.clone();

  cv::Mat current;
  // Being empty on the first pass, current makes patchMatch run the block search; later passes
  // refine the enlarged result of the coarser level.
  for (size_t L = levels; L-- > 0;) {
    patchMatch(pyramid0[L], pyramid1[L], current, prior_pyramid[L]);
    if (L == 0) break;
    cv::resize(current, current, pyramid0[L - 1].size(), 0, 0, cv::INTER_CUBIC);
    // The resize changes only the grid, so the vectors are lengthened too: 9 pixels become 10 on
    // the next finer level.
    current *= kLevelUpscale;
    const cv::Mat& level_mask = mask_pyramid[L - 1];
    if (level_mask.data != nullptr && level_mask.total() > 0 && current.rows >= 1 &&
        current.cols >= 1)
      BlendWithPrior(current, prior_pyramid[L - 1], level_mask);
  }

  cv::Mat full;
  cv::resize(current, full, cv::Size(cols, rows), 0, 0, cv::INTER_LINEAR);
  // Undoes kWorkScale for the vector lengths; the two values have to change together.
  full *= 2.0f;
  Gaussian(full, flow, 3, 1.0);

  // The smoothing above mixes vectors across mask edges, so the prior is blended in once more, now
  // with the mask at its own size.
  if (has_mask && flow.rows >= 1 && flow.cols >= 1) BlendWithPrior(flow, incoming, mask);
}

std::vector<cv::Mat> Surround360::buildPyramid(const cv::Mat& image) const {
  std::vector<cv::Mat> pyramid;
  // The input is level 0 however small it is, so the list is never empty; it shares its pixels
  // with image.
  pyramid.push_back(image);
  while (pyramid.size() < static_cast<size_t>(kMaxPyramidLevels)) {
    const cv::Mat& last = pyramid.back();
    // Adding 0.5 before the cast rounds to nearest: 28 gives 25.7, so 25 and another level; 27
    // gives 24.8, so 24 and the end.
    const int next_rows = static_cast<int>(static_cast<float>(last.rows) * kPyramidFactor + 0.5f);
    const int next_cols = static_cast<int>(static_cast<float>(last.cols) * kPyramidFactor + 0.5f);
    if (next_rows < kMinPyramidSide || next_cols < kMinPyramidSide) break;
    cv::Mat next;
    cv::resize(last, next, cv::Size(next_cols, next_rows), 0, 0, cv::INTER_LINEAR);
    pyramid.push_back(next);
  }
  return pyramid;
}

void Surround360::patchMatch(const cv::Mat& I0, const cv::Mat& I1, cv::Mat& flow,
                             const cv::Mat& priorFlow) const {
  cv::Mat I0x, I0y, I1x, I1y;
  // Aperture 1 takes the plain difference of the two neighbours without smoothing across; depth -1
  // keeps it in float, so the sign survives.
  cv::Sobel(I0, I0x, -1, 1, 0, 1, 1, 0, cv::BORDER_REPLICATE);
  cv::Sobel(I0, I0y, -1, 0, 1, 1, 1, 0, cv::BORDER_REPLICATE);
  cv::Sobel(I1, I1x, -1, 1, 0, 1, 1, 0, cv::BORDER_REPLICATE);
  cv::Sobel(I1, I1y, -1, 0, 1, 1, 1, 0, cv::BORDER_REPLICATE);
  Gaussian(I0x, I0x, 3, 0.5);
  Gaussian(I0y, I0y, 3, 0.5);
  Gaussian(I1x, I1x, 3, 0.5);
  Gaussian(I1y, I1y, 3, 0.5);

  if (flow.data == nullptr || flow.total() == 0) {
    flow = cv::Mat::zeros(I0.size(), CV_32FC2);
    // Search offsets count in pixels of this level: with ten finer levels to climb, 5 pixels here
    // grow to about 5 * 2.87 * 2 = 29 in the input image.
    adjustInitialFlow(I0, I1, flow, directionHint);
  }

  cv::Mat blurred;
  // Computed once, before the sweeps, so both measure smoothness against the same reference while
  // flow itself changes under them.
  Gaussian(flow, blurred, 15, 8.0);

  sweepTopLeft(I0, I1, I0x, I0y, I1x, I1y, flow, priorFlow, blurred);
  // Removes isolated vectors before the opposite sweep can spread them.
  MedianInPlace(flow);
  sweepBottomRight(I0, I1, I0x, I0y, I1x, I1y, flow, priorFlow, blurred);
  MedianInPlace(flow);
}

void Surround360::adjustInitialFlow(const cv::Mat& I0, const cv::Mat& I1, cv::Mat& flow,
                                    DirectionHint hint) const {
  cv::Mat sum0, sum1;
  cv::integral(I0, sum0, CV_32F);
  cv::integral(I1, sum1, CV_32F);
  // An integral image has one extra row and column, so its last element is the sum of the whole
  // image. The ratio brings the second image to the total brightness of the first before patches
  // are compared.
  const float ratio = sum0.at<float>(I0.rows, I0.cols) / sum1.at<float>(I1.rows, I1.cols);
  cv::Mat matched = I1 * ratio;

  SearchWindow window;
  if (!WindowOf(hint, &window)) {
    flow.setTo(cv::Scalar::all(0));
    return;
  }

  for (int y = 0; y < I0.rows; ++y) {
    cv::Vec2f* out = flow.ptr<cv::Vec2f>(y);
    for (int x = 0; x < I0.cols; ++x) {
      float best_cost = kZeroDisplacementFactor * computePatchError(I0, x, y, matched, x, y);
      int best_x = x;
      int best_y = y;
      for (int dy = window.dy_min; dy <= window.dy_max; ++dy) {
        const int y1 = y + dy;
        if (y1 < 0 || y1 >= matched.rows) continue;
        for (int dx = window.dx_min; dx <= window.dx_max; ++dx) {
          const int x1 = x + dx;
          if (x1 < 0 || x1 >= matched.cols) continue;
          const float cost = computePatchError(I0, x, y, matched, x1, y1);
          // Strict, so the first of several equal candidates wins and zero displacement survives a
          // tie.
          if (cost < best_cost) {
            best_cost = cost;
            best_x = x1;
            best_y = y1;
          }
        }
      }
      out[x] = cv::Vec2f(static_cast<float>(best_x - x), static_cast<float>(best_y - y));
    }
  }
}

float Surround360::computePatchError(const cv::Mat& I0, int x0, int y0, const cv::Mat& I1,
                                     int x1, int y1) const {
  float sum = 0.0f;
  int count = 0;
  for (int dy = -kPatchRadius; dy <= kPatchRadius; ++dy) {
    const int py0 = y0 + dy;
    // Pixels outside the first image are left out of the mean, while those outside the second are
    // clamped to its border: a patch centred on corner (0, 0) averages 9 pixels, not 25.
    if (py0 < 0 || py0 >= I0.rows) continue;
    const int py1 = std::min(std::max(y1 + dy, 0), I1.rows - 1);
    const float* r0 = I0.ptr<float>(py0);
    const float* r1 = I1.ptr<float>(py1);
    for (int dx = -kPatchRadius; dx <= kPatchRadius; ++dx) {
      const int px0 = x0 + dx;
      if (px0 < 0 || px0 >= I0.cols) continue;
      const int px1 = std::min(std::max(x1 + dx, 0), I1.cols - 1);
      sum += std::fabs(r0[px0] - r1[px1]);
      ++count;
    }
  }
  if (count == 0) return 0.0f;
  const double ddx = static_cast<double>(x1 - x0);
  const double ddy = static_cast<double>(y1 - y0);
  const float distance = static_cast<float>(std::sqrt(ddx * ddx + ddy * ddy));
  // A mean difference of 0.04 at offset (3, 4), distance 5, costs 0.04 * 2 = 0.08, so a distant
  // match has to be clearly better.
  return (sum / static_cast<float>(count)) * (1.0f + distance / kPatchDistanceDivisor);
}

float Surround360::computeFlowError(const cv::Mat& I0, const cv::Mat& I1, const cv::Mat& I0x,
                                    const cv::Mat& I0y, const cv::Mat& I1x, const cv::Mat& I1y,
                                    int x, int y, const cv::Point2f& blurredFlow,
                                    const cv::Point2f& flowDir) const {
  const int W = I1.cols;
  const int H = I1.rows;
  // Only the sampling position is clamped. The penalties below use the full vector, so its length
  // still counts when it leads out of the image.
  const float px = ClampCoordinate(static_cast<float>(x) + flowDir.x, W);
  const float py = ClampCoordinate(static_cast<float>(y) + flowDir.y, H);
  const float dI = I0.at<float>(y, x) - Bilinear(I1, px, py);
  const float dIx = I0x.at<float>(y, x) - Bilinear(I1x, px, py);
  const float dIy = I0y.at<float>(y, x) - Bilinear(I1y, px, py);
  const cv::Point2f diff = blurredFlow - flowDir;
  const float smooth = std::sqrt(diff.x * diff.x + diff.y * diff.y);
  const float width = static_cast<float>(W);
  return std::sqrt(dIx * dIx + dIy * dIy + kIntensityWeight * dI * dI) +
         kSmoothnessWeight * smooth + kHorizontalWeight * std::fabs(flowDir.x) / width +
         kVerticalWeight * std::fabs(flowDir.y) / width;
}

// currErr must be the cost of the vector now stored in flow at (x, y); with an older cost, the gap
// would enter both slopes divided by 0.001.
cv::Point2f Surround360::errorGradient(const cv::Mat& I0, const cv::Mat& I1, const cv::Mat& I0x,
                                       const cv::Mat& I0y, const cv::Mat& I1x,
                                       const cv::Mat& I1y, int x, int y, const cv::Mat& flow,
                                       const cv::Mat& blurredFlow, float currErr) const {
  static const cv::Point2f dx(kGradientProbe, 0.0f);
  static const cv::Point2f dy(0.0f, kGradientProbe);
  const cv::Point2f f = flow.at<cv::Point2f>(y, x);
  const cv::Point2f blurred = blurredFlow.at<cv::Point2f>(y, x);
  const float ex = computeFlowError(I0, I1, I0x, I0y, I1x, I1y, x, y, blurred, f + dx);
  const float ey = computeFlowError(I0, I1, I0x, I0y, I1x, I1y, x, y, blurred, f + dy);
  return cv::Point2f((ex - currErr) / kGradientProbe, (ey - currErr) / kGradientProbe);
}

namespace {

// One sweep; the neighbour step (+1 or -1) says which pixels this sweep has already visited.
template <typename Cost, typename Gradient>
void Sweep(int W, int H, int step, cv::Mat& flow, const cv::Mat& priorFlow,
           const cv::Mat& blurredFlow, Cost cost, Gradient gradient) {
  const bool has_prior = priorFlow.data != nullptr && priorFlow.total() > 0;
  const int y_begin = step > 0 ? 0 : H - 1;
  const int x_begin = step > 0 ? 0 : W - 1;
  // Pixels run strictly in order, because each one reads neighbours this pass has just changed;
  // splitting the rows among threads would alter the result.
  for (int y = y_begin; y >= 0 && y < H; y += step) {
    for (int x = x_begin; x >= 0 && x < W; x += step) {
      const cv::Point2f blurred = blurredFlow.at<cv::Point2f>(y, x);
      // A reference into flow, so an accepted candidate is at once visible to the gradient
      // callback, which reads the pixel again.
      cv::Point2f& f = flow.at<cv::Point2f>(y, x);
      float e = cost(x, y, blurred, f);
      auto consider = [&](const cv::Point2f& candidate) {
        const float c = cost(x, y, blurred, candidate);
        if (c < e) {
          f = candidate;
          e = c;
        }
      };
      if (has_prior) consider(priorFlow.at<cv::Point2f>(y, x));
      // Subtracting the step gives the neighbour visited just before: the left one in the forward
      // sweep, the right one in the backward sweep.
      const int nx = x - step;
      if (nx >= 0 && nx < W) {
        consider(flow.at<cv::Point2f>(y, nx));
        if (has_prior) consider(priorFlow.at<cv::Point2f>(y, nx));
      }
      const int ny = y - step;
      if (ny >= 0 && ny < H) {
        consider(flow.at<cv::Point2f>(ny, x));
        if (has_prior) consider(priorFlow.at<cv::Point2f>(ny, x));
      }
      // By now e is the cost of the winning candidate, as errorGradient requires. The step is
      // applied without another cost comparison.
      const cv::Point2f g = gradient(x, y, e);
      f -= kGradientStep * g;
    }
  }
}

}  // namespace

// Carries vectors in from the left and from above. The callbacks must capture the same flow that
// Sweep writes, since errorGradient takes the current vector from it.
void Surround360::sweepTopLeft(const cv::Mat& I0, const cv::Mat& I1, const cv::Mat& I0x,
                               const cv::Mat& I0y, const cv::Mat& I1x, const cv::Mat& I1y,
                               cv::Mat& flow, const cv::Mat& priorFlow,
                               const cv::Mat& blurredFlow) const {
  Sweep(
      flow.cols, flow.rows, 1, flow, priorFlow, blurredFlow,
      [&](int x, int y, const cv::Point2f& b, const cv::Point2f& c) {
        return computeFlowError(I0, I1, I0x, I0y, I1x, I1y, x, y, b, c);
      },
      [&](int x, int y, float e) {
        return errorGradient(I0, I1, I0x, I0y, I1x, I1y, x, y, flow, blurredFlow, e);
      });
}

// Starts at the last pixel, so vectors travel from the right and from below to pixels the first
// sweep had passed before those vectors were found.
void Surround360::sweepBottomRight(const cv::Mat& I0, const cv::Mat& I1, const cv::Mat& I0x,
                                   const cv::Mat& I0y, const cv::Mat& I1x, const cv::Mat& I1y,
                                   cv::Mat& flow, const cv::Mat& priorFlow,
                                   const cv::Mat& blurredFlow) const {
  Sweep(
      flow.cols, flow.rows, -1, flow, priorFlow, blurredFlow,
      [&](int x, int y, const cv::Point2f& b, const cv::Point2f& c) {
        return computeFlowError(I0, I1, I0x, I0y, I1x, I1y, x, y, b, c);
      },
      [&](int x, int y, float e) {
        return errorGradient(I0, I1, I0x, I0y, I1x, I1y, x, y, flow, blurredFlow, e);
      });
}

}  // namespace flow
}  // namespace lumo
