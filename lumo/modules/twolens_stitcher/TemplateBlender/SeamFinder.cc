/*
 * Finds a seam between each pair of neighbouring lenses on a pitched copy of the sphere and turns
 * the cuts into feathered blend alphas. The set-up runs in a fixed order: setSphereMap makes the
 * rotation maps, setEye2SphereAlpha uses them to turn the lens masks, and setEye2SphereMap uses
 * both to build lens maps for the turned sphere. After that setImage can run for each frame: it
 * warps the images, cuts them pair by pair, turns the cuts back and writes the alphas. Those
 * alphas share pixels with the Mats the caller handed in, so the results appear there.
 */
#include "twolens_stitcher/TemplateBlender/SeamFinder.h"

#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/seam_finders.hpp>

#include <algorithm>
#include <cmath>
#include <exception>

#include "kerfabase/parallel_rows.h"
#include "lens/lens_map.h"
#include "logging/llog.h"
#include "twolens_stitcher/ColorAdjustment/TransformSampler.h"

namespace vlm {

namespace {

// Rows [k chunk, (k + 1) chunk) on worker k of `threads`, all joined.
template <typename Body>
void rowBands(int rows, int threads, Body body) {
  // The chunk is rounded up so that no row is left over: 10 rows on 4 threads give chunks of 3, as
  // 0-3, 3-6, 6-9 and 9-10. With few rows the last bands can start past the end and do nothing.
  if (threads <= 0 || rows <= 0) return;
  const int chunk = (threads + rows - 1) / threads;
  kerfa::ParallelBands(threads, [&](int k) {
    const int begin = k * chunk, end = std::min(rows, (k + 1) * chunk);
    for (int r = begin; r < end; ++r) body(r);
  });
}

}  // namespace

SeamFinder::SeamFinder()
    : morphKernel(cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5), cv::Point(2, 2))) {}

// A mask of the wrong size is replaced, but one of the right size and another type is left as it
// is. The comparison is made in double, so a float alpha of 0.2f, which is slightly above 0.2,
// counts as inside.
void SeamFinder::getMaskFromAlpha(const cv::Mat& alpha, cv::Mat& mask, int threads) {
  if (mask.size() != alpha.size()) mask = cv::Mat::zeros(alpha.size(), CV_8UC1);
  if (alpha.type() != CV_32FC1 || mask.type() != CV_8UC1) return;
  rowBands(alpha.rows, threads, [&](int r) {
    const float* a = alpha.ptr<float>(r);
    uchar* m = mask.ptr<uchar>(r);
    for (int c = 0; c < alpha.cols; ++c) m[c] = static_cast<double>(a[c]) > 0.2 ? 255 : 0;
  });
}

// For each sphere pixel, rotates its direction and stores the column and row where the rotated
// direction lies. Columns run against the azimuth: with 400 columns and 201 rows, direction (0, 1,
// 0) has azimuth and polar angle of a quarter turn and lands at x = 300, y = 100. On mismatched
// sizes or types the map is left untouched.
void SeamFinder::getRotMap(cv::Mat& map, const cv::Mat& rotation, int threads) {
  if (map.type() != CV_32FC2 || map.size() != sphereMap.size() || sphereMap.type() != CV_32FC3 ||
      rotation.type() != CV_32FC1 || rotation.rows != 3 || rotation.cols != 3) {
    return;
  }
  cv::Matx33f R;
  for (int i = 0; i < 9; ++i) R.val[i] = rotation.at<float>(i / 3, i % 3);
  constexpr float kTwoPi = 6.2831855f;
  constexpr double kPi = 3.141592653589793;
  const float cols = static_cast<float>(map.cols);
  const double rowsM1 = map.rows - 1;
  rowBands(map.rows, threads, [&](int r) {
    const cv::Vec3f* s = sphereMap.ptr<cv::Vec3f>(r);
    cv::Vec2f* out = map.ptr<cv::Vec2f>(r);
    for (int c = 0; c < map.cols; ++c) {
      const cv::Vec3f d = R * s[c];
      const float n = std::sqrt(d.dot(d));
      // Rounding can push the ratio just past 1 or -1, where acos would return NaN.
      const float polar = std::acos(std::min(1.0f, std::max(-1.0f, d[2] / n)));
      const float azimuth = std::fmod(std::atan2(d[1] / n, d[0] / n) + kTwoPi, kTwoPi);
      out[c] = cv::Vec2f((kTwoPi - azimuth) / kTwoPi * cols,
                         static_cast<float>(polar / kPi * rowsM1));
    }
  });
}

// Scales the lenses' alphas in place so that they sum to one at each pixel: 0.6 and 0.2 become
// 0.75 and 0.25. One Mat of the wrong type, or smaller than the first, leaves the whole list
// unchanged.
void SeamFinder::normalizeAlpha(std::vector<cv::Mat>& list, int threads) {
  if (list.empty()) return;
  const int rows = list[0].rows, cols = list[0].cols;
  for (const cv::Mat& a : list) {
    if (a.type() != CV_32FC1 || a.rows < rows || a.cols < cols) return;
  }
  rowBands(rows, threads, [&](int r) {
    for (int c = 0; c < cols; ++c) {
      float s = 0.0f;
      for (cv::Mat& a : list) s += a.ptr<float>(r)[c];
      // Written as a negation so that a NaN sum is skipped along with zero.
      if (!(s > 0.0f)) continue;
      for (cv::Mat& a : list) a.ptr<float>(r)[c] /= s;
    }
  });
}

// The two maps pitch by opposite angles: rotMap takes masks to the turned sphere and rotMapBack
// brings the cuts home. Masks and lens maps built earlier are not refreshed here, so a new sphere
// map needs the other two setters again.
void SeamFinder::setSphereMap(const cv::Mat& map) {
  sphereMap = map;
  for (int pass = 0; pass < 2; ++pass) {
    cv::Mat R = cv::Mat::eye(3, 3, CV_32F);
    Transform::rotPitch(pass == 0 ? 90.0f : -90.0f, R.ptr<float>());
    cv::Mat& target = pass == 0 ? rotMap : rotMapBack;
    if (target.size() != sphereMap.size() || target.type() != CV_32FC2) {
      target.create(sphereMap.size(), CV_32FC2);
    }
    getRotMap(target, R, 8);
  }
}

void SeamFinder::setEye2SphereAlpha(std::vector<cv::Mat>& list) {
  rotMasks.clear();
  baseAlphas.clear();
  // Copies only the Mat headers, so the normalising below changes the caller's pixels.
  alphas = list;
  normalizeAlpha(alphas, 8);
  for (const cv::Mat& a : alphas) {
    cv::Mat mask;
    getMaskFromAlpha(a, mask, 8);
    cv::Mat turned = cv::Mat::zeros(mask.size(), CV_8UC1);
    Transform::getImageT<cv::Vec<uchar, 1>>(mask, turned, rotMap, 0, 0);
    rotMasks.push_back(turned);
    // A deep copy, because setImage overwrites alphas. Each frame is then limited by the set-up
    // alpha and not by the previous frame's result.
    baseAlphas.push_back(a.clone());
  }
}

// Joins the rotation and the lens map into one, so setImage warps an image straight to the turned
// sphere in a single pass. Pixels outside the lens mask stay at (0, 0). A lens whose sizes or type
// do not fit still gets an all-zero map, which keeps the indices in step with the lenses.
void SeamFinder::setEye2SphereMap(const std::vector<cv::Mat>& maps) {
  rotEye2SphereMaps.clear();
  for (size_t i = 0; i < maps.size(); ++i) {
    const cv::Mat& lensMap = maps[i];
    cv::Mat turned = cv::Mat::zeros(lensMap.size(), CV_32FC2);
    if (i < rotMasks.size() && lensMap.type() == CV_32FC2 && rotMasks[i].size() == turned.size() &&
        rotMap.size() == turned.size()) {
      const cv::Mat& mask = rotMasks[i];
      kerfa::ParallelRows(0, turned.rows, 1, [&](int begin, int end) {
        for (int r = begin; r < end; ++r) {
          const uchar* m = mask.ptr<uchar>(r);
          const cv::Vec2f* p = rotMap.ptr<cv::Vec2f>(r);
          cv::Vec2f* out = turned.ptr<cv::Vec2f>(r);
          for (int c = 0; c < turned.cols; ++c) {
            if (!m[c] || (p[c][0] == 0.0f && p[c][1] == 0.0f)) continue;
            Transform::slerp00(lensMap, p[c], out[c], 2);
          }
        }
      });
    }
    rotEye2SphereMaps.push_back(turned);
  }
}

void SeamFinder::seamCut(const cv::Mat& image0, const cv::Mat& image1, cv::Mat& mask0,
                         cv::Mat& mask1) {
  // The finder takes UMats; on the host they share the Mats' pixels, so the cut lands in the
  // masks.
  cv::Mat f0, f1;
  image0.convertTo(f0, CV_32FC3, 1.0, 0.0);
  image1.convertTo(f1, CV_32FC3, 1.0, 0.0);
  std::vector<cv::UMat> images = {f0.getUMat(cv::ACCESS_READ), f1.getUMat(cv::ACCESS_READ)};
  std::vector<cv::UMat> masks = {mask0.getUMat(cv::ACCESS_RW), mask1.getUMat(cv::ACCESS_RW)};
  // Both images span the whole turned sphere, so they share one origin and overlap fully; the
  // masks decide where there is something to cut.
  const std::vector<cv::Point> corners = {cv::Point(0, 0), cv::Point(0, 0)};
  cv::detail::GraphCutSeamFinder finder(cv::detail::GraphCutSeamFinderBase::COST_COLOR, 10000.0f,
                                        1000.0f);
  finder.find(images, corners, masks);
}

// Returns false, with a log record, when the input or set-up does not fit or when a stage throws.
bool SeamFinder::setImage(const std::vector<cv::Mat>& images) {
  const size_t n = images.size();
  const char* refused = nullptr;
  if (n != rotMasks.size() || n != rotEye2SphereMaps.size() || n != alphas.size() ||
      n != baseAlphas.size()) {
    refused = "an image count unlike the lens count set up";
  } else if (n < 2 || n % 2 != 0) {
    refused = "an odd lens count (neighbouring cuts would share a mask at once)";
  } else {
    for (const cv::Mat& m : images) {
      if (m.type() != CV_8UC3 || m.empty() || m.dims != 2) refused = "images that are not 8-bit BGR";
    }
    for (size_t i = 0; i < n && !refused; ++i) {
      if (rotMasks[i].size() != rotEye2SphereMaps[i].size() || rotMapBack.empty() ||
          alphas[i].size() != rotMapBack.size() || baseAlphas[i].size() != alphas[i].size()) {
        refused = "a set-up whose maps and alphas differ in size";
      }
    }
  }
  if (refused) {
    LLOG(E) << "lumo: seam finder refuses " << n << " images for " << rotMasks.size()
            << " lenses: " << refused;
    return false;
  }
  const int count = static_cast<int>(n);
  try {
    std::vector<cv::Mat> warped(n), cuts(n);
    kerfa::ParallelBands(count, [&](int i) {
      warped[i] = cv::Mat::zeros(rotEye2SphereMaps[i].size(), CV_8UC3);
      Transform::getImageT<cv::Vec3b>(images[i], warped[i], rotEye2SphereMaps[i], rotMasks[i], 0,
                                      1);
    });
    // The cuts are made in the masks themselves, so they work on clones and rotMasks stays whole
    // for the next frame.
    for (size_t i = 0; i < n; ++i) cuts[i] = rotMasks[i].clone();
    // Pairs sharing a mask never run at once: even pairs first, then odd ones.
    for (int stage = 0; stage < 2; ++stage) {
      // Four lenses give pairs (0,1) and (2,3), then (1,2) and (3,0). Three would put (0,1) and
      // (2,0) in the first stage, both writing mask 0. The second stage starts from the masks the
      // first one has already cut.
      const int pairs = (count - stage + 1) / 2;
      kerfa::ParallelBands(pairs, [&](int k) {
        // Host UMats on this short-lived worker: querying OpenCL would start the device's
        // runtime (and its signal stacks) from here.
        cv::ocl::setUseOpenCL(false);
        const int l = 2 * k + stage;
        const int m = (l + 1) % count;
        seamCut(warped[l], warped[m], cuts[l], cuts[m]);
      });
      cutCount_ += pairs;
    }
    std::vector<cv::Mat> result(n);
    kerfa::ParallelBands(count, [&](int c) {
      cv::Mat m = cv::Mat::zeros(sphereMap.size(), CV_8UC1);
      Transform::getImageT<cv::Vec<uchar, 1>>(cuts[c], m, rotMapBack, 0, 0);
      // Dilating and then eroding closes small holes and gaps in the turned-back cut.
      cv::dilate(m, m, morphKernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                 cv::morphologyDefaultBorderValue());
      cv::erode(m, m, morphKernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                cv::morphologyDefaultBorderValue());
      cv::Mat d;
      cv::distanceTransform(m, d, cv::DIST_L1, 3, CV_32F);
      // Makes a ramp 100 pixels wide inside the cut: 25 steps from the edge gives 0.25, and 100 or
      // more gives 1. Taking the minimum keeps it from rising above the lens's set-up alpha.
      d *= 0.01f;
      cv::threshold(d, d, 1.0, 1.0, cv::THRESH_TRUNC);
      cv::min(d, baseAlphas[c], result[c]);
    });
    // Written only once every lens is done, so a failed stage leaves the alphas whole.
    for (size_t c = 0; c < n; ++c) result[c].copyTo(alphas[c]);
    return true;
  } catch (const std::exception& e) {
    LLOG(E) << "lumo: seam finder stage failed, alphas left as they were: " << e.what();
    return false;
  }
}

}  // namespace vlm
