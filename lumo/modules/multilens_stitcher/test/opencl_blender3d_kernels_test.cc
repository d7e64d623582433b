// The OpenCL stereo kernels on PoCL against the CPU eye's steps on the same inputs, the
// composition rules of ocl_getImage, and the status codes and E texts of the helpers.
#include <gtest/gtest.h>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "blender3d_rig.h"
#include "multilens_stitcher/Blender3D/Blender3DImpl.h"
#include "multilens_stitcher/Geometry/Transform.h"
#include "multilens_stitcher/Opencl/Blender3D/opencl_vlm_blender3D.h"
#include "multilens_stitcher/test/opencl_test_util.h"

namespace {

using ocl_test::up;
using ocl_test::down;
using ocl_test::logOf;

namespace ob3 = vlm::opencl_vlm_blender3D;
using vlm::stitcher_ostra::Blender3DImpl;
using vlm::stitcher_ostra::Transform;

// Largest absolute difference over all pixels and channels.
double maxDiff(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF); }

// The CPU eye 0 on the four-lens ring: the reference for every map the kernels make.
const Blender3DImpl& cpuEye() {
  // Built on first use and never freed. It is handed out as const, so no test can change the
  // reference another one compares with.
  static Blender3DImpl* eye = [] {
    auto* e = new Blender3DImpl;
    b3d_test::setUpEye(*e, 0, vlm::VR180_4LENS, b3d_test::ringOffset(4, 256));
    return e;
  }();
  return *eye;
}

class OpenclBlender3DKernels : public testing::Test {
 protected:
  void SetUp() override {
    if (!cv::ocl::haveOpenCL() || !cv::ocl::Device::getDefault().available()) {
      GTEST_SKIP() << "no OpenCL device";
    }
  }
  // Puts the built-in program texts back even if an assertion left a test early; otherwise the
  // replaced programs would break the tests that follow. Then waits for queued work.
  void TearDown() override {
    ob3::setProgramTextForTest(nullptr, nullptr);
    cv::ocl::finish();
  }
};

TEST_F(OpenclBlender3DKernels, Sphere2RectMapMatchesTheCpuWithinAThousandthOfAPixel) {
  struct Case {
    float fi, theta;
  } cases[] = {{-30, 0}, {30, 0}, {0, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fi << " " << c.theta);
    cv::Mat cpu = cv::Mat::zeros(400, 400, CV_32FC2);
    Blender3DImpl::getSphere2RectMap(cpu, 800, 400, 110.0f, c.fi, c.theta);
    // Filled with 7, not zeros, so a pixel the kernel fails to write shows up as a large
    // difference.
    cv::UMat ocl(400, 400, CV_32FC2, cv::Scalar::all(7));
    ASSERT_EQ(ob3::ocl_getSphere2RectMap(ocl, 800, 400, 110.0f, c.fi, c.theta), 0);
    cv::Mat got = down(ocl);
    double worst = 0;
    for (int y = 0; y < 400; ++y) {
      for (int x = 0; x < 400; ++x) {
        const cv::Vec2f a = got.at<cv::Vec2f>(y, x), b = cpu.at<cv::Vec2f>(y, x);
        double dx = std::fabs(a[0] - b[0]);
        dx = std::min(dx, std::fabs(dx - 800.0));  // azimuth 0 is column 800 or 0
        worst = std::max({worst, dx, static_cast<double>(std::fabs(a[1] - b[1]))});
      }
    }
    EXPECT_LT(worst, 1e-3);
  }
}

TEST_F(OpenclBlender3DKernels, AlphasMatchTheCpuEye) {
  const Blender3DImpl& cpu = cpuEye();
  const cv::UMat sphere = up(cpu.mSphereMap);

  // The hemisphere and the 198-degree cone turned by -30, then the mirror test.
  cv::Mat R = cv::Mat::eye(3, 3, CV_32F);
  // R is changed in place: the 180-degree call uses it after the pitch, and the cone uses it after
  // the yaw. The calls cannot be reordered without changing what they see.
  Transform::rotPitch(90.0f, R.ptr<float>());
  cv::UMat coverage = cv::UMat::zeros(400, 800, CV_32F);
  ASSERT_EQ(ob3::ocl_getFisheyeAlpha(coverage, sphere, 180.0f, up(R)), 0);
  // A deep copy, because a plain UMat assignment would share the buffer. The cone call would then
  // overwrite the coverage, and the mirror test would compare a map with itself.
  cv::UMat cone = coverage.clone();
  Transform::rotYaw(-30.0f, R.ptr<float>());
  ASSERT_EQ(ob3::ocl_getFisheyeAlpha(cone, sphere, 198.0f, up(R)), 0);
  ASSERT_EQ(ob3::ocl_blendFisheyeAlpha(coverage, cone), 0);
  // Only points on a cone's rim may fall the other way.
  EXPECT_LE(cv::countNonZero(down(coverage) != cpu.mFisheyeAlpha), 400 * 800 / 1000);

  // Filled with 5, outside the range of a weight, so that pixels left unwritten are caught.
  cv::UMat rect(400, 400, CV_32F, cv::Scalar(5));
  ASSERT_EQ(ob3::ocl_getRectAlpha(rect, cpu.mCx, cpu.mCy, cpu.mMinRadius, cpu.mMaxRadius), 0);
  EXPECT_LT(maxDiff(down(rect), cpu.mRectAlpha), 1e-5);

  // The lens weights from the CPU's own coverage and ramp.
  cv::UMat own, partner = cv::UMat::zeros(400, 800, CV_32F);
  // Feeding in the CPU's coverage and ramp keeps the rim differences allowed above out of this
  // step, so a tight maximum can be used here instead of a count. The first output starts empty
  // and gets its size from the call.
  ASSERT_EQ(ob3::ocl_getFisheyeAlphaFromRectAlpha(up(cpu.mFisheyeAlpha), own, partner, sphere,
                                                  up(cpu.mRectAlpha), cpu.mHfov, cpu.mFi,
                                                  cpu.mTheta),
            0);
  EXPECT_LT(maxDiff(down(own), cpu.mLeftFisheyeAlpha), 1e-4);
  EXPECT_LT(maxDiff(down(partner), cpu.mRightFisheyeAlpha), 1e-4);
}

TEST_F(OpenclBlender3DKernels, MirrorTestKeepsOnlyPointsCoveredAtBothColumns) {
  // With four columns, the mirror of column x is 3 - x. Each row of the two maps tests one
  // situation.
  cv::Mat a0 = cv::Mat::ones(3, 4, CV_32F), a1 = cv::Mat::ones(3, 4, CV_32F);
  a1.at<float>(0, 0) = 0;  // clears (0, 0) and its mirror (0, 3)
  a1.at<float>(1, 1) = 0;  // clears (1, 1) and (1, 2)
  a0.at<float>(2, 0) = 0;  // stays 0; nothing else is written
  cv::UMat u0 = up(a0);
  ASSERT_EQ(ob3::ocl_blendFisheyeAlpha(u0, up(a1)), 0);
  // Row 2 shows which map is read: a0 is 0 at column 0, yet its mirror, column 3, stays 1, because
  // both columns are looked up in the second map and the first is only ever cleared.
  const cv::Mat expected = (cv::Mat_<float>(3, 4) << 0, 1, 1, 0, 1, 0, 0, 1, 0, 1, 1, 1);
  EXPECT_EQ(maxDiff(down(u0), expected), 0);
}

TEST_F(OpenclBlender3DKernels, FlowInterpolationAndMapWriteBackMatchTheCpu) {
  const Blender3DImpl& cpu = cpuEye();
  cv::RNG rng(37);
  // The two flows are independent random fields of up to 6 pixels, not opposites, so swapping them
  // would change the result. The fixed seed keeps the run repeatable.
  cv::Mat r2l(cpu.mRoi.size(), CV_32FC2), l2r(cpu.mRoi.size(), CV_32FC2);
  rng.fill(r2l, cv::RNG::UNIFORM, -6, 6);
  rng.fill(l2r, cv::RNG::UNIFORM, -6, 6);
  for (int eye : {0, 1, 2}) {
    SCOPED_TRACE(eye);
    // The outputs are copies, since the eye's own maps are passed as the sources of the same call
    // and must not change.
    cv::Mat_<cv::Vec2f> leftCpu = cpu.mLeftRectMap.clone(), rightCpu = cpu.mRightRectMap.clone();
    // The CPU skips eyes other than 0 and 1; the kernel takes them as eye 0.
    Blender3DImpl::slerpOFMap(leftCpu, rightCpu, cpu.mLeftRectMap, cpu.mRightRectMap,
                              cpu.mRectAlpha, r2l, l2r, cpu.mRoi, eye == 1 ? 1 : 0);
    cv::UMat leftOut = up(cpu.mLeftRectMap), rightOut = up(cpu.mRightRectMap);
    ASSERT_EQ(ob3::ocl_slerpOFMap(leftOut, rightOut, up(cpu.mLeftRectMap), up(cpu.mRightRectMap),
                                  up(cpu.mRectAlpha), up(r2l), up(l2r), cpu.mRoi, eye),
              0);
    EXPECT_LT(maxDiff(down(leftOut), leftCpu), 1e-4);
    EXPECT_LT(maxDiff(down(rightOut), rightCpu), 1e-4);
    // The write-back below is tested with the left maps of eye 0 only, so the other passes end
    // here.
    if (eye != 0) continue;

    // Both sides start from the CPU's lens map and update it in place. The kernel gets its own
    // interpolated map as input, so the error of that step carries over, and the bound is 1e-3
    // where the step before had 1e-4. The final check makes sure the map moved at all; two
    // untouched maps would also agree.
    cv::Mat lensCpu = cpu.mLeftFisheyeMap.clone();
    Blender3DImpl::getFisheyeMapFromRectMap(lensCpu, cpu.mLeftFisheyeAlpha, cpu.mSphereMap,
                                            leftCpu, cpu.mRectAlpha, cpu.mHfov, cpu.mFi,
                                            cpu.mTheta);
    cv::UMat lens = up(cpu.mLeftFisheyeMap);
    ASSERT_EQ(ob3::ocl_getFisheyeMapFromRectMap(lens, up(cpu.mLeftFisheyeAlpha),
                                                up(cpu.mSphereMap), leftOut, up(cpu.mRectAlpha),
                                                cpu.mHfov, cpu.mFi, cpu.mTheta),
              0);
    EXPECT_LT(maxDiff(down(lens), lensCpu), 1e-3);
    // Only the blend band moved.
    EXPECT_GT(maxDiff(lensCpu, cpu.mLeftFisheyeMap), 1e-3);
  }
}

// Two lens images of one colour each, maps to their centre, weights and mask given per case.
struct ComposeCase {
  // Type of the output plane. The lens images are always 8-bit with the same number of channels,
  // so the 16-bit and float cases are refused because of the output alone.
  int type;
  float left, right, mask;
  // 1 for the first plane of a picture, 0 for later ones. It selects the value for uncovered
  // pixels, 0 for the first plane and 128 for the others.
  int updateFlow;
  int expected;  // every channel; -1: output untouched
};

TEST_F(OpenclBlender3DKernels, ComposeRules) {
  // The blend divides by the sum of the weights, and the mask then mixes the result with the black
  // value. With mask 0.5 that is 20 + 64 + 0.5 = 84.5, stored as 84, so the added half followed by
  // truncation does the rounding.
  const ComposeCase cases[] = {
      {CV_8UC3, 0.25f, 0.75f, 1.0f, 1, 70},   // (40·0.25 + 80·0.75) / 1
      {CV_8UC1, 0.5f, 0.5f, 1.0f, 0, 60},
      {CV_8UC1, 0.0f, 0.0f, 1.0f, 1, 0},      // uncovered, first plane
      {CV_8UC2, 0.0f, 0.0f, 1.0f, 0, 128},    // uncovered, later plane
      {CV_8UC2, 1.0f, 0.0f, 0.0f, 0, 128},    // masked: blackVal on 1 and 2 channels
      {CV_8UC3, 1.0f, 0.0f, 0.0f, 0, 0},      // masked: 0 on 3 channels
      {CV_8UC1, 1.0f, 0.0f, 0.5f, 0, 84},     // 40·0.5 + 128·0.5 + 0.5
      {CV_16UC1, 1.0f, 0.0f, 1.0f, 1, -1},    // type not handled
      {CV_32FC3, 1.0f, 0.0f, 1.0f, 1, -1},
  };
  for (const ComposeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.left << " " << c.right << " " << c.mask);
    const int depthType = CV_MAKETYPE(CV_8U, CV_MAT_CN(c.type));
    const cv::Mat left(32, 32, depthType, cv::Scalar::all(40));
    const cv::Mat right(32, 32, depthType, cv::Scalar::all(80));
    // The maps all point to the image centre, and each image has a single colour, so the result
    // depends only on weights, mask and type, not on the sampling position.
    const cv::Mat map(20, 40, CV_32FC2, cv::Scalar(0.5, 0.5));
    cv::UMat out(10, 20, c.type, cv::Scalar::all(9));
    const int status = ob3::ocl_getImage(
        out, {up(left), up(right)}, {up(map), up(map)},
        {up(cv::Mat(20, 40, CV_32F, cv::Scalar(c.left))),
         up(cv::Mat(20, 40, CV_32F, cv::Scalar(c.right)))},
        up(cv::Mat(20, 40, CV_32F, cv::Scalar(c.mask))), vlm::VR180_4LENS, c.updateFlow);
    // A type without a kernel also returns 0; the untouched fill of 9 is the only sign that
    // nothing ran.
    EXPECT_EQ(status, 0);
    cv::Mat got = down(out);
    // Filled with the expected value, or with the fill of the output when the case says it stays
    // untouched.
    cv::Mat expected(got.size(), got.type(), cv::Scalar::all(c.expected < 0 ? 9 : c.expected));
    EXPECT_EQ(maxDiff(got, expected), 0);
  }
}

TEST_F(OpenclBlender3DKernels, ComposeScalesByWidthAndSamplesTheMiddleHalfForSideBySide) {
  // A left lens covering only map columns 30-39 of 40: with PANOTYPE 7 an output 20 wide
  // samples columns 10-29 (all uncovered); with 3 it samples columns 0-38.
  cv::Mat alpha = cv::Mat::zeros(20, 40, CV_32F);
  alpha(cv::Rect(30, 0, 10, 20)).setTo(1);
  // u = 0.5 is image column 0.5 x 32 = 16 (the CPU eye's rule would give 15.5).
  cv::Mat image(32, 32, CV_8UC1, cv::Scalar(10));
  // Only column 16 is bright. A sample at 15.5 would mix it evenly with its neighbour and give
  // 105, so an exact 200 fixes the sampling rule.
  image.col(16).setTo(200);
  const cv::Mat map(20, 40, CV_32FC2, cv::Scalar(0.5, 0.5));
  for (const vlm::PANOTYPE pano : {vlm::VR180_4LENS, vlm::STEREO_TOP_LEFT}) {
    SCOPED_TRACE(static_cast<int>(pano));
    cv::UMat out(10, 20, CV_8UC1, cv::Scalar(9));
    ASSERT_EQ(ob3::ocl_getImage(out, {up(image), up(image)}, {up(map), up(map)},
                                {up(alpha), up(cv::Mat::zeros(20, 40, CV_32F))},
                                up(cv::Mat::ones(20, 40, CV_32F)), pano, 1),
              0);
    cv::Mat got = down(out);
    if (pano == vlm::VR180_4LENS) {
      // Output column x reads map column x + 10 here, at most 29, just short of the covered part
      // that starts at 30.
      EXPECT_EQ(cv::countNonZero(got), 0);
    } else {
      // Output column x reads map column 2x here: column 2 reads 4, which is uncovered, and column
      // 15 reads 30, the first covered one.
      EXPECT_EQ(got.at<uchar>(5, 2), 0);
      EXPECT_EQ(got.at<uchar>(5, 15), 200);
    }
  }
}

TEST_F(OpenclBlender3DKernels, StatusCodesAndTexts) {
  // A map program without kernel_getRectAlpha; an image program whose kernel demands 8 x 8
  // groups, so the 16 x 16 run is refused.
  static const char* const kMapWithout = "__kernel void other(__global float* a) { a[0] = 0; }\n";
  // The body hardly matters, but the parameter list does: the arguments have to be accepted for
  // the failure to come from the run itself.
  static const char* const kImageRefused = R"CLC(
__kernel __attribute__((reqd_work_group_size(8, 8, 1)))
void kernel_getImage_uchar2(__global uchar* o, __global const uchar* a, __global const uchar* b,
    __global const float* c, __global const float* d, __global const float* e,
    __global const float* f, __global const float* g, int i0, int i1, int i2, int i3, int i4,
    int i5, float f0, float f1, int i6, uchar black) { o[0] = black; }
)CLC";
  // The first text replaces the map program and the second the image program, so one call can fail
  // at creating its kernel and the other at running it.
  ob3::setProgramTextForTest(kMapWithout, kImageRefused);
  cv::UMat rect(8, 8, CV_32F, cv::Scalar(3));
  int status = 0;
  std::string log = logOf([&] { status = ob3::ocl_getRectAlpha(rect, 0, 0, 1, 2); });
  // -2 stands for a kernel that could not be created, and -4 further down for one that was created
  // but refused to run.
  EXPECT_EQ(status, -2);
  EXPECT_NE(log.find("lumo: Opencl Kernel Error:kernel_getRectAlpha  Create Kernel  error!"),
            std::string::npos)
      << log;
  EXPECT_EQ(down(rect).at<float>(0, 0), 3.0f);  // nothing written

  const cv::Mat lens(8, 8, CV_8UC2, cv::Scalar::all(1));
  const cv::Mat map(8, 8, CV_32FC2, cv::Scalar::all(0.5)), w = cv::Mat::ones(8, 8, CV_32F);
  // The two-channel 8-bit output selects kernel_getImage_uchar2, the one kernel the replaced image
  // program contains.
  cv::UMat out(4, 4, CV_8UC2);
  log = logOf([&] {
    status = ob3::ocl_getImage(out, {up(lens), up(lens)}, {up(map), up(map)}, {up(w), up(w)},
                               up(w), vlm::STEREO_TOP_LEFT, 0);
  });
  EXPECT_EQ(status, -4);
  EXPECT_NE(log.find("lumo: Opencl Kernel Error :kernel_getImage_uchar2 run error"),
            std::string::npos)
      << log;

  // Null brings the built-in texts back. The call that failed above must now succeed, so neither
  // the replaced program nor its failure may be remembered.
  ob3::setProgramTextForTest(nullptr, nullptr);
  EXPECT_EQ(ob3::ocl_getRectAlpha(rect, 0, 0, 1, 2), 0);
}

TEST_F(OpenclBlender3DKernels, BuffersTheKernelWouldOverrunAreRefused) {
  const cv::Mat lens(8, 8, CV_8UC1, cv::Scalar::all(1));
  const cv::Mat small(4, 4, CV_8UC1, cv::Scalar::all(1));
  const cv::Mat map(8, 8, CV_32FC2, cv::Scalar::all(0.5)), w = cv::Mat::ones(8, 8, CV_32F);
  cv::UMat out(4, 4, CV_8UC1, cv::Scalar(9));
  int status = 0;
  const std::string log = logOf([&] {
    // Only the second lens image is too small, 4 x 4 beside 8 x 8, so checking the first one alone
    // would not catch it.
    status = ob3::ocl_getImage(out, {up(lens), up(small)}, {up(map), up(map)}, {up(w), up(w)},
                               up(w), vlm::STEREO_TOP_LEFT, 1);
  });
  EXPECT_EQ(status, -1);
  EXPECT_NE(log.find("ocl_getImage"), std::string::npos);
  // The output still holds its fill, which shows that the sizes are checked before anything is
  // run.
  EXPECT_EQ(down(out).at<uchar>(0, 0), 9);

  // A region view is never handed to a kernel.
  cv::UMat big(16, 16, CV_32F, cv::Scalar(4));
  // The view starts two rows and two columns into the larger matrix and keeps that matrix's row
  // step, so its rows are not contiguous in memory.
  cv::UMat view = big(cv::Rect(2, 2, 8, 8));
  logOf([&] { status = ob3::ocl_getRectAlpha(view, 0, 0, 1, 2); });
  EXPECT_EQ(status, -1);
  // Element (2, 2) of the parent is the view's first element, so a write through the view would
  // show here.
  EXPECT_EQ(down(big).at<float>(2, 2), 4.0f);
}

}  // namespace
