/*
 * Compares the OpenCL geometry kernels with CPU code that computes the same images and tables.
 * Small helpers build synthetic images, normalised maps, rotations and direction grids; a test
 * feeds the same input to both sides and compares the results by largest difference or by the
 * share of pixels that disagree. Other cases use values worked out by hand, or outputs filled with
 * a marker value that must survive a refused call. Results come back to the host through getMat
 * before they are compared. The fixture skips a test when no OpenCL runtime or device is present.
 */
#include <gtest/gtest.h>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>

#include "lens/lens_type.h"
#include "multilens_stitcher/Geometry/Dewarp.h"
#include "multilens_stitcher/Geometry/Transform.h"
#include "multilens_stitcher/Opencl/OpenclDewarp.h"
#include "multilens_stitcher/Opencl/OpenclTransform.h"

namespace {

using vlm::stitcher_ostra::Dewarp;
using vlm::stitcher_ostra::Transform;
using vlm::stitcher_ostra::opencl_vlm;
using vlm::stitcher_ostra::openclTransform;

// OpenCV looks only for GPU devices unless told otherwise; the CPU device (PoCL) runs these.
// Set before OpenCV first creates its OpenCL context; a value from outside is kept.
const bool kCpuDevice = setenv("OPENCV_OPENCL_DEVICE", ":CPU:", 0) == 0;

class OpenclGeometry : public ::testing::Test {
 protected:
  // A missing runtime or device is a skip, so the suite still passes on such machines, while a
  // failed setenv is a failure because the device choice would then be unknown.
  void SetUp() override {
    ASSERT_TRUE(kCpuDevice);
    if (!cv::ocl::haveOpenCL()) GTEST_SKIP() << "no OpenCL runtime";
    // The switch has to come before the query: useOpenCL reports whether OpenCL is both enabled
    // and backed by a device.
    cv::ocl::setUseOpenCL(true);
    if (!cv::ocl::useOpenCL()) GTEST_SKIP() << "no OpenCL device";
  }
};

// Builds a 3 x 3 float rotation in degrees by handing the same nine floats to three calls in turn,
// starting from the identity. Pitch is passed with 90 added, so lensRotation(20, 5, -3) gives
// rotPitch 95. Keep the order of the calls, since rotations do not commute.
cv::Mat lensRotation(float yaw, float pitch, float roll) {
  cv::Mat r = cv::Mat::eye(3, 3, CV_32F);
  Transform::rotPitch(pitch + 90, r.ptr<float>());
  Transform::rotYaw(yaw, r.ptr<float>());
  Transform::rotRoll(roll, r.ptr<float>());
  return r;
}

// cv::remap places samples on a 1/32 pixel grid: allow for that on steep 16-bit images.
double remapTolerance(const cv::Mat& src) {
  // For 8-bit images one grey level covers the difference between rounding and truncation, and the
  // gradient is left out.
  if (src.depth() == CV_8U) return 1;
  cv::Mat f, dx, dy;
  // One channel per column makes the same channel of the next pixel lie src.channels() columns to
  // the right, which is the shift used for the horizontal gradient.
  src.reshape(1, src.rows).convertTo(f, CV_32F);
  cv::Mat a = f(cv::Rect(src.channels(), 0, f.cols - src.channels(), f.rows));
  cv::Mat b = f(cv::Rect(0, 0, f.cols - src.channels(), f.rows));
  double gx = cv::norm(a, b, cv::NORM_INF);
  double gy = cv::norm(f.rowRange(1, f.rows), f.rowRange(0, f.rows - 1), cv::NORM_INF);
  // One level for rounding plus the largest step between neighbours over 32: a step of 640 gives 1
  // + 20 = 21.
  return 1 + std::max(gx, gy) / 32;
}

// The upper bound of the uniform fill is exclusive, so values run to 255 or 4095. The blur keeps
// neighbours close, so that a tiny shift in sampling position does not become a large difference
// in value. The same seed gives the same image.
cv::Mat randomImage(int rows, int cols, int type, unsigned seed) {
  cv::Mat img(rows, cols, type);
  cv::RNG rng(seed);
  rng.fill(img, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_8U ? 256 : 4096);
  cv::GaussianBlur(img, img, cv::Size(5, 5), 1.5);
  return img;
}

// A nearly regular grid of normalised positions: the base runs from 0.05 to 0.95 and the jitter
// adds at most 0.01 either way, so entries stay inside 0 to 1. Both rows and cols must be at least
// 2, because the steps divide by rows - 1 and cols - 1.
cv::Mat randomNormMap(int rows, int cols, unsigned seed) {
  cv::Mat map(rows, cols, CV_32FC2);
  cv::RNG rng(seed);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      map.at<cv::Vec2f>(r, c) = cv::Vec2f(0.05f + 0.9f * c / (cols - 1) + rng.uniform(-0.01f, 0.01f),
                                          0.05f + 0.9f * r / (rows - 1) + rng.uniform(-0.01f, 0.01f));
  return map;
}

// Largest absolute difference over all pixels and channels; both images must have the same size
// and type.
double maxDiff(const cv::Mat& a, const cv::Mat& b) {
  return cv::norm(a.reshape(1), b.reshape(1), cv::NORM_INF);
}

TEST_F(OpenclGeometry, MapImageNormMatchesTheCpuRemapWithinOne) {
  for (int type : {CV_8UC1, CV_8UC2, CV_8UC3, CV_16UC1, CV_16UC3}) {
    SCOPED_TRACE(type);
    const cv::Mat src = randomImage(70, 90, type, 1);
    // The first size equals the 64 x 48 map, the second doubles it, so the map is also read
    // between its entries.
    for (cv::Size outSize : {cv::Size(64, 48), cv::Size(128, 96)}) {
      const cv::Mat map = randomNormMap(48, 64, 2);
      // The CPU twin with the same full-size source positions, truncating where OpenCL rounds.
      cv::Mat cpu(outSize, CV_MAKETYPE(CV_8U, src.channels()));
      cv::Mat want;
      if (CV_MAT_DEPTH(type) == CV_8U) {
        Transform::getImageNormUchar(src, cpu, map, 1, 2);
        want = cpu;
      } else {
        // The 16-bit reference is assembled here from a full-size position table and cv::remap, so
        // that it keeps the depth of the source.
        cv::Mat mx(outSize, CV_32F), my(outSize, CV_32F);
        for (int r = 0; r < outSize.height; ++r)
          for (int c = 0; c < outSize.width; ++c) {
            cv::Vec2f uv;
            // Output pixels are scaled to map coordinates: with a width of 128, column 5 reads map
            // column 2.5, halfway between two entries.
            Transform::slerp00(map, cv::Vec2f(c * 64.0f / outSize.width, r * 48.0f / outSize.height), uv, 2);
            // A normalised position times the source size gives pixels, for example 0.5 * 90 = 45,
            // with no half-pixel shift.
            mx.at<float>(r, c) = uv[0] * src.cols;
            my.at<float>(r, c) = uv[1] * src.rows;
          }
        cv::remap(src, want, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
      }
      // The output has the type of the source, not always 8-bit, and must match the type of want
      // for the norm to be taken.
      cv::UMat out(outSize, type, cv::Scalar::all(0));
      opencl_vlm::mapImageNorm(src.getUMat(cv::ACCESS_READ), out, map.getUMat(cv::ACCESS_READ), 64, 48, 0);
      EXPECT_LE(maxDiff(out.getMat(cv::ACCESS_READ), want), remapTolerance(src)) << outSize;
    }
  }
}

// Plane 1 gives 0.5 * 127 + 0.5 * 128 = 127.5, which must come out as 128; truncation would give
// 127.
TEST_F(OpenclGeometry, MapImageNormRoundsHalfUpAndPicksAStackedPlane) {
  cv::Mat src(1, 2, CV_8UC1);
  src.at<uchar>(0, 0) = 127;
  src.at<uchar>(0, 1) = 128;
  // Two stacked 1 x 1 planes; plane 1 reads halfway between the two pixels.
  cv::Mat planes(2, 1, CV_32FC2);
  planes.at<cv::Vec2f>(0, 0) = cv::Vec2f(0, 0);
  planes.at<cv::Vec2f>(1, 0) = cv::Vec2f(0.25f, 0);  // 0.25 * 2 = 0.5
  cv::UMat out(1, 1, CV_8UC1, cv::Scalar(0));
  opencl_vlm::mapImageNorm(src.getUMat(cv::ACCESS_READ), out, planes.getUMat(cv::ACCESS_READ), 1, 1, 1);
  EXPECT_EQ(out.getMat(cv::ACCESS_READ).at<uchar>(0, 0), 128);
  // Plane 0 points at the first pixel exactly. Writing into the same output also shows that the
  // earlier 128 is replaced.
  opencl_vlm::mapImageNorm(src.getUMat(cv::ACCESS_READ), out, planes.getUMat(cv::ACCESS_READ), 1, 1, 0);
  EXPECT_EQ(out.getMat(cv::ACCESS_READ).at<uchar>(0, 0), 127);
}

TEST_F(OpenclGeometry, MapImageNormUcharScalesSixteenBitInput) {
  cv::Mat src(1, 2, CV_16UC1);
  src.at<ushort>(0, 0) = 1000;
  src.at<ushort>(0, 1) = 4095;
  cv::Mat map(1, 2, CV_32FC2);
  map.at<cv::Vec2f>(0, 0) = cv::Vec2f(0, 0);
  // 0.5 * 2 columns = 1, so this entry reads the second pixel with no mixing.
  map.at<cv::Vec2f>(0, 1) = cv::Vec2f(0.5f, 0);
  cv::UMat out(1, 2, CV_8UC1, cv::Scalar(0));
  // The scale is applied before rounding: 1000 / 16 = 62.5 becomes 63, and 4095 / 16 = 255.94 must
  // end at 255 and not wrap round to 0.
  opencl_vlm::mapImageNormUchar(src.getUMat(cv::ACCESS_READ), out, map.getUMat(cv::ACCESS_READ), 1.0f / 16);
  const cv::Mat o = out.getMat(cv::ACCESS_READ);
  EXPECT_EQ(o.at<uchar>(0, 0), 63);
  EXPECT_EQ(o.at<uchar>(0, 1), 255);
}

// A refused call is recognised by its output: each destination is filled with a marker value
// first, and not one pixel may differ from it afterwards.
TEST_F(OpenclGeometry, UnsupportedTypesAndViewsAreRefusedNotRemapped) {
  const cv::Mat map = randomNormMap(8, 8, 3);
  // No silent fall-back to the 8-bit kernel for a float image.
  cv::UMat fin(8, 8, CV_32FC1, cv::Scalar(3));
  cv::UMat out(8, 8, CV_32FC1, cv::Scalar(-5));
  opencl_vlm::mapImageNorm(fin, out, map.getUMat(cv::ACCESS_READ), 8, 8, 0);
  EXPECT_EQ(cv::countNonZero(out.getMat(cv::ACCESS_READ) != -5), 0);
  cv::UMat out8(8, 8, CV_8UC1, cv::Scalar(5));
  opencl_vlm::mapImageNormUchar(fin, out8, map.getUMat(cv::ACCESS_READ), 1);
  EXPECT_EQ(cv::countNonZero(out8.getMat(cv::ACCESS_READ) != 5), 0);

  // A ROI view of a larger buffer is not a whole buffer.
  cv::UMat big(16, 16, CV_8UC1, cv::Scalar(200));
  // The 8 x 8 view has the right size and type, but its rows are 16 bytes apart and it starts
  // inside the buffer, so a kernel treating it as a plain 8 x 8 buffer would read the wrong
  // pixels.
  cv::UMat view = big(cv::Rect(4, 4, 8, 8));
  cv::UMat dst(8, 8, CV_8UC1, cv::Scalar(5));
  opencl_vlm::mapImageNorm(view, dst, map.getUMat(cv::ACCESS_READ), 8, 8, 0);
  EXPECT_EQ(cv::countNonZero(dst.getMat(cv::ACCESS_READ) != 5), 0);
  cv::UMat dstView = big(cv::Rect(0, 8, 16, 8));  // continuous rows but a non-zero offset
  cv::UMat whole(8, 8, CV_8UC1, cv::Scalar(1));
  opencl_vlm::mapImageNorm(whole, dstView, map.getUMat(cv::ACCESS_READ), 8, 8, 0);
  // The whole parent buffer is checked, not just the view: a write that ignored the offset would
  // land in rows 0 to 7. The source holds 1, so any copied pixel would show against 200.
  EXPECT_EQ(cv::countNonZero(big.getMat(cv::ACCESS_READ) != 200), 0);
  // A map with too few planes for the index.
  opencl_vlm::mapImageNorm(whole, dst, map.getUMat(cv::ACCESS_READ), 8, 8, 1);
  EXPECT_EQ(cv::countNonZero(dst.getMat(cv::ACCESS_READ) != 5), 0);

  cv::UMat sphereBig(10, 20, CV_32FC3, cv::Scalar::all(0));
  cv::UMat sphereView = sphereBig(cv::Rect(2, 2, 10, 5));
  // The type is the one the sphere map needs; what differs from the accepted call in the sphere
  // map test is that this is a view into a larger buffer.
  EXPECT_EQ(openclTransform::opencl_getSphereMap(sphereView), -3);
}

// Lens i sets bit i wherever its weight is above zero. Pixel (1, 2) has weight from lenses 0 and
// 2, so 1 + 4 = 5; pixel (0, 0) has lens 1 alone, so 2. The size of the weight does not matter:
// 0.2 counts like 1.0.
TEST_F(OpenclGeometry, AlphaIndexSetsOneBitPerLens) {
  const int W = 5, H = 3;
  cv::Mat alpha(3 * H, W, CV_32FC1, cv::Scalar(0));
  // The three lens planes are stacked by rows, so row r of lens i is found at i * H + r.
  alpha.at<float>(0 * H + 1, 2) = 0.2f;
  alpha.at<float>(2 * H + 1, 2) = 1.0f;
  alpha.at<float>(1 * H + 0, 0) = 0.5f;
  cv::UMat index;
  // The index starts as an empty UMat, and the call itself has to allocate it at W x H.
  opencl_vlm::getAlphaIndex(alpha.getUMat(cv::ACCESS_READ), index, W, H, 3);
  ASSERT_EQ(index.size(), cv::Size(W, H));
  const cv::Mat got = index.getMat(cv::ACCESS_READ);
  EXPECT_EQ(got.at<uchar>(1, 2), 5);
  EXPECT_EQ(got.at<uchar>(0, 0), 2);
  EXPECT_EQ(got.at<uchar>(2, 4), 0);
}

// Direction grid with rows spaced by pi / rowDiv.
cv::Mat directionGrid(int H, int W, float rowDiv) {
  cv::Mat dirs(H, W, CV_32FC3);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // The polar angle from the +z axis. With 90 rows, a divisor of 90 ends at 178 degrees, while
      // a divisor of 89 would reach the opposite pole at 180.
      const float t = y * static_cast<float>(M_PI) / rowDiv;
      // The azimuth falls as x grows: a quarter of the way across, it is 270 degrees, which points
      // to -y.
      const float p = 2 * static_cast<float>(M_PI) - x * 2 * static_cast<float>(M_PI) / W;
      dirs.at<cv::Vec3f>(y, x) = cv::Vec3f(std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t));
    }
  return dirs;
}

// Fraction of pixels whose table entries differ by more than tol (in fisheye pixels).
double mismatch(const cv::Mat& a, const cv::Mat& b, int iw, int ih, double tol) {
  int bad = 0;
  for (int r = 0; r < a.rows; ++r)
    for (int c = 0; c < a.cols; ++c) {
      const cv::Vec2f p = a.at<cv::Vec2f>(r, c), q = b.at<cv::Vec2f>(r, c);
      // Normalised differences become pixels before the test: with iw = 1520, a tolerance of 0.05
      // pixels is about 0.000033 in the table. A pixel counts once even if both coordinates are
      // off.
      if (std::fabs(p[0] - q[0]) * iw > tol || std::fabs(p[1] - q[1]) * ih > tol) ++bad;
    }
  return static_cast<double>(bad) / a.total();
}

TEST_F(OpenclGeometry, LensTablesMatchTheCpuForEveryLensCurve) {
  const int H = 90, W = 180, iw = 1520, ih = 1500;
  // Type 3, 12, 19 and 42 are the ones where a kernel-side table would differ from the CPU's.
  for (int type : {1, 3, 12, 19, 42, 82}) {
    SCOPED_TRACE(type);
    cv::Mat rot = lensRotation(20, 5, -3);
    const float F = static_cast<float>(getLensFov(type));
    // Mask variant: rows spaced by pi / H.
    cv::Mat dirs3 = directionGrid(H, W, static_cast<float>(H));
    cv::Mat cpuMap(H, W, CV_32FC2), cpuMask(H, W, CV_8UC1);
    Dewarp::getMap(cpuMap, cpuMask, dirs3, 760, 750, 740, type, iw, ih, W, H, rot);
    cv::UMat gMap(H, W, CV_32FC2, cv::Scalar::all(0)), gMask(H, W, CV_8UC1, cv::Scalar(0));
    cv::UMat gRot = rot.getUMat(cv::ACCESS_READ);
    opencl_vlm::getMapNorm(gMap, gMask, 760, 750, 740, iw, ih, W, H, type, gRot, 0, 0, 0, 0, 0, 0);
    // A share of 0.002 of 90 x 180 = 16200 pixels allows at most 32 mismatches, which leaves room
    // for pixels on the edge of the lens circle.
    EXPECT_LT(mismatch(gMap.getMat(cv::ACCESS_READ), cpuMap, iw, ih, 0.05), 0.002);
    cv::Mat maskDiff;
    cv::compare(gMask.getMat(cv::ACCESS_READ), cpuMask, maskDiff, cv::CMP_NE);
    EXPECT_LT(cv::countNonZero(maskDiff), 0.002 * H * W);
    // More than a fifth of the panorama must be covered, otherwise two empty masks would agree and
    // prove nothing.
    EXPECT_GT(cv::countNonZero(cpuMask), 0.2 * H * W);

    // Table-only variant on a zero-filled table: the masked CPU table, rows spaced by pi / (H-1).
    cv::Mat dirs2(H, W, CV_32FC3);
    Transform::getSphereMap(dirs2);
    Dewarp::getMap(cpuMap, cpuMask, dirs2, 760, 750, 740, type, iw, ih, W, H, rot);
    // This variant returns no mask, so pixels outside the lens show up as the zeros put here;
    // without the fill they would hold arbitrary values.
    cv::UMat gMap2(H, W, CV_32FC2, cv::Scalar::all(0));
    opencl_vlm::getMapNorm(gMap2, 760, 750, 740, iw, ih, W, H, type, gRot, 0, 0, 0, 0, 0, F);
    EXPECT_LT(mismatch(gMap2.getMat(cv::ACCESS_READ), cpuMap, iw, ih, 0.05), 0.002);
  }
}

TEST_F(OpenclGeometry, LensTableRoiAndNarrowCone) {
  const int H = 60, W = 120;
  cv::Mat rot = lensRotation(0, 0, 0);
  cv::UMat gRot = rot.getUMat(cv::ACCESS_READ);
  cv::UMat full(H, W, CV_32FC2, cv::Scalar::all(0));
  opencl_vlm::getMapNorm(full, 500, 500, 480, 1000, 1000, W, H, 12, gRot, 0, 0, 0, 0, 0, 0);
  cv::UMat roi(20, 30, CV_32FC2, cv::Scalar::all(0));
  // The window starts at column 40, row 10 and is 30 wide and 20 high, while W and H still
  // describe the full panorama that sets the angles. The result must equal the same cut-out of the
  // full table exactly.
  opencl_vlm::getMapNorm(roi, 500, 500, 480, 1000, 1000, W, H, 12, gRot, 40, 10, 30, 20, 0, 0);
  EXPECT_EQ(maxDiff(roi.getMat(cv::ACCESS_READ),
                    full.getMat(cv::ACCESS_READ)(cv::Rect(40, 10, 30, 20))), 0);
  // A 180 degree cone on a 200 degree lens: fewer pixels, same scale where both are set.
  cv::UMat narrow(H, W, CV_32FC2, cv::Scalar::all(0));
  opencl_vlm::getMapNorm(narrow, 500, 500, 480, 1000, 1000, W, H, 12, gRot, 0, 0, 0, 0, 0, 180);
  const cv::Mat f = full.getMat(cv::ACCESS_READ), n = narrow.getMat(cv::ACCESS_READ);
  int fewer = 0;
  for (int r = 0; r < H; ++r)
    for (int c = 0; c < W; ++c) {
      const cv::Vec2f a = f.at<cv::Vec2f>(r, c), b = n.at<cv::Vec2f>(r, c);
      // The pair (0, 0) stands for a pixel that was not set, as both tables start zero-filled.
      if (b != cv::Vec2f(0, 0)) {
        EXPECT_EQ(a, b);
      }
      if (a != cv::Vec2f(0, 0) && b == cv::Vec2f(0, 0)) ++fewer;
    }
  // At least one pixel must be lost to the narrower cone, or the comparison above would also pass
  // if the angle were ignored.
  EXPECT_GT(fewer, 0);
}

TEST_F(OpenclGeometry, SphereMapAndParallaxCorrectionMatchTheCpu) {
  // An odd height puts a row exactly on the horizon: row 45 lies at 45 * 180 / 90 = 90 degrees.
  const int H = 91, W = 180;
  cv::UMat gSphere(H, W, CV_32FC3);
  ASSERT_EQ(openclTransform::opencl_getSphereMap(gSphere), 0);
  cv::Mat cpuSphere(H, W, CV_32FC3);
  Transform::getSphereMap(cpuSphere);
  const cv::Mat gs = gSphere.getMat(cv::ACCESS_READ);
  EXPECT_LT(maxDiff(gs, cpuSphere), 2e-5);
  EXPECT_EQ(gs.at<cv::Vec3f>(0, 0), cv::Vec3f(0, 0, 1));

  // Two stacked lens tables; plane 1 is corrected.
  cv::Mat stacked(2 * H, W, CV_32FC2);
  for (int i = 0; i < 2 * H; ++i)
    for (int j = 0; j < W; ++j)
      stacked.at<cv::Vec2f>(i, j) = cv::Vec2f(0.5f + 0.4f * std::sin(j * 0.05f + i), (i % H) / float(H));
  // The clone gives the CPU function a table of its own holding rows 91 to 181, while the kernel
  // gets the full stack and the plane index 1.
  const cv::Mat plane1 = stacked.rowRange(H, 2 * H).clone();
  // The horizon row gets z exactly 0 so both back ends must mark it.
  for (int j = 0; j < W; ++j) cpuSphere.at<cv::Vec3f>(45, j)[2] = 0;
  const cv::Point3f cam(0.2f, -0.1f, 0.05f);
  cv::Mat cpuOut(H, W, CV_32FC2);
  Dewarp::getRealMap(plane1, cpuOut, cpuSphere, cam, 2.0f, 1.6f);
  // The -1 fill makes sure that zeros found in the horizon row were written by the kernel and were
  // not there from the start.
  cv::UMat gIn = stacked.getUMat(cv::ACCESS_READ), gOut(H, W, CV_32FC2, cv::Scalar::all(-1));
  cv::UMat gSph = cpuSphere.getUMat(cv::ACCESS_READ);
  const float top = 2.0f, bottom = 1.6f;
  opencl_vlm::getRealMap(gIn, gOut, gSph, cam, top, bottom, 1);
  const cv::Mat go = gOut.getMat(cv::ACCESS_READ);
  // NaN has to be ruled out first, because mismatch compares with > and a NaN never counts as
  // different there.
  EXPECT_TRUE(cv::checkRange(go));
  for (int j = 0; j < W; ++j) EXPECT_EQ(go.at<cv::Vec2f>(45, j), cv::Vec2f(0, 0));
  EXPECT_LT(mismatch(go, cpuOut, 1, 1, 1e-3), 0.01);

  // Lens at the origin: each pixel samples its own position.
  cv::UMat gOwn(H, W, CV_32FC2);
  opencl_vlm::getRealMap(gIn, gOwn, gSph, cv::Point3f(0, 0, 0), top, bottom, 1);
  const cv::Mat own = gOwn.getMat(cv::ACCESS_READ);
  // With no camera offset the correction has nothing to move, so the output repeats the input
  // plane. The window covers rows 2 to 41 and leaves out the outer columns, the first rows and the
  // horizon.
  EXPECT_LT(mismatch(own(cv::Rect(1, 2, W - 2, 40)), plane1(cv::Rect(1, 2, W - 2, 40)), 1, 1, 2e-3), 0.01);
}

TEST_F(OpenclGeometry, GetImageMatchesTheCpuSamplers) {
  const cv::Mat src = randomImage(50, 60, CV_8UC3, 11);
  const cv::Mat map = randomNormMap(20, 25, 12);
  const cv::Size outSize(40, 30);
  cv::Mat want(outSize, CV_8UC3);
  for (int y = 0; y < outSize.height; ++y)
    for (int x = 0; x < outSize.width; ++x) {
      cv::Vec2f uv;
      // Corners map to corners: output column 39 gives 39 * 24 / 39 = 24, the last of the 25 map
      // columns, and row 29 gives map row 19.
      Transform::slerp00(map, cv::Vec2f(x * 24.0f / 39, y * 19.0f / 29), uv, 2);
      Transform::slerpNorm00(src, uv, want.at<cv::Vec3b>(y, x), 3);
    }
  cv::UMat out(outSize, CV_8UC3, cv::Scalar::all(0));
  // The last argument is 1 for a normalised map and 0 for a map in pixels, as the float case below
  // uses it.
  openclTransform::getImage(src.getUMat(cv::ACCESS_READ), out, map.getUMat(cv::ACCESS_READ), 0, 1);
  EXPECT_LE(maxDiff(out.getMat(cv::ACCESS_READ), want), 1);

  cv::Mat grey;
  cv::cvtColor(src, grey, cv::COLOR_BGR2GRAY);
  cv::Mat wantGrey(outSize, CV_8UC1);
  for (int y = 0; y < outSize.height; ++y)
    for (int x = 0; x < outSize.width; ++x) {
      cv::Vec2f uv;
      Transform::slerp00(map, cv::Vec2f(x * 24.0f / 39, y * 19.0f / 29), uv, 2);
      cv::Vec<uchar, 1> v;
      Transform::slerpNorm00(grey, uv, v, 1);
      wantGrey.at<uchar>(y, x) = v[0];
    }
  cv::UMat outGrey(outSize, CV_8UC1, cv::Scalar(0));
  openclTransform::getImage(grey.getUMat(cv::ACCESS_READ), outGrey, map.getUMat(cv::ACCESS_READ), 0, 1);
  EXPECT_LE(maxDiff(outGrey.getMat(cv::ACCESS_READ), wantGrey), 1);

  // Float pairs through a pixel map.
  cv::Mat fsrc(10, 12, CV_32FC2);
  cv::randu(fsrc, -5, 5);
  cv::Mat pmap(6, 6, CV_32FC2);
  // The largest position is (10.5, 8.5), inside the 12 x 10 source, so no border handling takes
  // part.
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 6; ++c) pmap.at<cv::Vec2f>(r, c) = cv::Vec2f(c * 2.1f, r * 1.7f);
  cv::UMat fout(6, 6, CV_32FC2, cv::Scalar::all(0));
  openclTransform::getImage(fsrc.getUMat(cv::ACCESS_READ), fout, pmap.getUMat(cv::ACCESS_READ), 0, 0);
  const cv::Mat fo = fout.getMat(cv::ACCESS_READ);
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 6; ++c) {
      cv::Vec2f v;
      Transform::slerp00(fsrc, pmap.at<cv::Vec2f>(r, c), v, 2);
      EXPECT_NEAR(fo.at<cv::Vec2f>(r, c)[0], v[0], 1e-4);
      EXPECT_NEAR(fo.at<cv::Vec2f>(r, c)[1], v[1], 1e-4);
    }

  // A colour source through a pixel map is not a supported combination.
  cv::UMat untouched(outSize, CV_8UC3, cv::Scalar::all(9));
  openclTransform::getImage(src.getUMat(cv::ACCESS_READ), untouched, map.getUMat(cv::ACCESS_READ), 0, 0);
  EXPECT_EQ(cv::countNonZero(untouched.getMat(cv::ACCESS_READ).reshape(1) != 9), 0);
  // A one-pixel output has a defined result: map position 0.
  cv::UMat single(1, 1, CV_8UC3, cv::Scalar::all(0));
  // With one output pixel the corner-to-corner step would divide by 1 - 1 = 0, so position 0 has
  // to be chosen explicitly.
  openclTransform::getImage(src.getUMat(cv::ACCESS_READ), single, map.getUMat(cv::ACCESS_READ), 0, 1);
  cv::Vec3b v0;
  Transform::slerpNorm00(src, map.at<cv::Vec2f>(0, 0), v0, 3);
  // The vectors are widened to int before subtracting; in uchar a negative difference would
  // saturate to 0 and hide an error.
  EXPECT_LE(cv::norm(cv::Vec3i(single.getMat(cv::ACCESS_READ).at<cv::Vec3b>(0, 0)) - cv::Vec3i(v0), cv::NORM_INF), 1);
}

}  // namespace
