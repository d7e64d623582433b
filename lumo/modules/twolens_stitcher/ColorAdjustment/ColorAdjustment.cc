/*
 * Matches the exposure of two lenses by comparing their pixels where both see the same directions.
 * The sphere map gives maps that turn the panorama by 90 degrees and back, and the alphas and
 * eye-to-sphere maps are resampled through the first, so the sphere map has to be set before them.
 * Each pair of lens images is then sampled in the turned panorama, where statistics run over
 * windows of columns. Depending on the method, setImage turns them into a gain image, turned back
 * to the normal panorama, or into one tone table per lens.
 */
#include "twolens_stitcher/ColorAdjustment/ColorAdjustment.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "kerfabase/logging/llog.h"
#include "kerfabase/parallel_rows.h"
#include "twolens_stitcher/ColorAdjustment/TransformSampler.h"
#include "twolens_stitcher/ColorAdjustment/ratioCalibration.h"

namespace vlm {
namespace {

constexpr float kTwoPi = 6.2831855f;

// Row of band index r of an image of `rows` rows; a band may start before row 0 and wraps.
inline int bandRow(int r, int rows) { return ((r % rows) + rows) % rows; }

// The largest channel difference decides whether a pixel pair is used. For (10, 20, 30) and (12,
// 15, 31) it is 5.
template <typename V>
inline int largestDifference(const V* a, const V* b, int cn) {
  int d = 0;
  for (int ch = 0; ch < cn; ++ch) d = std::max(d, std::abs(int(a[ch]) - int(b[ch])));
  return d;
}

// Adds a pixel pair to both means or to neither, so the two always describe the same directions.
// The caller must pass zeroed means; they stay zero when no pair qualifies.
template <typename V>
void accumulateMeans(const cv::Mat& image0, const cv::Mat& image1, const cv::Mat& mask,
                     cv::Scalar& mean0, cv::Scalar& mean1, int first, int end, int threshold) {
  const int cn = image0.channels();
  const int rows = image0.rows;
  long long count = 0;
  for (int r = first; r < end; ++r) {
    const int row = bandRow(r, rows);
    const V* p0 = image0.ptr<V>(row);
    const V* p1 = image1.ptr<V>(row);
    const uchar* m = mask.ptr<uchar>(row);
    for (int c = 0; c < image0.cols; ++c, p0 += cn, p1 += cn) {
      if (m[c] == 0) continue;
      if (largestDifference(p0, p1, cn) >= threshold) continue;
      for (int ch = 0; ch < cn; ++ch) {
        mean0[ch] += p0[ch];
        mean1[ch] += p1[ch];
      }
      ++count;
    }
  }
  if (count > 0) {
    for (int ch = 0; ch < cn; ++ch) {
      mean0[ch] /= static_cast<double>(count);
      mean1[ch] /= static_cast<double>(count);
    }
  }
}

// The mask may be larger than the images, since only their area is read. Four channels is the
// limit because the means are kept in a cv::Scalar.
bool bandImagesFit(const cv::Mat& image0, const cv::Mat& image1, const cv::Mat& mask) {
  return !image0.empty() && image0.dims == 2 && image0.size() == image1.size() &&
         image0.type() == image1.type() && mask.type() == CV_8UC1 &&
         mask.rows >= image0.rows && mask.cols >= image0.cols && image0.channels() <= 4;
}

// The overlap pixels of one rotated column, ordered by their largest channel difference, with
// running sums of both lenses' channel values. A window's means for any threshold are then a
// sum of prefixes, equal to the pixel-by-pixel means since the sums are of integers.
struct ColumnStats {
  // Ascending, one entry per overlap pixel; the position of a value is also the row of `prefix`
  // holding the sums of the pixels before it.
  std::vector<int> difference;
  std::vector<double> prefix;  // (count + 1) x (2 cn): lens 0 channels, then lens 1

  void add(int threshold, int cn, double* sums, long long& count) const {
    // lower_bound counts the differences strictly below the threshold, the same pixels
    // accumulateMeans keeps. With differences 2, 5, 5, 9 and threshold 5, k is 1 and only the
    // first pixel's sums are added.
    const size_t k = std::lower_bound(difference.begin(), difference.end(), threshold) -
                     difference.begin();
    const double* p = prefix.data() + k * 2 * cn;
    for (int i = 0; i < 2 * cn; ++i) sums[i] += p[i];
    count += static_cast<long long>(k);
  }
};

template <typename V>
void gatherColumns(const cv::Mat& v0, const cv::Mat& v1, const cv::Mat& mask,
                   std::vector<ColumnStats>& stats) {
  const int cn = v0.channels();
  stats.assign(v0.cols, ColumnStats());
  // Columns are handled 32 at a time, so that a block walks the images along their rows rather
  // than once down each column. A block writes only the stats of its own columns, so blocks can
  // run in parallel without locking.
  constexpr int kBlock = 32;
  const int blocks = (v0.cols + kBlock - 1) / kBlock;
  kerfa::ParallelRows(0, blocks, 1, [&](int b0, int b1) {
    std::vector<std::vector<std::pair<int, int>>> entries(kBlock);  // (difference, row)
    for (int b = b0; b < b1; ++b) {
      const int c0 = b * kBlock, c1 = std::min(c0 + kBlock, v0.cols);
      for (auto& e : entries) e.clear();
      for (int j = 0; j < v0.rows; ++j) {
        const uchar* m = mask.ptr<uchar>(j);
        const V* p0 = v0.ptr<V>(j);
        const V* p1 = v1.ptr<V>(j);
        for (int c = c0; c < c1; ++c) {
          if (m[c] == 0) continue;
          entries[c - c0].emplace_back(largestDifference(p0 + c * cn, p1 + c * cn, cn), j);
        }
      }
      for (int c = c0; c < c1; ++c) {
        auto& e = entries[c - c0];
        // Pairs sort by difference and then by row, which gives equal differences a fixed order.
        std::sort(e.begin(), e.end());
        ColumnStats& s = stats[c];
        s.difference.resize(e.size());
        // One row more than there are pixels: row 0 stays zero, so a threshold that admits no
        // pixel adds nothing, and row i + 1 is row i plus pixel i.
        s.prefix.assign((e.size() + 1) * 2 * cn, 0.0);
        for (size_t i = 0; i < e.size(); ++i) {
          s.difference[i] = e[i].first;
          const V* p0 = v0.ptr<V>(e[i].second) + c * cn;
          const V* p1 = v1.ptr<V>(e[i].second) + c * cn;
          const double* prev = s.prefix.data() + i * 2 * cn;
          double* next = s.prefix.data() + (i + 1) * 2 * cn;
          for (int ch = 0; ch < cn; ++ch) {
            next[ch] = prev[ch] + p0[ch];
            next[cn + ch] = prev[cn + ch] + p1[ch];
          }
        }
      }
    }
  });
}

// meanImage's means over rotated columns first ... end - 1 from the column stats.
void windowMeans(const std::vector<ColumnStats>& stats, int cn, int first, int end,
                 int threshold, cv::Scalar& mean0, cv::Scalar& mean1) {
  // Room for two lenses of up to four channels, laid out as in `prefix`: the cn sums of lens 0,
  // then those of lens 1.
  double sums[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  long long count = 0;
  const int rows = static_cast<int>(stats.size());
  for (int r = first; r < end; ++r) stats[bandRow(r, rows)].add(threshold, cn, sums, count);
  mean0 = cv::Scalar::all(0);
  mean1 = cv::Scalar::all(0);
  for (int ch = 0; ch < cn; ++ch) {
    mean0[ch] = sums[ch];
    mean1[ch] = sums[cn + ch];
    if (count > 0) {
      mean0[ch] /= static_cast<double>(count);
      mean1[ch] /= static_cast<double>(count);
    }
  }
}

// Compares the first three channels only. For single-channel images the other two means are zero
// and do not affect the result.
inline double largestMeanDifference(const cv::Scalar& m0, const cv::Scalar& m1) {
  return std::max({std::fabs(m0[0] - m1[0]), std::fabs(m0[1] - m1[1]),
                   std::fabs(m0[2] - m1[2])});
}

}  // namespace

ColorAdjustment::ColorAdjustment() = default;
ColorAdjustment::~ColorAdjustment() = default;

void ColorAdjustment::setOffset(vlm::Offset& offset) {
  // An offset without circles must not leave an earlier offset's circles behind.
  centerX_.clear();
  centerY_.clear();
  radius_.clear();
  offset.getCircle(centerX_, centerY_, radius_);
  offset.getSize(lensWidths_, lensHeights_);
}

void ColorAdjustment::setMethodType(int method) { method_ = method; }

void ColorAdjustment::setSphereMap(const cv::Mat& sphereMap) {
  if (sphereMap.type() != CV_32FC3 || sphereMap.dims != 2 || sphereMap.empty()) {
    LLOG(E) << "lumo: " << __func__ << ": sphereMap.type() == CV_32FC3 && !sphereMap.empty()";
    return;
  }
  sphereMap_ = sphereMap;
  width_ = sphereMap.cols;
  height_ = sphereMap.rows;
  // The forward map pitches by +90 degrees and the backward map by -90, so an image resampled
  // through one is turned back by the other. Both must be rebuilt together whenever the sphere map
  // changes.
  for (int pass = 0; pass < 2; ++pass) {
    cv::Mat rotation = cv::Mat::eye(3, 3, CV_32FC1);
    Transform::rotPitch(pass == 0 ? 90.0f : -90.0f, rotation.ptr<float>());
    cv::Mat& map = pass == 0 ? forwardMap_ : backwardMap_;
    if (map.size() != sphereMap.size() || map.type() != CV_32FC2) {
      map.create(sphereMap.size(), CV_32FC2);
    }
    getRotMap(map, rotation);
  }
}

// Rotates each direction of the sphere map and writes the panorama position, in pixels, at which
// the rotated direction lies. The map's own size sets the scale of these positions, so it must
// already be allocated.
void ColorAdjustment::getRotMap(cv::Mat& map, const cv::Mat& rotation) {
  if (map.type() != CV_32FC2 || map.dims != 2 || rotation.type() != CV_32FC1 ||
      rotation.rows != 3 || rotation.cols != 3) {
    LLOG(E) << "lumo: " << __func__
            << ": map.type() == CV_32FC2 && rotation is a 3 x 3 CV_32FC1 matrix";
    return;
  }
  float R[9];
  for (int i = 0; i < 9; ++i) R[i] = rotation.at<float>(i / 3, i % 3);
  const int mapRows = map.rows, mapCols = map.cols;
  const cv::Mat& sphere = sphereMap_;
  kerfa::ParallelRows(0, mapRows, 1, [&](int begin, int end) {
    for (int r = begin; r < end; ++r) {
      cv::Vec2f* out = map.ptr<cv::Vec2f>(r);
      for (int c = 0; c < mapCols; ++c) {
        cv::Vec3f d(0.0f, 0.0f, 0.0f);
        if (sphere.rows > 0 && sphere.cols > 0) {
          d = sphere.at<cv::Vec3f>(std::min(std::max(r, 0), sphere.rows - 1), c % sphere.cols);
        }
        cv::Vec3f v;
        for (int i = 0; i < 3; ++i) v[i] = R[3 * i] * d[0] + R[3 * i + 1] * d[1] + R[3 * i + 2] * d[2];
        const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // Longitude runs against the column direction: adding a full turn before fmod makes the
        // angle non-negative, and subtracting from a full turn mirrors it. On 1000 columns an
        // angle of 90 degrees gives x = 750, and an angle of 0 gives 1000 rather than 0.
        const float x = (kTwoPi - std::fmod(std::atan2(v[1] / len, v[0] / len) + kTwoPi, kTwoPi)) /
                        kTwoPi * static_cast<float>(mapCols);
        // The polar angle spans the rows from centre to centre: z = 1 gives row 0 and z = -1 gives
        // the last row, hence mapRows - 1.
        const float y = static_cast<float>(static_cast<double>(std::acos(v[2] / len)) / M_PI *
                                           static_cast<double>(mapRows - 1));
        out[c] = cv::Vec2f(x, y);
      }
    }
  });
}

// Turns the alphas into the rotated panorama and derives the lens masks and the overlap from them.
// It also allocates the gain image, which holds zeros until meanAdjustment fills it. Rejected
// input leaves the earlier masks and gains in place.
void ColorAdjustment::setEye2SphereAlpha(std::vector<cv::Mat>& alphas) {
  bool fit = !alphas.empty();
  for (const cv::Mat& a : alphas) {
    fit = fit && a.type() == CV_32FC1 && a.dims == 2 && !a.empty() && a.size() == alphas[0].size();
  }
  if (!fit) {
    LLOG(E) << "lumo: " << __func__ << ": alphas are CV_32FC1 images of one size";
    return;
  }
  const int n = static_cast<int>(alphas.size());
  const int h = alphas[0].rows, w = alphas[0].cols;
  rotatedAlphas_.assign(n, cv::Mat());
  lensMasks_.assign(n, cv::Mat());
  gainViews_.assign(n, cv::Mat());
  // Lens i owns rows i * h to (i + 1) * h - 1 of both stacks. The per-lens masks and gain views
  // are headers onto these rows, so writing through a view fills the stacked image.
  maskStack_ = cv::Mat::zeros(n * h, w, CV_8UC1);
  gain_ = cv::Mat::zeros(n * h, w, CV_32FC3);
  kerfa::ParallelForEach(0, n, 1, [&](int i) {
    rotatedAlphas_[i] = cv::Mat::zeros(alphas[i].size(), CV_32FC1);
    Transform::getImageT<cv::Vec<float, 1>>(alphas[i], rotatedAlphas_[i], forwardMap_, 2, 0);
    cv::Mat band = maskStack_.rowRange(i * h, (i + 1) * h);
    // The band already has the alpha's size, so the mask is written in place. A reallocation
    // inside the call would detach it from the stack.
    getMaskFromAlpha(rotatedAlphas_[i], band);
    lensMasks_[i] = band;
    gainViews_[i] = gain_.rowRange(i * h, (i + 1) * h);
  });
  // 8-bit multiplication saturates: 255 * 255 stays 255 and anything times 0 is 0, so the product
  // marks the pixels that both lenses cover.
  if (n == 2) cv::multiply(lensMasks_[0], lensMasks_[1], overlapMask_);
}

// Keeps the maps as given for setBGRAlphaCompensate, which works in the normal panorama, and
// rotated copies for sampling the lens images. Assigning cv::Mat headers copies no pixels, so the
// kept maps share the caller's memory.
void ColorAdjustment::setEye2SphereMap(std::vector<cv::Mat>& maps) {
  eye2SphereMaps_ = maps;
  const int n = static_cast<int>(maps.size());
  rotatedMaps_.assign(n, cv::Mat());
  kerfa::ParallelForEach(0, n, 1, [&](int i) {
    rotatedMaps_[i] = cv::Mat::zeros(maps[i].size(), maps[i].type());
    Transform::getImageT<cv::Vec2f>(maps[i], rotatedMaps_[i], forwardMap_, 2, 0);
  });
}

void ColorAdjustment::getMaskFromAlpha(const cv::Mat& alpha, cv::Mat& mask) {
  if (alpha.type() != CV_32FC1 || alpha.dims != 2) {
    LLOG(E) << "lumo: " << __func__ << ": alpha.type() == CV_32FC1";
    return;
  }
  if (mask.rows != alpha.rows || mask.cols != alpha.cols || mask.elemSize() < 1 ||
      mask.dims != 2) {
    mask = cv::Mat::zeros(alpha.size(), CV_8UC1);
  }
  kerfa::ParallelRows(0, alpha.rows, 1, [&](int begin, int end) {
    for (int r = begin; r < end; ++r) {
      const float* a = alpha.ptr<float>(r);
      uchar* m = mask.ptr<uchar>(r);
      const size_t step = mask.elemSize();
      // The step is the size of a whole mask element, so in a mask with several bytes per pixel
      // only the first byte is set. Any alpha above zero counts as covered, however small.
      for (int c = 0; c < alpha.cols; ++c) m[c * step] = a[c] > 0.0f ? 255 : 0;
    }
  });
}

// Rows first ... end - 1 may reach past either edge of the image and wrap around. The means are
// zeroed up front, so images that do not fit together, a depth other than 8 or 16 bits unsigned,
// or a band without usable pixels all give zero.
void ColorAdjustment::meanImage(const cv::Mat& image0, const cv::Mat& image1,
                                const cv::Mat& mask, cv::Scalar& mean0, cv::Scalar& mean1,
                                int first, int end, int threshold) {
  mean0 = cv::Scalar::all(0);
  mean1 = cv::Scalar::all(0);
  if (!bandImagesFit(image0, image1, mask)) return;
  if (image0.depth() == CV_8U) {
    accumulateMeans<uchar>(image0, image1, mask, mean0, mean1, first, end, threshold);
  } else if (image0.depth() == CV_16U) {
    accumulateMeans<ushort>(image0, image1, mask, mean0, mean1, first, end, threshold);
  }
}

// Collects the qualifying pixel pairs instead of averaging them. Pairs are appended and the
// vectors are not cleared, which lets gammanAdjustment gather all of its windows into one list;
// equal indices in the two lists belong to the same direction.
void ColorAdjustment::meanImage(const cv::Mat& image0, const cv::Mat& image1,
                                const cv::Mat& mask, std::vector<cv::Vec3b>& pixels0,
                                std::vector<cv::Vec3b>& pixels1, int first, int end,
                                int threshold) {
  // Three bytes are read per pixel.
  if (!bandImagesFit(image0, image1, mask) || image0.type() != CV_8UC3) return;
  for (int r = first; r < end; ++r) {
    const int row = bandRow(r, image0.rows);
    const cv::Vec3b* p0 = image0.ptr<cv::Vec3b>(row);
    const cv::Vec3b* p1 = image1.ptr<cv::Vec3b>(row);
    const uchar* m = mask.ptr<uchar>(row);
    for (int c = 0; c < image0.cols; ++c) {
      if (m[c] == 0) continue;
      if (largestDifference(p0[c].val, p1[c].val, 3) >= threshold) continue;
      pixels0.push_back(p0[c]);
      pixels1.push_back(p1[c]);
    }
  }
}

// Checked before anything indexes the per-lens vectors or walks several images by one row and
// column index. It requires matching pixel types but does not restrict which type; the callers
// handle that themselves.
bool ColorAdjustment::lensImagesFit(const std::vector<cv::Mat>& images,
                                    const char* function) const {
  const char* broken = nullptr;
  if (images.size() != 2 || images[0].empty() || images[0].dims != 2 ||
      images[0].size() != images[1].size() || images[0].type() != images[1].type()) {
    broken = "two lens images of one type and size";
  } else if (rotatedMaps_.size() != 2 || lensMasks_.size() != 2 || gainViews_.size() != 2 ||
             overlapMask_.empty()) {
    broken = "two eye-to-sphere maps and two alphas set";
  } else {
    const cv::Size pano(width_, height_);
    bool sized = overlapMask_.size() == pano && backwardMap_.size() == pano;
    for (int i = 0; i < 2; ++i) {
      sized = sized && rotatedMaps_[i].size() == pano && rotatedMaps_[i].type() == CV_32FC2 &&
              gainViews_[i].size() == pano && lensMasks_[i].size() == pano;
    }
    if (!sized) broken = "maps, alphas and sphere map of the panorama size";
  }
  if (broken != nullptr) {
    LLOG(E) << "lumo: " << function << ": " << broken;
    return false;
  }
  return true;
}

void ColorAdjustment::rotatedLensViews(const std::vector<cv::Mat>& images,
                                       cv::Mat views[2]) const {
  const int type = images[0].type();
  kerfa::ParallelForEach(0, 2, 1, [&](int i) {
    views[i].create(rotatedMaps_[i].size(), type);
    // create keeps an existing buffer of the same size and type, so without this the previous
    // frame's pixels could remain. Images of a type not handled below leave the views black.
    views[i].setTo(cv::Scalar::all(0));
    if (type == CV_16UC1) {
      Transform::getImageT<cv::Vec<ushort, 1>>(images[i], views[i], rotatedMaps_[i],
                                               overlapMask_, 0, 1);
    } else if (type == CV_8UC3) {
      Transform::getImageT<cv::Vec3b>(images[i], views[i], rotatedMaps_[i], overlapMask_, 0, 1);
    }
  });
}

// Computes the gain image from one image pair. Window means per rotated column give each lens a
// slope towards the common mean, the slopes become ramps down the rotated rows, and the backward
// map brings the ramps into the normal panorama.
void ColorAdjustment::meanAdjustment(const std::vector<cv::Mat>& images) {
  if (!lensImagesFit(images, __func__)) return;
  // The rim factors are multiplied in by the gain image's row and column, so a table built for
  // another size is refused before any gain changes.
  if (compensate_ && compensation_.size() != gain_.size()) {
    LLOG(E) << "lumo: " << __func__ << ": rim factors of the gain image's size";
    return;
  }
  const int wp = lensMasks_[0].cols, hp = lensMasks_[1].rows;
  const int type = images[0].type();
  cv::Mat* views = views_;
  rotatedLensViews(images, views);

  // Column k of the rotated views is row k of their transposes: the windows run over columns.
  std::vector<ColumnStats> stats;
  int cn = 3;
  if (type == CV_16UC1) {
    cn = 1;
    gatherColumns<ushort>(views[0], views[1], overlapMask_, stats);
  } else if (type == CV_8UC3) {
    gatherColumns<uchar>(views[0], views[1], overlapMask_, stats);
  } else {
    // With no differences and a single zero row of sums per column, windowMeans can run unchanged
    // for these types.
    stats.assign(wp, ColumnStats());  // no statistics: zero means
    for (ColumnStats& s : stats) s.prefix.assign(2 * cn, 0.0);
  }
  const bool sixteen = type == CV_16UC1;
  // Two passes keep mismatched pixels out of the means. The first uses the wide limit t1 to find
  // how far the lenses differ overall, and the second admits only pixels within t2 of that. For
  // 8-bit images with a mean difference of 12.7 the second limit is int(42.7) = 42.
  const int t1 = sixteen ? 10000 : 255;
  const int t2 = sixteen ? 1000 : 30;
  // Half the window width, a fortieth of the panorama: with wp = 2000 it is 50, and column k uses
  // columns k - 50 to k + 49. Below 40 columns it is 0 and the windows are empty.
  const int hw = (wp / 20) / 2;
  std::vector<cv::Vec3f> m0(wp), m1(wp);
  kerfa::ParallelRows(0, wp, 1, [&](int begin, int end) {
    for (int k = begin; k < end; ++k) {
      cv::Scalar a, b;
      windowMeans(stats, cn, k - hw, k + hw, t1, a, b);
      const double d = largestMeanDifference(a, b);
      windowMeans(stats, cn, k - hw, k + hw, static_cast<int>(t2 + d), a, b);
      m0[k] = cv::Vec3f(static_cast<float>(a[0]), static_cast<float>(a[1]),
                        static_cast<float>(a[2]));
      m1[k] = cv::Vec3f(static_cast<float>(b[0]), static_cast<float>(b[1]),
                        static_cast<float>(b[2]));
    }
  });

  // Ramp slopes per rotated column, then the ramps row by row.
  const float q = 1.0f / ((1.0f - blendRatio_) * 0.5f);
  // Equals hp * (1 - blendRatio_) / 2, the number of rows without correction at a lens's far end.
  // With hp = 1000 and a ratio of 0.5, q is 4 and start is 250.
  const float start = static_cast<float>(hp) / q;
  std::vector<cv::Vec3f> s0(wp), s1(wp);
  kerfa::ParallelRows(0, wp, 1, [&](int begin, int end) {
    for (int k = begin; k < end; ++k) {
      for (int ch = 0; ch < 3; ++ch) {
        float sa = 0.0f, sb = 0.0f;
        // Averages the means over the 21 columns centred on k, wrapping at the panorama's edge, so
        // the slope changes gradually from column to column.
        for (int i = 0; i <= 20; ++i) {
          const int row = bandRow(k - 10 + i + wp, wp);
          sa += m0[row][ch];
          sb += m1[row][ch];
        }
        const float a = static_cast<float>(sa * (1.0 / 21.0));
        const float b = static_cast<float>(sb * (1.0 / 21.0));
        float avg = (a + b) * 0.5f;
        // Keeps the divisions below defined when both means are zero. The negated test catches NaN
        // as well.
        if (!(avg > 0.0f)) avg = 1.0f;
        // The factor 4 / hp makes a ramp reach the full correction after a quarter of the rows.
        // For means 100 and 120 with hp = 1000, the common mean is 110; after 250 rows the gains
        // are about 1.091 and 0.909, and both lenses arrive at about 109.1.
        s0[k][ch] = static_cast<float>((1.0f - a / avg) * 4.0f * (1.0 / hp));
        s1[k][ch] = static_cast<float>((1.0f - b / avg) * 4.0f * (1.0 / hp));
      }
    }
  });
  // Lens 0's ramp rises from row start down, lens 1's from row hp - 1 - start up.
  std::vector<float> steps0(hp), steps1(hp);
  for (int j = 0; j < hp; ++j) {
    // Step counts are cut to whole rows and never go below zero, so the gain stays 1 up to the
    // start row. With start = 250.5, row 260 counts 9 steps.
    steps0[j] = static_cast<float>(static_cast<int>(std::max(j - start, 0.0f)));
    steps1[j] = static_cast<float>(static_cast<int>(std::max((hp - 1 - j) - start, 0.0f)));
  }
  // The ramp images, turned back by the backward map (slerp00). Their elements are computed
  // where the bilinear reads need them rather than stored: the same floats, summed in the same
  // order, as a remap of the stored ramps; a pixel without a source takes its own ramp value.
  const twolens_detail::Source rampShape(hp, wp);
  const std::vector<cv::Vec3f>* slopes[2] = {&s0, &s1};
  const std::vector<float>* steps[2] = {&steps0, &steps1};
  kerfa::ParallelRows(0, hp, 1, [&](int begin, int end) {
    for (int r = begin; r < end; ++r) {
      const cv::Vec2f* p = backwardMap_.ptr<cv::Vec2f>(r);
      // These rows belong to gain_ itself, so the loop writes the stacked image directly.
      cv::Vec3f* g[2] = {gainViews_[0].ptr<cv::Vec3f>(r), gainViews_[1].ptr<cv::Vec3f>(r)};
      for (int c = 0; c < wp; ++c) {
        twolens_detail::Cell cell{};
        // Comparisons with NaN are false, so an undefined map position falls through to the
        // unsampled branch, as does any position at or below zero.
        const bool sampled =
            p[c][0] > 0.0f && p[c][1] > 0.0f &&
            twolens_detail::prepare<false, false, twolens_detail::Scale::kPixels>(
                rampShape, p[c][0], p[c][1], cell);
        for (int i = 0; i < 2; ++i) {
          const cv::Vec3f* s = slopes[i]->data();
          const float* t = steps[i]->data();
          auto ramp = [&](int j, int k, int ch) {
            // The clamp stops a steep falling ramp from producing a negative gain: a slope of
            // -0.004 over 300 rows would give -0.2 and becomes 0.
            return std::max(s[k][ch] * t[j] + 1.0f, 0.0f);
          };
          if (sampled) {
            for (int ch = 0; ch < 3; ++ch) {
              g[i][c][ch] = ((ramp(cell.y0, cell.x0, ch) * cell.wTL +
                              ramp(cell.y0, cell.x1, ch) * cell.wTR) +
                             ramp(cell.y1, cell.x0, ch) * cell.wBL) +
                            ramp(cell.y1, cell.x1, ch) * cell.wBR;
            }
          } else {
            for (int ch = 0; ch < 3; ++ch) g[i][c][ch] = ramp(r, c, ch);
          }
        }
      }
    }
  });

  // One rim factor scales all three channels. The multiplication is in place, which is sound only
  // because the loop above has just rewritten every gain; otherwise the factors would build up
  // from frame to frame.
  if (compensate_) {
    kerfa::ParallelRows(0, gain_.rows, 1, [&](int begin, int end) {
      for (int r = begin; r < end; ++r) {
        cv::Vec3f* g = gain_.ptr<cv::Vec3f>(r);
        const float* f = compensation_.ptr<float>(r);
        for (int c = 0; c < gain_.cols; ++c) g[c] *= f[c];
      }
    });
  }
}

// Gathers matching pixel pairs from the overlap and fits one tone table per lens to them. Unlike
// meanAdjustment it leaves the gain image alone, and a return before the fit keeps the tables of
// an earlier call.
void ColorAdjustment::gammanAdjustment(const std::vector<cv::Mat>& images) {
  if (!lensImagesFit(images, __func__)) return;
  const int wp = lensMasks_[0].cols;
  const int type = images[0].type();
  if (type != CV_8UC3) return;  // no tone curve for other types
  cv::Mat views[2];
  rotatedLensViews(images, views);
  // meanImage works on bands of rows, so the views and the mask are transposed to make each
  // rotated column a row.
  const cv::Mat t0 = views[0].t(), t1 = views[1].t(), tm = overlapMask_.t();
  const int threshold = 255;
  std::vector<cv::Vec3b> p0, p1;
  const int hw = wp / 40;
  // Neighbouring windows overlap, so a pixel pair can enter the lists many times, once for each
  // window whose limit admits it.
  for (int k = 0; k < wp; ++k) {
    cv::Scalar a, b;
    meanImage(t0, t1, tm, a, b, k - hw, k + hw, threshold);
    const double d = largestMeanDifference(a, b);
    meanImage(t0, t1, tm, p0, p1, k - hw, k + hw, static_cast<int>(d + 30));
  }
  // The same pairs are passed in both orders, so a single calibration call yields a ratio for each
  // lens.
  std::vector<std::vector<cv::Vec3b>> first{p0, p1}, second{p1, p0};
  std::vector<double> ratios;
  ratioCalibration::calibrateExposure_points(first, second, ratios);
  toneTable0_ = ratioCalibration::getMapping(ratios[0]);
  toneTable1_ = ratioCalibration::getMapping(ratios[1]);
}

// Any method other than 1 or 2 does nothing, and the gains and tables keep their last values.
void ColorAdjustment::setImage(const std::vector<cv::Mat>& images) {
  if (method_ == 2) {
    gammanAdjustment(images);
  } else if (method_ == 1) {
    meanAdjustment(images);
  }
}

// The caller receives a header onto the same pixels, not a copy: the next meanAdjustment changes
// them in place, while setEye2SphereAlpha allocates a new image and leaves the old one with the
// caller.
void ColorAdjustment::getBGRAlpha(cv::Mat& out) { out = gain_; }

// Builds the rim factors once from the lens circles and the unrotated maps, so the offset, sphere
// map and eye-to-sphere maps must be set first. When one does not fit, the previous setting and
// factors stay in force.
void ColorAdjustment::setBGRAlphaCompensate(bool on) {
  if (!on) {
    compensate_ = false;
    return;
  }
  const char* broken = nullptr;
  if (centerX_.size() < 2 || centerY_.size() < 2 || radius_.size() < 2 || lensWidths_.empty() ||
      lensHeights_.empty()) {
    broken = "an offset with two lens circles";
  } else if (eye2SphereMaps_.size() < 2) {
    broken = "two eye-to-sphere maps";
  } else {
    for (int i = 0; i < 2 && broken == nullptr; ++i) {
      const cv::Mat& m = eye2SphereMaps_[i];
      // Larger maps are accepted, because only the panorama's own rows and columns are read from
      // them.
      if (m.type() != CV_32FC2 || m.rows < height_ || m.cols < width_) {
        broken = "eye-to-sphere maps of the panorama size";
      }
    }
  }
  if (broken != nullptr) {
    LLOG(E) << "lumo: " << __func__ << ": " << broken;
    return;
  }
  compensate_ = true;
  compensation_ = cv::Mat(2 * height_, width_, CV_32FC1, cv::Scalar(1.0));
  compensationViews_ = {compensation_.rowRange(0, height_),
                        compensation_.rowRange(height_, 2 * height_)};
  // The size of lens entry 0 scales the map coordinates of both lenses, while the circle's centre
  // and radius are taken per lens.
  const float w0 = static_cast<float>(lensWidths_[0]);
  const float h0 = static_cast<float>(lensHeights_[0]);
  kerfa::ParallelRows(0, height_, 1, [&](int begin, int end) {
    for (int r = begin; r < end; ++r) {
      for (int i = 0; i < 2; ++i) {
        const cv::Vec2f* m = eye2SphereMaps_[i].ptr<cv::Vec2f>(r);
        float* f = compensationViews_[i].ptr<float>(r);
        for (int c = 0; c < width_; ++c) {
          const float dx = m[c][0] * w0 - centerX_[i];
          const float dy = m[c][1] * h0 - centerY_[i];
          const float rho = std::sqrt(dx * dx + dy * dy) / radius_[i];
          // rho is 1 on the lens circle. Pixels up to 0.9 of the radius keep factor 1, and beyond
          // that it grows linearly: rho = 0.95 gives 1.05.
          if (rho > 0.9f) f[c] += rho - 0.9f;
        }
      }
    }
  });
}

// Hands out copies, so a later gammanAdjustment does not change what the caller holds.
void ColorAdjustment::getToneTables(std::vector<cv::Vec3b>& lens0,
                                    std::vector<cv::Vec3b>& lens1) const {
  lens0 = toneTable0_;
  lens1 = toneTable1_;
}

}  // namespace vlm
