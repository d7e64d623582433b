// Every vector path of the whole-image remaps against the scalar reference on random inputs of
// awkward sizes, ROI views with odd strides, stretched and unit maps, every supported source
// type, and map entries outside [0, 1] (also NaN and infinities): the same bytes, except the
// fixed-point bilinear rows of 8-bit sources, within one of the reference, and nothing
// written outside the view or where the mask is 0.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "multilens_stitcher/Geometry/Transform.h"

namespace {

using vlm::stitcher_ostra::detail::RemapPath;
namespace detail = vlm::stitcher_ostra::detail;

// The vector paths this CPU runs.
std::vector<RemapPath> vectorPaths() {
  std::vector<RemapPath> paths;
  for (RemapPath p : {RemapPath::kSse2, RemapPath::kAvx2}) {
    if (detail::remapPathRuns(p)) paths.push_back(p);
  }
  return paths;
}

// A view of size rows x cols inside a larger random matrix, so that the rows have a stride
// of their own and writes outside the view show up in the parent.
struct View {
  cv::Mat parent, roi;
};

View randomView(std::mt19937& rng, int rows, int cols, int type) {
  std::uniform_int_distribution<int> pad(0, 5);
  const int top = pad(rng), left = pad(rng);
  View v;
  v.parent.create(rows + top + pad(rng), cols + left + pad(rng), type);
  cv::RNG fill(rng());
  fill.fill(v.parent, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_8U ? 256 : 65536);
  v.roi = v.parent(cv::Rect(left, top, cols, rows));
  return v;
}

// Normalised positions mostly in [0, 1], some beyond it, and a few non-finite ones.
View randomMap(std::mt19937& rng, int rows, int cols) {
  View v = randomView(rng, rows, cols, CV_32FC2);
  std::uniform_real_distribution<float> inside(0.0f, 1.0f), beyond(-0.3f, 1.3f);
  std::uniform_int_distribution<int> kind(0, 99);
  const float odd[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(), 0.0f, 1.0f, -0.0f};
  for (int r = 0; r < v.parent.rows; ++r)
    for (int c = 0; c < v.parent.cols; ++c) {
      cv::Vec2f& e = v.parent.at<cv::Vec2f>(r, c);
      for (int k = 0; k < 2; ++k) {
        const int what = kind(rng);
        e[k] = what < 80 ? inside(rng) : what < 96 ? beyond(rng) : odd[what % 6];
      }
    }
  return v;
}

struct Shape {
  int srcRows, srcCols, dstRows, dstCols, mapRows, mapCols, threads;
};

Shape randomShape(std::mt19937& rng) {
  std::uniform_int_distribution<int> side(1, 70), threads(1, 7), coin(0, 2);
  Shape s{side(rng), side(rng), side(rng), side(rng), 0, 0, threads(rng)};
  if (coin(rng) == 0) {  // the map of dst's size, read at whole positions
    s.mapRows = s.dstRows;
    s.mapCols = s.dstCols;
  } else {
    s.mapRows = side(rng);
    s.mapCols = side(rng);
  }
  return s;
}

bool sameBytes(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() &&
         cv::countNonZero(a.reshape(1) != b.reshape(1)) == 0;
}

// The view of `like`'s place inside a clone of its parent.
View cloneView(const View& like) {
  View v{like.parent.clone(), cv::Mat()};
  cv::Size whole;
  cv::Point at;
  like.roi.locateROI(whole, at);
  v.roi = v.parent(cv::Rect(at, like.roi.size()));
  return v;
}

// The fixed-point bilinear rows of 8-bit sources may differ from the reference by one.
int bilinearTolerance(RemapPath path, int srcDepth, float scale = 1.0f) {
  return path == RemapPath::kAvx2 && srcDepth == CV_8U && scale >= 0.0f && scale <= 1.0f ? 1
                                                                                         : 0;
}

// got and want are the parents of the same view after the call under test and the reference;
// `writable` (CV_8UC1, of the view's size) marks the pixels the calls may write. Those are
// within tol of the reference; every other byte of the parent is unchanged.
testing::AssertionResult closeToReference(const View& got, const View& want,
                                          const cv::Mat& writable, int tol) {
  cv::Size whole;
  cv::Point at;
  want.roi.locateROI(whole, at);
  const int cn = want.parent.channels();
  const bool wide = want.parent.depth() == CV_16U;
  for (int r = 0; r < want.parent.rows; ++r) {
    for (int c = 0; c < want.parent.cols; ++c) {
      const int vr = r - at.y, vc = c - at.x;
      const bool inside = vr >= 0 && vc >= 0 && vr < want.roi.rows && vc < want.roi.cols;
      const int allowed = inside && writable.at<uchar>(vr, vc) != 0 ? tol : 0;
      for (int k = 0; k < cn; ++k) {
        const int g = wide ? got.parent.ptr<ushort>(r)[c * cn + k]
                           : got.parent.ptr<uchar>(r)[c * cn + k];
        const int w = wide ? want.parent.ptr<ushort>(r)[c * cn + k]
                           : want.parent.ptr<uchar>(r)[c * cn + k];
        if (std::abs(g - w) > allowed) {
          return testing::AssertionFailure()
                 << "parent (" << r << ", " << c << ") channel " << k << ": " << g
                 << " against " << w << ", allowed " << allowed
                 << (inside ? "" : " (outside the view)");
        }
      }
    }
  }
  return testing::AssertionSuccess();
}

const int kRounds = 60;

// Every path sees the same rounds: the inputs and the scalar reference are made once per round
// and each path writes into its own copy of the untouched destination.
TEST(TransformRemapPaths, NearestMatchesTheScalarReference) {
  const std::vector<RemapPath> paths = vectorPaths();
  for (int type : {CV_8UC1, CV_8UC2, CV_8UC3, CV_16UC1, CV_16UC2, CV_16UC3}) {
    std::mt19937 rng(100 + type);
    for (int round = 0; round < kRounds; ++round) {
      const Shape s = randomShape(rng);
      const View src = randomView(rng, s.srcRows, s.srcCols, type);
      const View map = randomMap(rng, s.mapRows, s.mapCols);
      const View before = randomView(rng, s.dstRows, s.dstCols, type);
      const View want = cloneView(before);
      cv::Mat w = want.roi;
      detail::imageNormNearest(RemapPath::kScalar, src.roi, w, map.roi, s.threads);
      for (RemapPath path : paths) {
        SCOPED_TRACE(testing::Message() << "path " << static_cast<int>(path) << " type " << type
                                        << " round " << round << " src "
                                        << s.srcCols << "x" << s.srcRows << " dst " << s.dstCols
                                        << "x" << s.dstRows << " map " << s.mapCols << "x"
                                        << s.mapRows << " threads " << s.threads);
        const View got = cloneView(before);
        cv::Mat g = got.roi;
        detail::imageNormNearest(path, src.roi, g, map.roi, s.threads);
        ASSERT_TRUE(sameBytes(got.parent, want.parent));
      }
    }
  }
}

TEST(TransformRemapPaths, MaskedBilinearMatchesTheScalarReference) {
  const std::vector<RemapPath> paths = vectorPaths();
  for (int type : {CV_8UC1, CV_8UC2, CV_8UC3, CV_16UC1, CV_16UC3}) {
    std::mt19937 rng(200 + type);
    for (int round = 0; round < kRounds; ++round) {
      const Shape s = randomShape(rng);
      const View src = randomView(rng, s.srcRows, s.srcCols, type);
      const View map = randomMap(rng, s.mapRows, s.mapCols);
      View mask = randomView(rng, s.dstRows, s.dstCols, CV_8UC1);
      // Whole runs of zeros as well as scattered ones.
      if (round % 3 == 0) mask.roi.rowRange(0, (s.dstRows + 1) / 2).setTo(0);
      mask.roi.setTo(0, mask.roi < 96);
      const View before = randomView(rng, s.dstRows, s.dstCols, type);
      const View want = cloneView(before);
      cv::Mat w = want.roi;
      detail::imageNorm(RemapPath::kScalar, src.roi, w, map.roi, mask.roi, s.threads);
      for (RemapPath path : paths) {
        SCOPED_TRACE(testing::Message() << "path " << static_cast<int>(path) << " type " << type
                                        << " round " << round << " dst "
                                        << s.dstCols << "x" << s.dstRows << " map "
                                        << s.mapCols << "x" << s.mapRows);
        const View got = cloneView(before);
        cv::Mat g = got.roi;
        detail::imageNorm(path, src.roi, g, map.roi, mask.roi, s.threads);
        ASSERT_TRUE(closeToReference(got, want, mask.roi,
                                     bilinearTolerance(path, CV_MAT_DEPTH(type))));
      }
    }
  }
}

TEST(TransformRemapPaths, ScaledUcharMatchesTheScalarReference) {
  const std::vector<RemapPath> paths = vectorPaths();
  for (int type : {CV_8UC1, CV_8UC2, CV_8UC3, CV_16UC1, CV_16UC2, CV_16UC3}) {
    std::mt19937 rng(300 + type);
    std::uniform_real_distribution<float> scales(0.0f, 1.5f);
    for (int round = 0; round < kRounds; ++round) {
      const Shape s = randomShape(rng);
      const float scale = round % 4 == 0 ? 1.0f : round % 4 == 1 ? 1.0f / 16 : scales(rng);
      const View src = randomView(rng, s.srcRows, s.srcCols, type);
      const View map = randomMap(rng, s.mapRows, s.mapCols);
      const View before = randomView(rng, s.dstRows, s.dstCols, CV_MAKETYPE(CV_8U,
                                                                            CV_MAT_CN(type)));
      const View want = cloneView(before);
      cv::Mat w = want.roi;
      detail::imageNormUchar(RemapPath::kScalar, src.roi, w, map.roi, scale, s.threads);
      const cv::Mat everywhere(want.roi.size(), CV_8UC1, cv::Scalar(1));
      for (RemapPath path : paths) {
        SCOPED_TRACE(testing::Message() << "path " << static_cast<int>(path) << " type " << type
                                        << " round " << round << " scale "
                                        << scale);
        const View got = cloneView(before);
        cv::Mat g = got.roi;
        detail::imageNormUchar(path, src.roi, g, map.roi, scale, s.threads);
        ASSERT_TRUE(closeToReference(got, want, everywhere,
                                     bilinearTolerance(path, CV_MAT_DEPTH(type), scale)));
      }
    }
  }
}

// The public calls take the fastest path and keep its bound against the reference.
TEST(TransformRemapPaths, PublicCallsStayWithinTheReferenceBound) {
  std::mt19937 rng(7);
  const View src = randomView(rng, 64, 64, CV_8UC3);
  const View map = randomMap(rng, 32, 67);
  cv::Mat want(32, 67, CV_8UC3, cv::Scalar::all(5)), got = want.clone();
  const int tol = bilinearTolerance(detail::fastestRemapPath(), CV_8U);
  const cv::Mat mask(32, 67, CV_8UC1, cv::Scalar(1));
  detail::imageNormUchar(RemapPath::kScalar, src.roi, want, map.roi, 1.0f, 6);
  vlm::stitcher_ostra::Transform::getImageNormUchar(src.roi, got, map.roi, 1.0f, 6);
  EXPECT_TRUE(closeToReference(View{got, got}, View{want, want}, mask, tol));
  detail::imageNorm(RemapPath::kScalar, src.roi, want, map.roi, mask, 6);
  vlm::stitcher_ostra::Transform::getImageNorm(src.roi, got, map.roi, mask, 6);
  EXPECT_TRUE(closeToReference(View{got, got}, View{want, want}, mask, tol));
  detail::imageNormNearest(RemapPath::kScalar, src.roi, want, map.roi, 6);
  vlm::stitcher_ostra::Transform::getImageNorm_nn(src.roi, got, map.roi, 6);
  EXPECT_TRUE(sameBytes(got, want));
}

// A NaN map entry reads the first row and column instead of an index out of the image.
TEST(TransformRemapPaths, NonFiniteMapEntriesStayInsideTheSource) {
  cv::Mat src(3, 4, CV_8UC1);
  for (int k = 0; k < 12; ++k) src.data[k] = static_cast<uchar>(10 + k);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  cv::Mat map(1, 3, CV_32FC2);
  map.at<cv::Vec2f>(0, 0) = cv::Vec2f(nan, nan);
  map.at<cv::Vec2f>(0, 1) = cv::Vec2f(inf, -inf);
  map.at<cv::Vec2f>(0, 2) = cv::Vec2f(nan, inf);
  std::vector<RemapPath> paths = vectorPaths();
  paths.push_back(RemapPath::kScalar);
  for (RemapPath path : paths) {
    cv::Mat nn(1, 3, CV_8UC1), bi(1, 3, CV_8UC1);
    detail::imageNormNearest(path, src, nn, map, 1);
    detail::imageNorm(path, src, bi, map, cv::Mat(1, 3, CV_8UC1, cv::Scalar(1)), 1);
    EXPECT_EQ(nn.at<uchar>(0, 0), 10);  // (0, 0)
    EXPECT_EQ(nn.at<uchar>(0, 1), 13);  // last column, first row
    EXPECT_EQ(nn.at<uchar>(0, 2), 18);  // first column, last row
    // The bilinear map sample gives its zero weights to non-finite neighbours too: NaN, which
    // lands on (0, 0).
    EXPECT_EQ(cv::countNonZero(bi != 10), 0);
  }
}

// The vector map composition writes the scalar one's floats: positions inside and outside the
// second map (wrapping through fmod), NaN and infinities, widths 1 to 70 and odd strides.
TEST(TransformRemapPaths, ComposedMapsMatchTheScalarFloats) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const int widthB = 37, heightB = 23;
  cv::Mat b = randomView(rng, heightB, widthB, CV_32FC2).roi;
  for (int w = 1; w <= 70; ++w) {
    const int h = 1 + w % 4;
    View a = randomView(rng, h, w, CV_32FC2);
    for (int r = 0; r < h; ++r) {
      for (int c = 0; c < w; ++c) {
        const float u = unit(rng);
        cv::Vec2f& p = a.roi.at<cv::Vec2f>(r, c);
        p = cv::Vec2f(unit(rng) * widthB, (unit(rng) * 1.2f - 0.1f) * heightB);
        if (u < 0.03f) p[0] = -3.5f * widthB * unit(rng);
        if (u > 0.98f) p[u > 0.99f ? 0 : 1] = u > 0.995f ? nan : inf;
      }
    }
    for (bool wrapY : {false, true}) {
      cv::Mat want(h, w, CV_32FC2), got(h, w + 3, CV_32FC2);
      const size_t sa = a.roi.step1(), sb = b.step1();
      detail::composeMaps(RemapPath::kScalar, a.roi.ptr<float>(), b.ptr<float>(),
                          want.ptr<float>(), w, h, widthB, heightB, sa, sb, want.step1(), wrapY);
      for (RemapPath path : vectorPaths()) {
        got.setTo(cv::Scalar::all(5));
        detail::composeMaps(path, a.roi.ptr<float>(), b.ptr<float>(), got.ptr<float>(), w, h,
                            widthB, heightB, sa, sb, got.step1(), wrapY);
        const cv::Mat view = got.colRange(0, w).reshape(1);
        EXPECT_EQ(cv::countNonZero(view != want.reshape(1)), 0) << "width " << w;
        EXPECT_EQ(cv::countNonZero(got.colRange(w, w + 3).reshape(1) != 5), 0) << "width " << w;
      }
    }
  }
}

// Tall outputs split over more row blocks than threads and over more threads than blocks: every
// row is written once, by any number of threads as by one, on every path (the scalar one too).
TEST(TransformRemapPaths, EveryRowIsWrittenWhateverTheThreadCount) {
  std::vector<RemapPath> paths = vectorPaths();
  paths.push_back(RemapPath::kScalar);
  for (const cv::Size dstSize : {cv::Size(23, 301), cv::Size(9, 17), cv::Size(40, 1)}) {
    for (const bool unitMap : {true, false}) {
      std::mt19937 rng(400 + dstSize.height + (unitMap ? 1 : 0));
      const View src = randomView(rng, 41, 52, CV_8UC3);
      const View map = unitMap ? randomMap(rng, dstSize.height, dstSize.width)
                               : randomMap(rng, 77, 13);
      const cv::Mat mask(dstSize, CV_8UC1, cv::Scalar(1));
      cv::Mat nn1(dstSize, CV_8UC3), bi1(dstSize, CV_8UC3), uc1(dstSize, CV_8UC3);
      detail::imageNormNearest(RemapPath::kScalar, src.roi, nn1, map.roi, 1);
      detail::imageNorm(RemapPath::kScalar, src.roi, bi1, map.roi, mask, 1);
      detail::imageNormUchar(RemapPath::kScalar, src.roi, uc1, map.roi, 0.75f, 1);
      for (RemapPath path : paths) {
        for (int threads : {2, 3, 6, 40}) {
          SCOPED_TRACE(testing::Message() << "path " << static_cast<int>(path) << " dst "
                                          << dstSize << " unit map " << unitMap << " threads "
                                          << threads);
          const int tol = bilinearTolerance(path, CV_8U);
          cv::Mat nn(dstSize, CV_8UC3, cv::Scalar::all(7)), bi = nn.clone(), uc = nn.clone();
          detail::imageNormNearest(path, src.roi, nn, map.roi, threads);
          detail::imageNorm(path, src.roi, bi, map.roi, mask, threads);
          detail::imageNormUchar(path, src.roi, uc, map.roi, 0.75f, threads);
          EXPECT_TRUE(sameBytes(nn, nn1));
          EXPECT_TRUE(closeToReference(View{bi, bi}, View{bi1, bi1}, mask, tol));
          EXPECT_TRUE(closeToReference(View{uc, uc}, View{uc1, uc1}, mask, tol));
        }
      }
    }
  }
}

// Each pixel of a group of eight reads its own, shuffled source pixel at a whole position, where
// the bilinear weights are exactly (1, 0, 0, 0): every path must put each source pixel's bytes
// at its own output pixel, with no lane of one pixel landing on another.
TEST(TransformRemapPaths, EachPixelOfAGroupGetsItsOwnSourcePixel) {
  std::vector<RemapPath> paths = vectorPaths();
  paths.push_back(RemapPath::kScalar);
  // Columns 0 .. 30 of 33 and rows 0 .. 15 of 17: positions c / 32 and r / 16 are exact, and
  // both neighbours of every pixel lie inside the row.
  const int srcRows = 17, srcCols = 33, rows = 4, cols = 24;
  for (int cn = 1; cn <= 3; ++cn) {
    cv::Mat src(srcRows, srcCols, CV_8UC(cn));
    for (int r = 0; r < srcRows; ++r)
      for (int c = 0; c < srcCols * cn; ++c)
        src.ptr<uchar>(r)[c] = static_cast<uchar>(r * 101 + c * 7 + 3);
    cv::Mat map(rows, cols, CV_32FC2);
    std::vector<int> xs(rows * cols), ys(rows * cols);
    for (int i = 0; i < rows; ++i)
      for (int j = 0; j < cols; ++j) {
        const int k = i * cols + j;
        xs[k] = (j * 13 + i * 5) % 31;  // a different column order in every group
        ys[k] = (j * 7 + i * 3) % 16;
        map.at<cv::Vec2f>(i, j) = cv::Vec2f(static_cast<float>(xs[k]) / 32.0f,
                                            static_cast<float>(ys[k]) / 16.0f);
      }
    cv::Mat want(rows, cols, CV_8UC(cn));
    for (int k = 0; k < rows * cols; ++k)
      std::memcpy(want.ptr<uchar>(k / cols) + (k % cols) * cn, src.ptr<uchar>(ys[k]) + xs[k] * cn,
                  cn);
    const cv::Mat mask(rows, cols, CV_8UC1, cv::Scalar(1));
    for (RemapPath path : paths) {
      for (int threads : {1, 3}) {
        SCOPED_TRACE(testing::Message() << "path " << static_cast<int>(path) << " channels "
                                        << cn << " threads " << threads);
        cv::Mat nn(rows, cols, CV_8UC(cn), cv::Scalar::all(0)), bi = nn.clone();
        detail::imageNormNearest(path, src, nn, map, threads);
        detail::imageNorm(path, src, bi, map, mask, threads);
        EXPECT_TRUE(sameBytes(nn, want));
        EXPECT_TRUE(sameBytes(bi, want));
      }
    }
  }
}

}  // namespace
