/*
 * Corrects a ring of lens maps near the poles by finding how far away the ceiling and floor are.
 * The setters come first (sphere map, then lens maps, then camera points and seams), since the
 * lens maps fix the lens count and the cap maps built from them. A search then rebuilds the polar
 * rows from the saved maps for each candidate distance, resamples the frames into flat polar caps,
 * and scores how badly neighbouring lenses disagree along their seams. The winning distances
 * rebuild the full maps, which optical flow may refine further. The alpha methods finally hide the
 * poles or hand them to one master lens.
 */
#include "multilens_stitcher/TopBtmFixer/TopBtmFixer.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <numeric>

#include "flow/optical_flow.h"
#include "kerfabase/parallel_rows.h"
#include "logging/llog.h"
#include "multilens_stitcher/Geometry/Dewarp.h"
#include "multilens_stitcher/Geometry/Transform.h"

// The level is pasted onto LOG_LEVEL_, so callers pass the bare letter, and the result is a stream
// to write into.
#define TBF_LOG(lvl, fn) \
  ::vlm::LLogMessage("TopBtmFixer", fn, __LINE__, ::vlm::LOG_LEVEL_##lvl).stream()

namespace vlm {

using stitcher_ostra::Dewarp;
using stitcher_ostra::Transform;

namespace {

// One task per lens on the shared worker pool: the candidate loops run a hundred times per
// search, and a thread started per lens and call costs more than a lens's work.
void forEachLens(int count, const std::function<void(int)>& body) {
  // With a grain of 1 the indices may run at the same time on different workers, so a body may
  // write only to what belongs to its own index.
  kerfa::ParallelRows(0, count, 1, [&](int begin, int end) {
    for (int i = begin; i < end; ++i) body(i);
  }, kerfa::Partitioner::kSimple);
}

// Distance of the planes a polar band is not about: far enough to change nothing there.
constexpr float kNoPlane = 10000;
const char* const kLossPrefix = "                    Loss: ";

// mapMerge on the maps' own row steps: a lens map is often a column block of the owner's
// stacked map, and copying it out for every candidate cost more than the merge.
void mergeInto(const cv::Mat& outer, const cv::Mat& inner, cv::Mat& out) {
  // The steps are passed with step1(), which counts floats and not bytes, to match the float
  // pointers. That lets the inner map be a view with padding between its rows.
  stitcher_ostra::detail::composeMaps(outer.ptr<float>(), inner.ptr<float>(), out.ptr<float>(),
                                      outer.cols, outer.rows, inner.cols, inner.rows,
                                      outer.step1(), inner.step1(), out.step1(), false);
}

cv::Point3f point3(const cv::Vec3f& v) { return cv::Point3f(v[0], v[1], v[2]); }

// Euclidean length. For a camera point this is its distance from the rig's origin, the unit in
// which the searches scale their candidate distances.
float length(const cv::Vec3f& v) { return static_cast<float>(cv::norm(v)); }

// Bilinear sample of a cap matrix with both axes clamped.
template <int N>
cv::Vec<float, N> capSample(const cv::Mat& m, float x, float y) {
  // Clamping before the integer cast keeps both neighbours inside the matrix. With 100 columns, x
  // = 120 becomes 99, so x0 and x1 are both 99, fx is 0 and the last column's value comes back
  // unchanged.
  x = std::min(std::max(x, 0.0f), static_cast<float>(m.cols - 1));
  y = std::min(std::max(y, 0.0f), static_cast<float>(m.rows - 1));
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  const int x1 = std::min(x0 + 1, m.cols - 1), y1 = std::min(y0 + 1, m.rows - 1);
  const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
  // Channels are interleaved, so channel k of column x0 sits at x0 * N + k. N must equal the
  // matrix's channel count.
  const float* r0 = m.ptr<float>(y0);
  const float* r1 = m.ptr<float>(y1);
  cv::Vec<float, N> v;
  for (int k = 0; k < N; ++k) {
    v[k] = (1 - fx) * (1 - fy) * r0[x0 * N + k] + fx * (1 - fy) * r0[x1 * N + k] +
           (1 - fx) * fy * r1[x0 * N + k] + fx * fy * r1[x1 * N + k];
  }
  return v;
}

// The frames the seam losses sample: colour 8-bit frames turned grey once per search, since
// every candidate's cap views would otherwise convert the same pixels again.
std::vector<cv::Mat> lossFrames(const std::vector<cv::Mat>& images) {
  // Copying the vector copies only headers, so frames that are not 8-bit colour go on sharing the
  // caller's pixels. The conversion changes the type, which gives out[i] a buffer of its own and
  // leaves the caller's frame as it was.
  std::vector<cv::Mat> out(images);
  forEachLens(static_cast<int>(images.size()), [&](int i) {
    if (images[i].type() == CV_8UC3) cv::cvtColor(images[i], out[i], cv::COLOR_BGR2GRAY);
  });
  return out;
}

// Row maxima of a position map's mask: which sphere rows hold cap pixels.
cv::Mat rowCoverage(const cv::Mat& sphere2Cap) {
  // Reducing along dimension 1 leaves one column with a value per row: 1 when at least one pixel
  // of the row maps into the cap, 0 when none does.
  cv::Mat m = map2mask(sphere2Cap, CV_32F), col;
  cv::reduce(m, col, 1, cv::REDUCE_MAX);
  return col;
}

}  // namespace

namespace {

// map2mask(map, CV_32F) of a two-float map in one pass, into a plane kept by the caller.
void validInto(const cv::Mat& map, cv::Mat& mask) {
  // Only the first coordinate is tested, and strictly: the -1 that top2Sphere writes for uncovered
  // pixels gives 0, and so does a coordinate of exactly 0. When the mask already has the right
  // size and type, create keeps its buffer, which is what lets the candidate loop reuse its
  // planes.
  CV_Assert(map.type() == CV_32FC2);
  mask.create(map.size(), CV_32FC1);
  for (int r = 0; r < map.rows; ++r) {
    const float* m = map.ptr<float>(r);
    float* o = mask.ptr<float>(r);
    for (int c = 0; c < map.cols; ++c) o[c] = m[2 * c] > 0 ? 1.0f : 0.0f;
  }
}

}  // namespace

// Yields 1 where the first channel is above zero and 0 elsewhere, not 0 and 255. Type 0 means no
// conversion, so the mask keeps the depth of the map.
cv::Mat map2mask(const cv::Mat& map, int type) {
  cv::Mat t, m;
  if (map.type() == CV_32FC2 && (type == 0 || type == CV_32F)) {
    validInto(map, m);
    return m;
  }
  cv::threshold(map, t, 0, 1, cv::THRESH_BINARY);
  cv::extractChannel(t, m, 0);
  if (type != 0) m.convertTo(m, type, 1);
  return m;
}

namespace {

// deltaMap's d: the mean difference of b and a inside the mask.
float deltaShift(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask) {
  // Added to a - b, this shift cancels a uniform brightness difference between two lenses, leaving
  // only structure to count as a mismatch. If the masked mean is 0.40 in a and 0.55 in b, the
  // shift is 0.15 and a flat pair differs by 0. A mask without set pixels divides by zero and
  // gives a result that is not a number.
  const double s = cv::sum(mask)[0];
  const double meanA = cv::sum(a.mul(mask))[0] / s;
  const double meanB = cv::sum(b.mul(mask))[0] / s;
  return static_cast<float>(meanB - meanA);
}

// The ring's seam losses, min(1, sum over lenses i, p the lens before i, of
// ((deltaMap(T_i, T_p, M_p) - V_i) + 1) * M_p * each of `masks` in turn), in one pass over row
// bands: a chain of whole-matrix operations per lens left the workers idle.
cv::Mat ringLoss(const std::vector<cv::Mat>& T, const std::vector<cv::Mat>& V,
                 const std::vector<cv::Mat>& seamMasks, const std::vector<const cv::Mat*>& masks) {
  // T holds the grey cap views, V their validity planes. seamMasks[p] belongs to the seam between
  // lens p and the next one, so it is paired here with lens i = p + 1.
  const int n = static_cast<int>(T.size());
  // Every plane is read at the views' size, as the whole-matrix operations demanded.
  const cv::Size size = T[0].size();
  auto fits = [&size](const cv::Mat& m) { return m.type() == CV_32FC1 && m.size() == size; };
  CV_Assert(static_cast<int>(V.size()) == n && static_cast<int>(seamMasks.size()) >= n);
  for (int i = 0; i < n; ++i) CV_Assert(fits(T[i]) && fits(V[i]) && fits(seamMasks[i]));
  for (const cv::Mat* mk : masks) CV_Assert(fits(*mk));
  std::vector<float> shift(n);
  // The shifts need sums over whole planes, so they must be finished before the row bands below
  // can work independently.
  forEachLens(n, [&](int i) {
    const int p = i == 0 ? n - 1 : i - 1;
    shift[i] = deltaShift(T[i], T[p], seamMasks[p]);
  });
  const int rows = T[0].rows, cols = T[0].cols;
  cv::Mat sum(rows, cols, CV_32F);
  kerfa::ParallelRows(0, rows, 8, [&](int begin, int end) {
    // One lens's terms of a row, masked in turn: loops the compiler vectorises.
    std::vector<float> term(static_cast<size_t>(cols));
    float* t = term.data();
    for (int y = begin; y < end; ++y) {
      float* acc = sum.ptr<float>(y);
      // A newly created matrix holds arbitrary values, so each row is cleared before the lenses
      // are added to it.
      std::fill(acc, acc + cols, 0.0f);
      for (int i = 0; i < n; ++i) {
        // Lens 0 is compared with the last lens, which closes the ring.
        const int p = i == 0 ? n - 1 : i - 1;
        const float* a = T[i].ptr<float>(y);
        const float* b = T[p].ptr<float>(y);
        const float* v = V[i].ptr<float>(y);
        const float* m = seamMasks[p].ptr<float>(y);
        const float d = shift[i];
        for (int x = 0; x < cols; ++x) {
          // Where lens i covers the pixel (v = 1) the term is the plain difference; where it does
          // not (v = 0) the term grows by 1 and so counts as a full mismatch. With a = 0.5, b =
          // 0.3, d = 0.05 and m = 1 this gives 0.25 when covered and 1.25 when not, which the cap
          // below brings to 1.
          t[x] = (std::fabs(a[x] - b[x] + d) * m[x] - v[x] + 1.0f) * m[x];
        }
        for (const cv::Mat* mk : masks) {
          const float* k = mk->ptr<float>(y);
          for (int x = 0; x < cols; ++x) t[x] *= k[x];
        }
        for (int x = 0; x < cols; ++x) acc[x] += t[x];
      }
      // The cap comes after the sum over lenses, so a pixel lying in several seam masks still
      // weighs no more than one full mismatch.
      for (int x = 0; x < cols; ++x) acc[x] = std::min(acc[x], 1.0f);
    }
  });
  return sum;
}

}  // namespace

// Absolute difference of a and b inside the mask once their mean brightness is matched. The
// returned expression holds its own headers of diff and mask, so it can still be evaluated after
// diff goes out of scope.
cv::MatExpr deltaMap(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask) {
  cv::Mat diff = a - b + deltaShift(a, b, mask);
  return cv::abs(diff).mul(mask);
}

double medianMat(cv::Mat image, int bins, double fraction) {
  if (bins < 1 || image.empty()) return 0;
  cv::Mat first;
  if (image.channels() > 1) {
    cv::extractChannel(image, first, 0);
  } else {
    first = image;
  }
  const int channels[] = {0};
  const int histSize[] = {bins};
  const float range[] = {0, static_cast<float>(bins)};
  const float* ranges[] = {range};
  cv::Mat hist;
  cv::calcHist(&first, 1, channels, cv::Mat(), hist, 1, histSize, ranges, true, false);
  const double total = static_cast<double>(image.rows) * image.cols;
  const double q = 1 - 0.5 * fraction;
  double cumulative = 0;
  for (int b = 0; b < bins; ++b) {
    cumulative += hist.at<float>(b);
    if (cumulative / total >= q) return b;
  }
  // Reached when too many values lie outside the histogram's range for the share to be met.
  return 0;
}

// Averages the stronger mismatches of a loss map, given the fraction of it that holds data.
// Working in 8 bits limits the histogram to 256 bins and saturates values above 1.
float thresholdSum(const cv::Mat& map, const float& fraction) {
  cv::Mat m8;
  map.convertTo(m8, CV_8U, 255);
  const float median = static_cast<float>(medianMat(m8, 256, fraction));
  cv::threshold(m8, m8, median, 0, cv::THRESH_TOZERO);
  // The count is taken before faint values are dropped, so these still dilute the mean. If 4, 5,
  // 55 and 105 lie above the median, c is 4, the first two become 0, and the result is 160 / 4 /
  // 255, about 0.157. With no pixel above the median, c is 0 and the result is not a number, which
  // the searches' L < best tests reject.
  const int c = cv::countNonZero(m8);
  cv::threshold(m8, m8, 5, 0, cv::THRESH_TOZERO);
  return static_cast<float>(cv::sum(m8)[0] / c / 255);
}

// Sets bit k of an index pixel where lens k has an alpha above zero, so one byte describes up to
// eight lenses. The alpha blocks are read as a vertical stack of equal heights: only the first
// rectangle's size and the number of rectangles matter, not their positions.
void getAlphaIndex(cv::Mat alpha, std::vector<cv::Rect> rects, cv::Mat& index, int threads) {
  if (rects.empty()) return;
  const int width = rects[0].width, height = rects[0].height;
  if (index.empty() || index.total() == 0) index.create(height, width, CV_8UC1);
  index.setTo(cv::Scalar::all(0));
  if (height <= 0 || width <= 0) return;
  // A given index keeps its size: never write past it, nor read past the alpha stack.
  const int rows = std::min(height, index.rows);
  const int cols = std::min(width, std::min(index.cols, alpha.cols));
  const int lenses = std::min(static_cast<int>(rects.size()), alpha.rows / height);
  threads = std::max(threads, 1);
  // The last band takes the remainder. Ten rows on four threads make bands of 2, 2, 2 and 4, and
  // with fewer rows than threads the last band does all the work. Bands share no row, so the |=
  // below needs no lock.
  const int band = rows / threads;
  kerfa::ParallelBands(threads, [&](int t) {
    const int begin = t * band;
    const int end = (t == threads - 1) ? rows : (t + 1) * band;
    for (int i = begin; i < end; ++i) {
      uchar* out = index.ptr<uchar>(i);
      for (int k = 0; k < lenses && k < 8; ++k) {
        const float* a = alpha.ptr<float>(i + k * height);
        const uchar bit = static_cast<uchar>(1u << k);
        for (int j = 0; j < cols; ++j) {
          if (a[j] > 0) out[j] |= bit;
        }
      }
    }
  });
}

TopBtmFixer::TopBtmFixer() = default;

// ---------------------------------------------------------------- configuration

void TopBtmFixer::setSphereMap(const cv::Mat& map) { sphereMap = map; }

// Unlike the cv::Mat overload, which shares the caller's pixels, this one takes a copy. A fourth
// channel is dropped because top2Sphere reads the map as three-float directions.
void TopBtmFixer::setSphereMap(const cv::UMat& map) {
  map.copyTo(sphereMap);
  if (sphereMap.channels() == 4) cv::cvtColor(sphereMap, sphereMap, cv::COLOR_BGRA2BGR);
}

// The sphere map must be set before this call, since top2Sphere reads its directions. The working
// maps share pixels with the caller's matrices, so writes such as those in reset show up there
// too, while the clones keep the uncorrected state from which each candidate is computed.
void TopBtmFixer::setFisheye2SphereMap(std::vector<cv::Mat>& maps) {
  if (maps.empty()) return;  // nothing to take the sphere size from
  lensCount = static_cast<int>(maps.size());
  fisheye2SphereMaps = maps;
  for (const cv::Mat& m : maps) savedFisheye2SphereMaps.push_back(m.clone());
  sphereMap2TopMap();
  const cv::Mat& first = fisheye2SphereMaps[0];
  sphere2TopMap.release();
  sphere2TopMap.create(first.rows, first.cols, CV_32FC2);
  top2Sphere(sphere2TopMap, sphereMap, topMapWidth, topMapHeight, topCapAngle, false);
  sphereMap2BtmMap();
  sphere2BtmMap.release();
  sphere2BtmMap.create(first.rows, first.cols, CV_32FC2);
  top2Sphere(sphere2BtmMap, sphereMap, topMapWidth, topMapHeight, btmCapAngle, true);
  calcTopAlpha();
}

// Here the working maps are host copies, so corrections do not reach the given matrices by
// themselves; uploadFisheye2SphereMap writes them out as one stack.
void TopBtmFixer::setFisheye2SphereMap(std::vector<cv::UMat>& maps) {
  if (maps.empty()) return;
  lensCount = static_cast<int>(maps.size());
  for (const cv::UMat& u : maps) {
    cv::Mat m;
    u.copyTo(m);
    fisheye2SphereMaps.push_back(m);
    savedFisheye2SphereMaps.push_back(m.clone());
  }
  sphereMap2TopMap();
  const cv::Mat& first = fisheye2SphereMaps[0];
  sphere2TopMap.release();
  sphere2TopMap.create(first.rows, first.cols, CV_32FC2);
  top2Sphere(sphere2TopMap, sphereMap, topMapWidth, topMapHeight, topCapAngle, false);
  sphereMap2BtmMap();
  sphere2BtmMap.release();
  sphere2BtmMap.create(first.rows, first.cols, CV_32FC2);
  top2Sphere(sphere2BtmMap, sphereMap, topMapWidth, topMapHeight, btmCapAngle, true);
  calcTopAlpha();
}

void TopBtmFixer::setCameraPoint(std::vector<cv::Vec<float, 3>>& points) {
  cameraPoints = points;
}

// Builds a wedge-shaped mask per seam in the cap image, and for the floor a mask that leaves out a
// disc around the nadir. It needs the lens count, so the lens maps must be set first.
void TopBtmFixer::setTopMasks(const std::vector<float>& seams) {
  if (lensCount <= 0) return;
  const int W = topMapWidth, H = topMapHeight;
  const float n = static_cast<float>(lensCount);
  // panoType 1 and 2 turn the seams by half a lens sector, in opposite directions; with four
  // lenses that is 45 degrees.
  const float offset = panoType == 1 ? -180 / n : (panoType == 2 ? 180 / n : 0.0f);
  const double half = 180 / n;
  const float cx = static_cast<float>((W - 1) * 0.5), cy = static_cast<float>((H - 1) * 0.5);
  for (int k = 0; k < lensCount && k < static_cast<int>(seams.size()); ++k) {
    const double s = std::fmod(static_cast<double>(seams[k] + offset), 360.0);
    cv::Mat mask = cv::Mat::zeros(H, W, CV_32FC1);
    for (int i = 0; i < H; ++i) {
      float* row = mask.ptr<float>(i);
      for (int j = 0; j < W; ++j) {
        const float deg = std::atan2(cy - static_cast<float>(i), static_cast<float>(j) - cx) *
                          180.0f;
        // deg still lacks its division by pi, which happens here. Adding 360 - 135 keeps the value
        // positive, so fmod yields an angle from 0 up to 360.
        const double g = std::fmod(deg / M_PI + 360 - 135, 360.0);
        // The second test covers wedges that reach below zero. With four lenses half is 45, so for
        // s = 10 a pixel at g = 350 is 340 away in the first test but only 20 in the second, and
        // belongs to the wedge.
        if (std::fabs(g - s) < half || std::fabs(g - (s + 360)) < half) row[j] = 1;
      }
    }
    topMasks.push_back(mask);
  }
  nadirMask = cv::Mat::ones(H, W, CV_32FC1);
  const float t = std::tan(btmCapAngle * 0.5f * static_cast<float>(M_PI) / 180.0f);
  // Half the cap width corresponds to the tangent t, so dividing by t gives the disc the same
  // angular size whatever the cap angle is. With W = 400 and t = 1 the radius is about 10.5
  // pixels.
  const float R = static_cast<float>(W) * (0.052407783f / t) * 0.5f;
  for (int i = 0; i < H; ++i) {
    float* row = nadirMask.ptr<float>(i);
    for (int j = 0; j < W; ++j) {
      const float di = static_cast<float>(i) - cy, dj = static_cast<float>(j) - cx;
      if (di * di + dj * dj < R * R) row[j] = 0;
    }
  }
}

void TopBtmFixer::setMapROI(std::vector<cv::Rect>& rois) { mapROIs = rois; }

// Copies into the existing buffers where sizes match, so headers that share these pixels see the
// restored maps too. The distances found so far are kept.
void TopBtmFixer::reset() {
  const size_t n = std::min(fisheye2SphereMaps.size(), savedFisheye2SphereMaps.size());
  for (size_t i = 0; i < n; ++i) savedFisheye2SphereMaps[i].copyTo(fisheye2SphereMaps[i]);
}

// Stacks the lens maps into one matrix at the places given by the map ROIs, so setMapROI must come
// first. Each ROI needs the exact size of its lens map, because the copy writes through a view
// that cannot be resized.
void TopBtmFixer::uploadFisheye2SphereMap(cv::UMat& map) {
  if (fisheye2SphereMaps.empty()) return;
  const cv::Mat& first = fisheye2SphereMaps[0];
  cv::Mat host(lensCount * first.rows, first.cols, first.type());
  for (int i = 0; i < lensCount && i < static_cast<int>(mapROIs.size()); ++i) {
    fisheye2SphereMaps[i].copyTo(host(mapROIs[i]));
  }
  host.copyTo(map);
}

// ---------------------------------------------------------------- cap maps and masks

void TopBtmFixer::sphere2Top(cv::Mat& capMap, int w, int h, float angle, bool bottom) {
  // For each cap pixel, finds the matching position on the w by h sphere map. The cap is a plane
  // at height d = 0.5 above or below the centre, and its full width spans tangents from -t to t.
  const float half = angle * 0.5f / 180.0f;
  const float t = std::tan(static_cast<float>(half * M_PI));
  const double d = bottom ? -0.5 : 0.5;
  const int W = capMap.cols, H = capMap.rows;
  for (int i = 0; i < H; ++i) {
    cv::Vec2f* row = capMap.ptr<cv::Vec2f>(i);
    for (int j = 0; j < W; ++j) {
      // Written as (H / 2 - i): the centre row then gives +0, and the zenith longitude 0.
      const float v = static_cast<float>((H * 0.5 - i) * t / W);
      const float u = static_cast<float>((j - W * 0.5) * t / W);
      const float r = static_cast<float>(
          std::sqrt(static_cast<double>(u) * u + static_cast<double>(v) * v + d * d));
      // For W = H = 400 and a 90 degree cap, t is 1. The pixel j = 300 on the centre row has u =
      // 0.25, v = 0 and r = 0.559, so theta is -0.25 and wraps to 0.75, and phi is acos(0.894) /
      // pi = 0.148. On a 1000 by 500 sphere map that is about (750, 73.8).
      float theta = std::atan2(-u / r, v / r) / static_cast<float>(2 * M_PI);
      if (theta < 0) theta += 1;
      const float phi = std::acos(static_cast<float>(d) / r) / static_cast<float>(M_PI);
      row[j] = cv::Vec2f(theta * static_cast<float>(w), phi * static_cast<float>(h));
    }
  }
}

// For each sphere direction, finds its pixel in the cap image, or leaves -1 where the cap does not
// reach. The -1 is the mark that the masks and fixTop test for.
void TopBtmFixer::top2Sphere(cv::Mat& out, const cv::Mat& sphere, int w, int h, float angle,
                             bool bottom) {
  const float F = static_cast<float>(w / std::tan(angle * 0.5 / 180 * M_PI));
  const float cx = static_cast<float>(w / 2), cy = static_cast<float>(h / 2);
  const float maxCol = static_cast<float>(w - 1), maxRow = static_cast<float>(h - 1);
  const int rows = std::min(out.rows, sphere.rows), cols = std::min(out.cols, sphere.cols);
  out.setTo(cv::Scalar::all(-1));
  kerfa::ParallelRows(0, rows, 16, [&](int r0, int r1) {
    for (int r = r0; r < r1; ++r) {
      const cv::Vec3f* d = sphere.ptr<cv::Vec3f>(r);
      cv::Vec2f* o = out.ptr<cv::Vec2f>(r);
      for (int c = 0; c < cols; ++c) {
        const float k = 0.5f / d[c][2];
        // k scales the direction onto the cap's plane, and its sign tells which hemisphere the
        // direction lies in. Writing the test as a negation also skips values that are not
        // numbers, and a direction on the horizon gives an infinite k, which fails the range test
        // below.
        if (bottom ? !(k < 0) : !(k > 0)) continue;
        const float col = d[c][1] * k * F + cx;
        const float row = cy - d[c][0] * k * F;
        if (col >= 0 && col <= maxCol && row >= 0 && row <= maxRow) o[c] = cv::Vec2f(col, row);
      }
    }
  });
}

// One cap's map on the sphere map and, through each lens's sphere map, its fisheye maps.
void TopBtmFixer::buildCapMaps(cv::Mat& capMap, std::vector<cv::Mat>& lensMaps, float angle,
                               bool bottom) {
  // Composing the cap map with a lens map gives a map straight from cap pixel to fisheye pixel, so
  // a frame is resampled once instead of twice. The cap map depends only on the sphere size and
  // the angle; a search therefore repeats just the composition. The callers make sure at least one
  // lens map exists.
  const cv::Mat& first = fisheye2SphereMaps[0];
  capMap.create(topMapHeight, topMapWidth, CV_32FC2);
  sphere2Top(capMap, first.cols, first.rows, angle, bottom);
  lensMaps.clear();
  for (const cv::Mat& lens : fisheye2SphereMaps) {
    cv::Mat m(topMapHeight, topMapWidth, CV_32FC2);
    mergeInto(capMap, lens, m);
    lensMaps.push_back(m);
  }
}

void TopBtmFixer::sphereMap2TopMap() {
  if (fisheye2SphereMaps.empty()) return;
  topMap.release();
  buildCapMaps(topMap, topFisheyeMaps, topCapAngle, false);
}

void TopBtmFixer::sphereMap2TopMap2() {
  if (fisheye2SphereMaps.empty()) return;
  topMap2.release();
  buildCapMaps(topMap2, topFisheyeMaps2, refineCapAngle, false);
}

void TopBtmFixer::sphereMap2BtmMap() {
  if (fisheye2SphereMaps.empty()) return;
  buildCapMaps(btmMap, btmFisheyeMaps, btmCapAngle, true);
}

// A radial ramp, 0 at the pole and 1 from 60 % of the half width outwards. With W = 400 it reaches
// 1 at 120 pixels and is 0.5 at 60. fixTop uses one minus this value as the weight of the flow.
void TopBtmFixer::calcTopAlpha() {
  const int W = topMapWidth, H = topMapHeight;
  topAlpha.create(H, W, CV_32FC1);
  const double full = (W / 2) * 0.6;
  for (int i = 0; i < H; ++i) {
    float* row = topAlpha.ptr<float>(i);
    for (int j = 0; j < W; ++j) {
      const float dx = static_cast<float>(j - W / 2), dy = static_cast<float>(i - H / 2);
      const double r = std::sqrt(dx * dx + dy * dy) / full;
      row[j] = static_cast<float>(std::min(1.0, r));
    }
  }
}

// ---------------------------------------------------------------- seam losses

cv::Mat TopBtmFixer::remapAndBlur(const cv::Mat& image, const cv::Mat& capMap, float scale,
                                  int ksize) {
  return capView(image, capMap, scale, ksize, 6);
}

// Uses matrices of its own, so calls for different lenses can run at the same time without sharing
// the kept planes.
cv::Mat TopBtmFixer::capView(const cv::Mat& image, const cv::Mat& capMap, float scale, int ksize,
                             int threads) const {
  cv::Mat view, out;
  capViewInto(image, capMap, scale, ksize, threads, view, out);
  return out;
}

void TopBtmFixer::capViewInto(const cv::Mat& image, const cv::Mat& capMap, float scale, int ksize,
                              int threads, cv::Mat& view, cv::Mat& out) const {
  // Single-channel frames reuse this buffer from call to call. For three channels the grey
  // conversion below gives view a new type and so a new buffer, which is one more reason the
  // searches turn their frames grey first.
  view.create(topMapHeight, topMapWidth, CV_8UC(image.channels()));
  Transform::getImageNormUchar(image, view, capMap, scale, threads);
  if (image.channels() == 3) cv::cvtColor(view, view, cv::COLOR_BGR2GRAY);
  // Brings 8-bit values into the range 0 to 1, the scale on which ringLoss weighs a missing pixel
  // as 1.
  view.convertTo(out, CV_32F, 0.003921569f);
  // A kernel size of 0 skips the blur; otherwise it must be odd, and the sigma of 0 lets OpenCV
  // derive the spread from it.
  if (ksize > 0) {
    cv::GaussianBlur(out, out, cv::Size(ksize, ksize), 0, 0, cv::BORDER_REFLECT_101);
  }
}

void TopBtmFixer::getValidLossMask(cv::Mat& mask, float& radius, const float& distance,
                                   const float& far, const float& r0) {
  const int W = topMapWidth, H = topMapHeight;
  mask = cv::Mat::zeros(H, W, CV_32F);
  // The radius is a multiple of the half width: exactly 1 when distance equals far, more for a
  // nearer plane, less for a farther one. With r0 = 3, far = 27 and distance = 9 it is about
  // 1.385, so in a 400 pixel cap the disc reaches about 276 pixels from the centre and is cut off
  // at the edges.
  radius = static_cast<float>((std::sqrt(3.0) / distance - std::sqrt(3.0) / far) * r0 + 1);
  const float cx = static_cast<float>(W - 1) / 2, cy = static_cast<float>(H - 1) / 2;
  const float limit = radius * static_cast<float>(W - 1) / 2;
  for (int i = 0; i < H; ++i) {
    float* row = mask.ptr<float>(i);
    for (int j = 0; j < W; ++j) {
      const float dx = static_cast<float>(j) - cx, dy = static_cast<float>(i) - cy;
      if (dx * dx + dy * dy < limit * limit) row[j] = 1;
    }
  }
}

// Scores one candidate over the whole ring from the lens maps as they stand, so the candidate must
// be applied before the call. It writes to planes kept in the object, so two calls on one object
// must not overlap.
float TopBtmFixer::ringCapLoss(const std::vector<cv::Mat>& images, float scale,
                               const std::vector<cv::Mat>& lensMaps,
                               const std::vector<const cv::Mat*>& masks, float radius) {
  const int n = lensCount;
  // Kept from one candidate to the next: the same sizes every time, and fresh planes of this
  // size cost page faults on every candidate.
  capViews_.resize(n);
  capGrey_.resize(n);
  capValid_.resize(n);
  forEachLens(n, [&](int i) {
    capViewInto(images[i], lensMaps[i], scale, 11, 1, capGrey_[i], capViews_[i]);
    validInto(lensMaps[i], capValid_[i]);
  });
  const cv::Mat sum = ringLoss(capViews_, capValid_, topMasks, masks);
  // The share of a square cap covered by a disc of this relative radius. For radius 1 it is 0.785,
  // so thresholdSum cuts at the 60.7 % point: the 21.5 % outside the disc plus half of the inside.
  const float f = static_cast<float>(static_cast<double>(radius * radius) * M_PI / 4);
  return thresholdSum(sum, f);
}

float TopBtmFixer::computeTopLoss(const std::vector<cv::Mat>& images, float scale) {
  return ringCapLoss(images, scale, topFisheyeMaps, {&topLossMask}, topLossRadius);
}

// The floor loss also leaves out the disc around the nadir that setTopMasks cut from nadirMask.
float TopBtmFixer::computeBtmLoss(const std::vector<cv::Mat>& images, float scale) {
  return ringCapLoss(images, scale, btmFisheyeMaps, {&nadirMask, &btmLossMask}, btmLossRadius);
}

// Scores only the two seams of one lens: the one with its predecessor, whose mask has the
// predecessor's index, and the one with its successor, whose mask has its own. The result depends
// on the neighbours' current maps as well.
float TopBtmFixer::computeTopLoss(const std::vector<cv::Mat>& images, float scale, int lens) {
  const int n = lensCount;
  const int p = lens == 0 ? n - 1 : lens - 1;
  const int q = lens == n - 1 ? 0 : lens + 1;
  const int three[3] = {p, lens, q};
  cv::Mat T[3];
  forEachLens(3, [&](int k) {
    T[k] = capView(images[three[k]], topFisheyeMaps[three[k]], scale, 11, 2);
  });
  const cv::Mat& Tp = T[0];
  const cv::Mat& Tl = T[1];
  const cv::Mat& Tq = T[2];
  cv::Mat sum = deltaMap(Tp, Tl, topMasks[p]);
  sum += deltaMap(Tl, Tq, topMasks[lens]);
  // Two seams fill a smaller part of the cap than the whole ring does, so a quarter of the disc's
  // share is used, which puts the cut at a higher quantile.
  const float f = static_cast<float>(static_cast<double>(topLossRadius * topLossRadius) * 0.25 *
                                     M_PI / 4);
  return thresholdSum(sum, f);
}

// ---------------------------------------------------------------- distance search

void TopBtmFixer::applyCeiling(float ceiling, float floor) {
  // The loss mask depends on the candidate, so it is rebuilt along with the maps; a loss measured
  // before this call would use the previous candidate's mask and radius. The first camera's radius
  // stands for the ring.
  const float r0 = length(cameraPoints[0]);
  const float far = static_cast<float>(r0 * 9);
  topLossMask.release();
  getValidLossMask(topLossMask, topLossRadius, ceiling, far, r0);
  forEachLens(lensCount, [&](int i) { applyLensCeiling(i, ceiling, floor); });
}

void TopBtmFixer::applyLensCeiling(int i, float ceiling, float floor) {
  // Starts from the saved map, so candidates do not build up on each other. It recomputes only the
  // rows that the top cap can see and leaves the others as they are, which is why a search ends
  // with a full rebuild.
  Dewarp::getRealMap(savedFisheye2SphereMaps[i], fisheye2SphereMaps[i], sphereMap, 0,
                     topBandRows, point3(cameraPoints[i]), ceiling, floor);
  mergeInto(topMap, fisheye2SphereMaps[i], topFisheyeMaps[i]);
}

// The floor's counterpart: it recomputes the rows from btmBandStart down and keeps the ceiling out
// of play. setImage must have worked out the band limits first.
void TopBtmFixer::applyFloor(float floor) {
  const float r0 = length(cameraPoints[0]);
  const float far = static_cast<float>(r0 * 9);
  btmLossMask.release();
  getValidLossMask(btmLossMask, btmLossRadius, floor, far, r0);
  forEachLens(lensCount, [&](int i) {
    Dewarp::getRealMap(savedFisheye2SphereMaps[i], fisheye2SphereMaps[i], sphereMap,
                       btmBandStart, sphereHeight, point3(cameraPoints[i]), kNoPlane, floor);
    mergeInto(btmMap, fisheye2SphereMaps[i], btmFisheyeMaps[i]);
  });
}

// A loss script, when set, replaces the measurement for all kinds, so a search can run on
// prescribed losses. The callers still apply each candidate's maps before asking.
float TopBtmFixer::candidateLoss(LossKind kind, const std::vector<cv::Mat>& images, float scale,
                                 int lens, float candidate) {
  if (lossScript_) return lossScript_(kind, lens, candidate);
  switch (kind) {
    case LossKind::kTop: return computeTopLoss(images, scale);
    case LossKind::kBottom: return computeBtmLoss(images, scale);
    case LossKind::kLens: break;
  }
  return computeTopLoss(images, scale, lens);
}

// True once a search has given every lens its distances and the camera points match the lens
// count. updateHeight and the full rebuild do nothing until then.
bool TopBtmFixer::distancesComplete() const {
  const size_t n = static_cast<size_t>(lensCount);
  return lensCount > 0 && ceilingDistances.size() == n && floorDistances.size() == n &&
         cameraPoints.size() == n;
}

// The full search: a coarse sweep and a fine search for one common ceiling, the same for the
// floor, then a ceiling of its own for each lens. Without one camera point per lens it returns and
// leaves the state alone.
void TopBtmFixer::setImage(const std::vector<cv::Mat>& frames, float scale) {
  if (lensCount <= 0 || static_cast<int>(cameraPoints.size()) != lensCount) return;
  if (frames[0].depth() == CV_8U) scale = 1;
  const std::vector<cv::Mat> images = lossFrames(frames);
  sphereHeight = fisheye2SphereMaps[0].rows;
  sphereWidth = fisheye2SphereMaps[0].cols;

  const cv::Mat top = rowCoverage(sphere2TopMap);
  // The top band ends at the first row without any cap pixel. If rows 0 to 49 are covered and row
  // 50 is not, the band has 50 rows; if no row is empty it takes in the whole map.
  topBandRows = top.rows;
  for (int r = 0; r < top.rows; ++r) {
    if (top.at<float>(r) == 0) {
      topBandRows = r;
      break;
    }
  }
  const cv::Mat btm = rowCoverage(sphere2BtmMap);
  // Searched from the last row upwards: if row 449 is the lowest empty one, the bottom band starts
  // at 450.
  btmBandStart = 0;
  for (int r = btm.rows - 1; r >= 0; --r) {
    if (btm.at<float>(r) == 0) {
      btmBandStart = r + 1;
      break;
    }
  }

  const double r0 = length(cameraPoints[0]);
  float bestCeiling = kNoPlane, bestLoss = 1e10f;
  int noGain = 0;
  // The sweep steps through angles, not distances, because a plane's effect on the image shrinks
  // as it recedes. It begins at about 100000 * r0, goes on to about 125 * r0 and 62 * r0, and ends
  // near 10 * r0.
  double a = 1.5707863267948965;
  do {
    const double c = static_cast<double>(std::tan(static_cast<float>(a))) * r0;
    TBF_LOG(I, "setImage") << "To ceiling: " << c;
    applyCeiling(static_cast<float>(c), kNoPlane);
    const float L = candidateLoss(LossKind::kTop, images, scale, -1, static_cast<float>(c));
    // A loss that is not a number fails this test and counts as no gain.
    if (L < bestLoss) {
      bestCeiling = static_cast<float>(c);
      bestLoss = L;
      noGain = 0;
    } else {
      ++noGain;
    }
    TBF_LOG(I, "setImage") << noGain;
    if (noGain > 9) break;
    TBF_LOG(I, "setImage") << kLossPrefix << L;
    a -= 0.008;
  } while (a > 1.4711276743037345);

  // A range of 0 asks for fine steps in angle around the coarse result.
  bestCeiling = searchToCeilingAround(images, scale, bestCeiling, 0);
  TBF_LOG(I, "setImage") << "========";
  TBF_LOG(I, "setImage") << "Best to Ceiling" << bestCeiling;

  float bestFloor = kNoPlane;
  bestLoss = 1e10f;
  noGain = 0;
  // The same sweep for the floor, with slightly coarser steps over nearly the same interval.
  a = 1.5707863267948965;
  do {
    const double c = static_cast<double>(std::tan(static_cast<float>(a))) * r0;
    TBF_LOG(I, "setImage") << "To floor: " << c;
    applyFloor(static_cast<float>(c));
    const float L = candidateLoss(LossKind::kBottom, images, scale, -1, static_cast<float>(c));
    if (L < bestLoss) {
      bestFloor = static_cast<float>(c);
      bestLoss = L;
      noGain = 0;
    } else {
      ++noGain;
    }
    TBF_LOG(I, "setImage") << noGain;
    if (noGain > 9) break;
    TBF_LOG(I, "setImage") << kLossPrefix << L;
    a -= 0.01;
  } while (a > 1.4711276292800903);

  bestFloor = searchToFloorAround(images, scale, bestFloor, 0);
  TBF_LOG(I, "setImage") << "========";
  TBF_LOG(I, "setImage") << "Best to Floor" << bestFloor;

  // All lenses start from the common result; the pass below changes only their ceilings.
  ceilingDistances.assign(lensCount, bestCeiling);
  floorDistances.assign(lensCount, bestFloor);

  // A ceiling of 30000 or more skips the pass per lens, and the common distance stands.
  if (bestCeiling < 30000) {
    // The last candidate tried is seldom the best one, so the winning maps must be restored before
    // the lenses are scored. The found floor now takes part as well.
    applyCeiling(bestCeiling, bestFloor);
    std::vector<float> losses(lensCount);
    for (int i = 0; i < lensCount; ++i) {
      losses[i] = candidateLoss(LossKind::kLens, images, scale, i, ceilingDistances[i]);
    }
    // Highest loss first; a loss that is not a number sorts last, so the order stays a strict
    // weak one.
    std::vector<int> order(lensCount);
    std::iota(order.begin(), order.end(), 0);
    auto key = [&](int i) { return std::isnan(losses[i]) ? -INFINITY : losses[i]; };
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return key(x) > key(y); });

    // The worst lens goes first. Each loss involves the neighbours' maps, so later lenses are
    // matched against neighbours already adjusted, and their starting loss is measured again here.
    for (int l : order) {
      std::cout << "lens #" << l << "Loss\t" << losses[l] << std::endl;
      const float c0 = ceilingDistances[l];
      const float cp = length(cameraPoints[l]);
      float best = candidateLoss(LossKind::kLens, images, scale, l, c0);
      const float theta0 = std::atan2(c0, cp);
      int count[2] = {0, 0};
      // Tries angles alternately on both sides of theta0: even k moves outwards, odd k inwards,
      // and k = 1 repeats the start. With c0 = 10 and cp = 1 the first steps give about 10.05 and
      // 9.95. The largest offset is 14 steps, or 0.007 radians.
      for (int k = 1; k < 30; ++k) {
        const int d = k % 2;
        const int s = k / 2;
        const double sign = d == 0 ? 1 : -1;
        const double c =
            static_cast<double>(std::tan(static_cast<float>(sign * s * 0.0005 + theta0))) *
            static_cast<double>(cp);
        // The tangent turns negative once the angle passes 90 degrees, so a negative distance,
        // like one beyond 10000, means this side is exhausted. Setting its count to 4 closes it.
        if (c > 10000 || c < 0) {
          count[d] = 4;
          continue;
        }
        if (count[d] > 3) continue;
        std::cout << "To ceiling: " << c;
        applyLensCeiling(l, static_cast<float>(c), bestFloor);
        const float L = candidateLoss(LossKind::kLens, images, scale, l, static_cast<float>(c));
        std::cout << " Loss: " << L << std::endl;
        // Counts the misses in a row on this side. Four close it, a gain sets it back to 0, and
        // the loop ends when both sides are closed.
        ++count[d];
        if (L < best) {
          ceilingDistances[l] = static_cast<float>(c);
          best = L;
          count[d] = 0;
        }
        if (count[0] >= 4 && count[1] > 3) break;
      }
      // Puts the winner back over the last candidate, since the next lens may be a neighbour that
      // is compared with this map.
      applyLensCeiling(l, ceilingDistances[l], bestFloor);
    }
  }

  // The candidates rewrote only the polar bands. This rebuilds the full height with the final
  // distances, and the hole check must see that result.
  updateFisheye2SphereMap();
  // Cleared before the check, so the owner sees this search's result and sets its top master.
  hasTopHole = false;
  checkTopHole();
}

void TopBtmFixer::setImage(const std::vector<cv::UMat>& images, float scale) {
  std::vector<cv::Mat> host(images.size());
  for (size_t i = 0; i < images.size(); ++i) images[i].copyTo(host[i]);
  setImage(host, scale);
}

// Looks on both sides of the centre for the ceiling with the lowest loss and returns it. The maps
// are left at the last candidate tried, so the caller has to apply the result.
float TopBtmFixer::searchToCeilingAround(const std::vector<cv::Mat>& images, float scale,
                                         float centre, float range) {
  TBF_LOG(I, "searchToCeilingAround") << "Search distance to ceiling around " << centre;
  // A range gives linear steps of a fifth of it: around 2.5 with a range of 0.3 the step is 0.06
  // and the trials reach from 2.26 to 2.80, the far side getting one more. Without a range, 31
  // trials move by 0.001 radians around the centre's angle.
  const float step = range != 0 ? range * 2 / 10 : 0.0f;
  const int trials = range != 0 ? 11 : 31;
  const float p0 = length(cameraPoints[0]);
  const float theta0 = std::atan2(centre, p0);
  float best = centre, bestLoss = 10000;
  int count[2] = {0, 0};
  for (int k = 0; k < trials; ++k) {
    const int d = k % 2, s = k / 2;
    const float sign = d == 0 ? 1.0f : -1.0f;
    float c;
    if (step > 0) {
      c = centre + sign * static_cast<float>(s) * step;
    } else {
      c = static_cast<float>(
          static_cast<double>(std::tan(static_cast<float>(sign * s * 0.001 + theta0))) *
          static_cast<double>(p0));
    }
    // Out of bounds, or past 90 degrees where the tangent turns negative: this side is closed by
    // giving it the count at which it is skipped.
    if (c > 10000 || c < 0) {
      count[d] = 5;
      continue;
    }
    if (count[d] >= 5) continue;
    TBF_LOG(I, "searchToCeilingAround") << "To ceiling: " << c;
    applyCeiling(c, kNoPlane);
    const float L = candidateLoss(LossKind::kTop, images, scale, -1, c);
    TBF_LOG(I, "searchToCeilingAround") << kLossPrefix << L;
    ++count[d];
    // A gain reopens this side for five more misses. If no candidate gives a usable loss, the
    // centre is returned.
    if (L < bestLoss) {
      best = c;
      bestLoss = L;
      count[d] = 0;
    }
    if (count[0] >= 5 && count[1] > 4) break;
  }
  return best;
}

float TopBtmFixer::searchToFloorAround(const std::vector<cv::Mat>& images, float scale,
                                       float centre, float range) {
  TBF_LOG(I, "searchToFloorAround") << "Search distance to floor around " << centre;
  // Coarser than the ceiling's: with a range of 0.3 the step is 0.15, so a floor of 1.5 leads to
  // trials at 1.5 twice, then 1.65, 1.35 and 1.80.
  const float step = range != 0 ? (range + range) * 0.25f : 0.0f;
  const int trials = range != 0 ? 5 : 31;
  const float p0 = length(cameraPoints[0]);
  const float theta0 = std::atan2(centre, p0);
  float best = centre, bestLoss = 10000;
  int count[2] = {0, 0};
  for (int k = 0; k < trials; ++k) {
    const int d = k % 2, s = k / 2;
    const float sign = d == 0 ? 1.0f : -1.0f;
    float c;
    if (step != 0) {
      c = centre + sign * static_cast<float>(s) * step;
    } else {
      c = static_cast<float>(
          static_cast<double>(std::tan(static_cast<float>(sign * s * 0.001 + theta0))) *
          static_cast<double>(p0));
    }
    if (c > 10000 || c < 0) {
      count[d] = 5;
      continue;
    }
    if (count[d] >= 5) continue;
    TBF_LOG(I, "searchToFloorAround") << "To floor: " << c;
    applyFloor(c);
    const float L = candidateLoss(LossKind::kBottom, images, scale, -1, c);
    TBF_LOG(I, "searchToFloorAround") << kLossPrefix << L;
    ++count[d];
    if (L < bestLoss) {
      best = c;
      bestLoss = L;
      count[d] = 0;
    }
    if (count[0] >= 5 && count[1] > 4) break;
  }
  // When even the best floor matches poorly, the lowest 20 degrees are marked to be hidden by
  // maskSphereAlpha. This also happens when no candidate could be scored, since bestLoss then
  // keeps its starting value.
  if (static_cast<double>(bestLoss) > 0.01) btmMaskAngle = 20;
  return best;
}

void TopBtmFixer::updateHeight(const std::vector<cv::Mat>& frames, float scale,
                               bool updateCeiling, bool updateFloor) {
  // Before the first search there is nothing to search around.
  if (!distancesComplete()) return;
  if (frames[0].depth() == CV_8U) scale = 1;
  const std::vector<cv::Mat> images = lossFrames(frames);
  if (updateCeiling) {
    // The search runs around the mean of the lenses, and its result then replaces the individual
    // ceilings: 2.4, 2.5, 2.6 and 2.7 are searched around 2.55 and end up equal.
    const float centre =
        std::accumulate(ceilingDistances.begin(), ceilingDistances.end(), 0.0f) /
        static_cast<float>(lensCount);
    const float c = searchToCeilingAround(images, scale, centre, 0.3f);
    TBF_LOG(I, "updateHeight") << "updated to ceiling: " << c;
    std::fill(ceilingDistances.begin(), ceilingDistances.end(), c);
  }
  if (updateFloor) {
    // The searches store one common floor for all lenses, so the first entry can stand for them.
    const float c = searchToFloorAround(images, scale, floorDistances[0], 0.3f);
    TBF_LOG(I, "updateHeight") << "updated to floor: " << c;
    std::fill(floorDistances.begin(), floorDistances.end(), c);
  }
  // Runs even when neither distance was to be updated, so the maps always end up matching the
  // stored distances.
  updateFisheye2SphereMap();
}

void TopBtmFixer::updateHeight(const std::vector<cv::UMat>& images, float scale,
                               bool updateCeiling, bool updateFloor) {
  std::vector<cv::Mat> host(images.size());
  for (size_t i = 0; i < images.size(); ++i) images[i].copyTo(host[i]);
  updateHeight(host, scale, updateCeiling, updateFloor);
}

// Rebuilds each lens map in full from its saved map and the stored distances. panoType 0 uses the
// lens's own camera point; the other types use a point shared with a neighbour, with the lens's
// own view kept at the poles.
void TopBtmFixer::updateFisheye2SphereMap() {
  if (!distancesComplete()) return;
  kerfa::ParallelBands(lensCount, [&](int b) {
    const cv::Point3f own = point3(cameraPoints[b]);
    if (panoType == 0) {
      Dewarp::getRealMap(savedFisheye2SphereMaps[b], fisheye2SphereMaps[b], sphereMap, own,
                         ceilingDistances[b], floorDistances[b]);
      return;
    }
    const cv::Mat& saved = savedFisheye2SphereMaps[b];
    cv::Mat A(saved.rows, saved.cols, CV_32FC2), B(saved.rows, saved.cols, CV_32FC2);
    Dewarp::getRealMap(saved, A, sphereMap, own, ceilingDistances[b], floorDistances[b]);
    int nb = b;
    // Type 2 pairs a lens with the one before it, type 1 with the one after it, wrapping at the
    // ends of the ring. The midpoint of the two camera points becomes the viewpoint of B.
    if (panoType == 2) nb = b == 0 ? lensCount - 1 : b - 1;
    if (panoType == 1) nb = b == lensCount - 1 ? 0 : b + 1;
    const cv::Vec3f pm = (cameraPoints[b] + cameraPoints[nb]) * 0.5f;
    Dewarp::getRealMap(saved, B, sphereMap, point3(pm), ceilingDistances[b], floorDistances[b]);
    const int n = static_cast<int>(sphereHeight * 0.2);
    auto blendRow = [&](int row, float o) {
      if (row < 0 || row >= B.rows) return;
      // t is the share of B. It stays 0 over the first 30 % of the band and then rises evenly to
      // 1. With a height of 1000 the band has 200 rows: row 60 is still pure A, row 130 is half
      // and half, and rows from 200 on are pure B.
      const float t = o < 0.3f ? 0.0f : 1 - (1 - o) / 0.7f;
      cv::addWeighted(A.row(row), 1 - t, B.row(row), t, 0, B.row(row));
    };
    for (int i = 0; i < n; ++i) {
      const float o = static_cast<float>(i) / static_cast<float>(n);
      blendRow(i, o);
      // The bottom band mirrors the top one. Each band covers a fifth of the height, so they do
      // not meet and no row is blended twice.
      blendRow(sphereHeight - 1 - i, o);
    }
    B.copyTo(fisheye2SphereMaps[b]);
  });
}

// ---------------------------------------------------------------- flow refinement

void TopBtmFixer::refineTopWithOpticalFlow(const std::vector<cv::Mat>& images, float scale) {
  if (fisheye2SphereMaps.empty()) return;
  // The refinement has its own cap angle and must build its cap maps from the lens maps as the
  // search left them, so it belongs after setImage or updateHeight.
  sphereMap2TopMap2();
  const cv::Mat& first = fisheye2SphereMaps[0];
  sphere2TopMap2.release();
  sphere2TopMap2.create(first.rows, first.cols, CV_32FC2);
  top2Sphere(sphere2TopMap2, sphereMap, topMapWidth, topMapHeight, refineCapAngle, false);
  TBF_LOG(I, "refineTopWithOpticalFlow") << "Refine with optical flow";
  const float s = images[0].depth() != CV_8U ? scale : 1.0f;
  refine(images, s);
}

void TopBtmFixer::refineTopWithOpticalFlow(const std::vector<cv::UMat>& images, float scale) {
  std::vector<cv::Mat> host(images.size());
  for (size_t i = 0; i < images.size(); ++i) images[i].copyTo(host[i]);
  refineTopWithOpticalFlow(host, scale);
}

void TopBtmFixer::refine(const std::vector<cv::Mat>& images, float scale) {
  const int n = lensCount;
  const int c = images[0].channels();
  std::vector<cv::Mat> G(n);
  // All grey views must exist before the next loop, because each lens is compared with all the
  // others.
  kerfa::ParallelBands(n, [&](int i) {
    G[i] = cv::Mat(topMapHeight, topMapWidth, CV_8UC(c));
    Transform::getImageNormUchar(images[i], G[i], topFisheyeMaps2[i], scale, 6);
    if (c == 3) cv::cvtColor(G[i], G[i], cv::COLOR_BGR2GRAY);
  });
  kerfa::ParallelBands(n, [&](int k) {
    cv::Mat sum = cv::Mat::zeros(topMapHeight, topMapWidth, CV_32FC2);
    cv::Mat flow = cv::Mat::zeros(topMapHeight, topMapWidth, CV_32FC2);
    // Each band creates its own flow object, so no state is shared between threads.
    auto of = lumo::of::OpticalFlow::create(lumo::of::ALGO_DIS, true);
    for (int i = 0; i < n; ++i) {
      if (i == k) continue;
      flow.setTo(cv::Scalar::all(0));
      // Each call starts from the flow the last one left: three rounds of refinement.
      of->calc(G[i], G[k], flow);
      of->calc(G[i], G[k], flow);
      of->calc(G[i], G[k], flow);
      sum += flow;
    }
    // Divides by n and not by n - 1: the lens's flow to itself is zero but still counts, so the
    // lenses move towards a common mean. With two lenses 4 pixels apart, each moves 2 and they
    // meet in the middle.
    sum = sum * (1 / static_cast<float>(n));
    // Writes only lens k's map and reads cap maps built beforehand, so the order in which the
    // lenses finish does not matter.
    fixTop(fisheye2SphereMaps[k], sphere2TopMap2, topFisheyeMaps2[k], sum, topAlpha);
  });
}

// Bends a lens map inside the cap: each sphere pixel looks up its cap position, moves it by the
// weighted flow and takes the fisheye position found there. Pixels outside the cap keep their
// values.
void TopBtmFixer::fixTop(cv::Mat& map, const cv::Mat& sphere2Cap, const cv::Mat& cap2Fisheye,
                         cv::Mat flow, cv::Mat alpha) {
  const float maxX = static_cast<float>(cap2Fisheye.cols - 1);
  const float maxY = static_cast<float>(cap2Fisheye.rows - 1);
  const int rows = std::min(map.rows, sphere2Cap.rows), cols = std::min(map.cols, sphere2Cap.cols);
  for (int r = 0; r < rows; ++r) {
    const cv::Vec2f* s = sphere2Cap.ptr<cv::Vec2f>(r);
    cv::Vec2f* m = map.ptr<cv::Vec2f>(r);
    for (int c = 0; c < cols; ++c) {
      const float x = s[c][0], y = s[c][1];
      if (x < 0) continue;
      // The full flow applies at the pole and none where the alpha reaches 1, so the bent part
      // joins the rest of the map without a step.
      const float w = 1 - capSample<1>(alpha, x, y)[0];
      const cv::Vec2f f = capSample<2>(flow, x, y);
      float xs = x + w * f[0], ys = y + w * f[1];
      // Written as a negation so that a flow value that is not a number lands on the edge and does
      // not pass through the clamp.
      if (!(xs < maxX)) xs = maxX;
      if (!(ys < maxY)) ys = maxY;
      xs = std::max(xs, 0.0f);
      ys = std::max(ys, 0.0f);
      m[c] = capSample<2>(cap2Fisheye, xs, ys);
    }
  }
}

// ---------------------------------------------------------------- top hole and alpha masks

void TopBtmFixer::checkTopHole() {
  // Looks for lenses whose first covered row is not row 0 and keeps the deepest uncovered row of
  // them all. It sets hasTopHole but does not clear it; setImage does that beforehand.
  int deepest = -1;
  for (int n = 0; n < lensCount && n < static_cast<int>(fisheye2SphereMaps.size()); ++n) {
    const cv::Mat m = map2mask(fisheye2SphereMaps[n], CV_32F);
    int r = m.rows;  // a map without any image row has its hole all the way down
    for (int i = 0; i < m.rows; ++i) {
      if (cv::countNonZero(m.row(i)) > 0) {
        r = i;
        break;
      }
    }
    if (r > 0) {
      hasTopHole = true;
      TBF_LOG(W, "checkTopHole") << "lumo: Lens #" << n << " has top hole. ";
      deepest = std::max(deepest, r - 1);
    }
  }
  if (hasTopHole) {
    // Goes a few rows past the hole before converting to degrees. With a deepest uncovered row of
    // 9 and a height of 1000, 15 / 1000 * 180 gives 2.7 degrees.
    topMasterAlphaAngle =
        static_cast<float>(deepest + 6) / static_cast<float>(sphereHeight) * 180;
    TBF_LOG(I, "checkTopHole") << "set top master alpha mask angle to " << topMasterAlphaAngle;
  } else {
    TBF_LOG(I, "checkTopHole") << "no top hole detected " << topMasterAlphaAngle;
  }
}

// Ones with a zero band at each pole. For 500 rows, a top angle of 10 clears rows 0 to 27 and a
// bottom angle of 20 clears rows 443 to 499. An angle of 0 still clears the outermost row.
cv::Mat TopBtmFixer::getAlphaMask(int rows, int cols, float topAngle, float btmAngle) {
  cv::Mat m = cv::Mat::ones(rows, cols, CV_32FC1);
  const int h = std::min(rows, static_cast<int>(topAngle / 180 * static_cast<float>(rows - 1)) + 1);
  if (h > 0) m.rowRange(0, h).setTo(cv::Scalar::all(0));
  const int d =
      std::max(0, static_cast<int>((180 - btmAngle) / 180 * static_cast<float>(rows - 1)));
  if (d < rows) m.rowRange(d, rows).setTo(cv::Scalar::all(0));
  return m;
}

// Multiplies in place through views into the alpha stack. One mask serves all lenses, so the ROIs
// must have the same size as the first.
void TopBtmFixer::maskSphereAlpha(cv::Mat& alpha) {
  if (mapROIs.empty()) return;
  const cv::Mat m = getAlphaMask(mapROIs[0].height, mapROIs[0].width, topMaskAngle, btmMaskAngle);
  for (const cv::Rect& R : mapROIs) {
    cv::Mat block = alpha(R);
    cv::multiply(block, m, block);
  }
}

void TopBtmFixer::maskSphereAlpha(cv::UMat& alpha) {
  cv::Mat host;
  alpha.copyTo(host);
  maskSphereAlpha(host);
  host.copyTo(alpha);
}

// Rises from 0 to 1 between angle and angle + width, counted from the top and mirrored at the
// bottom. For 500 rows with both at 10 degrees, the ramp starts at row 27.8 and row 41 gets about
// 0.48.
cv::Mat TopBtmFixer::getTopAlphaMask(int rows, int cols, float angle, float width) {
  cv::Mat m = cv::Mat::ones(rows, cols, CV_32FC1);
  int last = static_cast<int>((angle + width) / 180 * static_cast<float>(rows));
  if (last < 0) return m;
  // A band deeper than the image covers all of it, never more.
  last = std::min(last, rows - 1);
  const float start = angle / 180 * static_cast<float>(rows);
  for (int g = 0; g <= last; ++g) {
    float v;
    if (width > 0) {
      v = (static_cast<float>(g) - start) / width * 180 / static_cast<float>(rows);
      v = std::min(std::max(v, 0.0f), 1.0f);
    } else {
      // Without a width the ramp becomes a hard step: with an angle of 10 and 500 rows, rows 0 to
      // 27 are 0 and row 28 onwards stays 1.
      v = start < static_cast<float>(g) ? 1.0f : 0.0f;
    }
    m.row(g).setTo(cv::Scalar::all(v));
    m.row(rows - 1 - g).setTo(cv::Scalar::all(v));
  }
  return m;
}

// Gives the polar bands to one lens. The mask is mirrored, so the band at the bottom goes to the
// master along with the one at the top. Without a valid master index nothing changes.
void TopBtmFixer::setTopMaster(cv::Mat& alpha, cv::Mat& alphaIndex) {
  if (mapROIs.empty() || topMasterIndex < 0 ||
      topMasterIndex >= static_cast<int>(mapROIs.size())) {
    return;
  }
  cv::Mat m = getTopAlphaMask(mapROIs[0].height, mapROIs[0].width, topMasterAlphaAngle, 0);
  for (const cv::Rect& R : mapROIs) {
    cv::Mat block = alpha(R);
    cv::multiply(block, m, block);
  }
  // Clearing must come before adding: once all lenses are 0 in the bands, adding the inverted mask
  // gives the master exactly 1 there. The mask has no ramp, so alphas outside the bands stay as
  // they were.
  m = 1 - m;
  TBF_LOG(I, "setTopMaster") << "use #" << topMasterIndex << " as top master.";
  cv::Mat master = alpha(mapROIs[topMasterIndex]);
  master += m;
  // The bands now have a different set of contributing lenses, so the index has to be rebuilt to
  // agree with the alphas.
  getAlphaIndex(alpha, mapROIs, alphaIndex, 8);
}

void TopBtmFixer::setTopMaster(cv::UMat& alpha, cv::UMat& alphaIndex) {
  cv::Mat a, idx;
  alpha.copyTo(a);
  alphaIndex.copyTo(idx);
  setTopMaster(a, idx);
  a.copyTo(alpha);
  idx.copyTo(alphaIndex);
}

}  // namespace vlm
