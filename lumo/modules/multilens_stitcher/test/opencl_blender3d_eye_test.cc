// The OpenCL stereo eyes on PoCL: their init against the CPU eye, their pictures against the
// CPU eyes with the same flow (BGR, NV12, YUV420P), uncovered values, regions per layout, the
// flow form per call, output types left alone, and lens pairs the offset lacks.
#include <gtest/gtest.h>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "blender3d_rig.h"
#include "multilens_stitcher/Opencl/Blender3D/OpenclBlender3DBGR.h"
#include "multilens_stitcher/test/opencl_test_util.h"

namespace {

using ocl_test::down;
using ocl_test::logOf;

using b3d_test::FlowDouble;
using vlm::stitcher_ostra::OpenclBlender3DBGR;

// Built once and shared, so the CPU and OpenCL eyes are set up from the same text.
const std::string& offset() {
  static const std::string text = b3d_test::ringOffset(4, 256);
  return text;
}
const std::vector<cv::Mat>& frames() { return b3d_test::ringFrames(4, 256); }

// The OpenCL eye with the flow double of the CPU tests.
class OclFlowDouble : public OpenclBlender3DBGR {
 public:
  cv::Vec2f flow{0, 0};
  // Gets one entry per flow calculation: its size counts the calls, and each value tells whether
  // the motion form was asked for.
  std::vector<bool> withMotion;

 protected:
  void calcEyeFlow(cv::Mat& left, cv::Mat& right, cv::Mat& flowL2R, cv::Mat& flowR2L,
                   bool motion) override {
    withMotion.push_back(motion);
    // The outputs are allocated here to the size of the rectified views, and the two directions
    // are exact opposites of each other.
    flowL2R.create(left.size(), CV_32FC2);
    flowR2L.create(right.size(), CV_32FC2);
    flowL2R.setTo(cv::Scalar(flow[0], flow[1]));
    flowR2L.setTo(cv::Scalar(-flow[0], -flow[1]));
  }
};

// All settings have to be made before init(), which builds the maps from them. Returns init's
// status, 1 for success and 0 for a lens pair the offset lacks.
int setUp(vlm::stitcher_ostra::Blender3DBase& eye, int eyeIndex, vlm::PANOTYPE pano,
          int first = 2, int second = 3) {
  eye.setOffset(offset());
  eye.setFirstLensIndex(first);
  eye.setSecondLensIndex(second);
  eye.setEyeIndex(eyeIndex);
  eye.setPanoType(pano);
  return eye.init();
}

class OpenclBlender3DEye : public testing::Test {
 protected:
  void SetUp() override {
    if (!cv::ocl::haveOpenCL() || !cv::ocl::Device::getDefault().available()) {
      GTEST_SKIP() << "no OpenCL device";
    }
  }
  // Waits for queued OpenCL work, so nothing runs on into the next test.
  void TearDown() override { cv::ocl::finish(); }
};

// Largest difference between two float coordinate maps of equal size, with x taken on a circle of
// the given period. For period 800, x values 799.9995 and 0.0003 differ by 799.9992 directly but
// by 0.0008 across the seam. The y values do not wrap.
double wrappedMaxDiff(const cv::Mat& a, const cv::Mat& b, float period) {
  double worst = 0;
  for (int y = 0; y < a.rows; ++y) {
    for (int x = 0; x < a.cols; ++x) {
      const cv::Vec2f p = a.at<cv::Vec2f>(y, x), q = b.at<cv::Vec2f>(y, x);
      double dx = std::fabs(p[0] - q[0]);
      dx = std::min(dx, std::fabs(dx - period));
      worst = std::max({worst, dx, static_cast<double>(std::fabs(p[1] - q[1]))});
    }
  }
  return worst;
}

TEST_F(OpenclBlender3DEye, InitMatchesTheCpuEye) {
  for (int e : {0, 1}) {
    SCOPED_TRACE(e);
    FlowDouble cpu;
    b3d_test::setUpEye(cpu, e, vlm::VR180_4LENS, offset());
    OclFlowDouble ocl;
    ASSERT_EQ(setUp(ocl, e, vlm::VR180_4LENS), 1);
    EXPECT_LT(cv::norm(down(ocl.mSphereMap), cpu.mSphereMap, cv::NORM_INF), 1e-5);
    EXPECT_LT(wrappedMaxDiff(down(ocl.mSphere2RectMap), cpu.mSphere2RectMap, 800.0f), 1e-3);
    EXPECT_LT(cv::norm(down(ocl.mRectAlpha), cpu.mRectAlpha, cv::NORM_INF), 1e-5);
    // The coverage is a yes-or-no map, so a pixel on a rim either agrees or flips completely. Up
    // to 320 of the 320000 pixels may flip.
    EXPECT_LE(cv::countNonZero(down(ocl.mFisheyeAlpha) != cpu.mFisheyeAlpha), 400 * 800 / 1000);
    // The lens weights and the mask differ only about the cones' rims.
    for (const auto& pair : {std::make_pair(&ocl.mLeftFisheyeAlpha, &cpu.mLeftFisheyeAlpha),
                             std::make_pair(&ocl.mRightFisheyeAlpha, &cpu.mRightFisheyeAlpha),
                             std::make_pair(&ocl.mMaskAlpha, &cpu.mMaskAlpha)}) {
      cv::Mat diff;
      cv::absdiff(down(*pair.first), *pair.second, diff);
      // The mean is used because a single flipped rim pixel would already give a maximum
      // difference of 1. On a 400 x 800 map the bound amounts to about 640 full flips.
      EXPECT_LT(cv::mean(diff)[0], 2e-3);
    }
    // The flow and rectified maps must already have their sizes after init, before any picture is
    // blended.
    EXPECT_EQ(ocl.mFlowL2R.size(), ocl.mRoi.size());
    EXPECT_EQ(ocl.mFlowR2L.type(), CV_32FC2);
    EXPECT_EQ(ocl.mLeftRectMap.size(), cv::Size(400, 400));
  }
}

struct FormatCase {
  const char* name;
  std::function<b3d_test::Planes(const std::vector<cv::Mat>&)> planes;
};

TEST_F(OpenclBlender3DEye, EyesMatchTheCpuEyesForEachFormat) {
  const FormatCase cases[] = {{"BGR", b3d_test::bgrPlanes},
                              {"NV12", b3d_test::nv12Planes},
                              {"YUV420P", b3d_test::yuv420pPlanes}};
  FlowDouble cpu[2];
  OclFlowDouble ocl[2];
  // Each eye is set up once and then reused for all three formats, so a change of plane type
  // between calls is covered as well.
  for (int e = 0; e < 2; ++e) {
    cpu[e].flow = ocl[e].flow = cv::Vec2f(1.5f, 0.5f);
    b3d_test::setUpEye(cpu[e], e, vlm::VR180_4LENS, offset());
    ASSERT_EQ(setUp(ocl[e], e, vlm::VR180_4LENS), 1);
  }
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    const b3d_test::Planes planes = c.planes(frames());
    // Both outputs start from the same fill value, so pixels that neither eye writes are equal and
    // do not lower the score.
    std::vector<cv::Mat> cpuOut = b3d_test::outputPlanes(planes, 1600, 400, 77);
    std::vector<cv::Mat> oclOut = b3d_test::outputPlanes(planes, 1600, 400, 77);
    for (int e = 0; e < 2; ++e) {
      EXPECT_EQ(cpu[e].blendImage(b3d_test::inputsOf(planes), b3d_test::outputsOf(cpuOut)), 1);
      EXPECT_EQ(ocl[e].blendImage(b3d_test::inputsOf(planes), b3d_test::outputsOf(oclOut)), 1);
    }
    for (size_t p = 0; p < planes.size(); ++p) {
      // A peak signal-to-noise ratio is compared, not exact pixels, because the OpenCL composition
      // places its samples up to half a pixel away from the CPU rule.
      SCOPED_TRACE(p);
      EXPECT_GE(cv::PSNR(cpuOut[p], oclOut[p]), 35.0);
    }
  }
}

TEST_F(OpenclBlender3DEye, UncoveredLumaIsZeroAndChromaHalfScale) {
  OclFlowDouble eye;
  ASSERT_EQ(setUp(eye, 0, vlm::VR180_4LENS), 1);
  const b3d_test::Planes planes = b3d_test::nv12Planes(frames());
  // The fill value 77 is neither 0 nor 128, so the values checked below can only come from the
  // blend.
  std::vector<cv::Mat> out = b3d_test::outputPlanes(planes, 1600, 400, 77);
  ASSERT_EQ(eye.blendImage(b3d_test::inputsOf(planes), b3d_test::outputsOf(out)), 1);
  const cv::Mat a = down(eye.mLeftFisheyeAlpha), b = down(eye.mRightFisheyeAlpha);
  // True only if both lenses have zero weight at every map pixel an interpolated lookup could
  // touch: two columns, clamped at the right edge, and the two given rows. Pixels on the border of
  // the coverage are left out, since they mix covered and uncovered weights.
  const auto uncovered = [&](int mx, int y0, int y1) {
    for (int y : {y0, y1})
      for (int x : {mx, std::min(mx + 1, a.cols - 1)})
        if (a.at<float>(y, x) != 0.0f || b.at<float>(y, x) != 0.0f) return false;
    return true;
  };
  int lumaChecked = 0, chromaChecked = 0;
  // Luma: eye 800 wide on an 800-wide map, middle half: column (x + 400) / 2, row y.
  for (int y = 0; y < 400; y += 7) {
    // Steps by 2 so that the map column is a whole number: x = 100 reads column 250, and x = 0 to
    // 798 spans columns 200 to 599.
    for (int x = 0; x < 800; x += 2) {
      if (!uncovered((x + 400) / 2, y, y)) continue;
      ++lumaChecked;
      ASSERT_EQ(out[0].at<uchar>(y, x), 0) << x << " " << y;
    }
  }
  // Chroma: column x + 200, row y · 399 / 199.
  for (int y = 0; y < 200; y += 3) {
    // The 200 chroma rows are stretched over the map's 400 rows, so a row usually falls between
    // two: y = 100 gives 200.5 and needs rows 200 and 201, while y = 199 lands on the last row,
    // 399.
    const float my = y * 399.0f / 199.0f;
    const int y0 = static_cast<int>(my), y1 = std::min(y0 + 1, 399);
    for (int x = 0; x < 400; ++x) {
      if (!uncovered(x + 200, y0, y1)) continue;
      ++chromaChecked;
      ASSERT_EQ(out[1].at<cv::Vec2b>(y, x), cv::Vec2b(128, 128)) << x << " " << y;
    }
  }
  // Guards against an empty pass: without enough uncovered pixels the loops above would check
  // nothing.
  EXPECT_GT(lumaChecked, 100);
  EXPECT_GT(chromaChecked, 100);
}

struct RegionCase {
  vlm::PANOTYPE pano;
  int eye;
  cv::Rect written;  // of a 1600 x 800 plane; empty: nothing
};

// Side by side gives each eye one half of the width, top and bottom one half of the height. In the
// last layout eye 0 writes nothing, yet the call still returns 1.
TEST_F(OpenclBlender3DEye, EachEyeWritesOnlyItsRegion) {
  const RegionCase cases[] = {
      {vlm::VR180_4LENS, 0, {0, 0, 800, 800}},
      {vlm::VR180_4LENS, 1, {800, 0, 800, 800}},
      {vlm::STEREO_TOP_LEFT, 0, {0, 0, 1600, 400}},
      {vlm::STEREO_TOP_LEFT, 1, {0, 400, 1600, 400}},
      {vlm::STEREO_TOP_RIGHT, 0, {}},
  };
  const b3d_test::Planes planes = b3d_test::bgrPlanes(frames());
  for (const RegionCase& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.pano) << " " << c.eye);
    OclFlowDouble eye;
    // A flow of 3 pixels moves the lens maps far enough for the last check to see it.
    eye.flow = cv::Vec2f(3, 0);
    ASSERT_EQ(setUp(eye, c.eye, c.pano), 1);
    const cv::Mat before = down(eye.mLeftFisheyeMap);
    std::vector<cv::Mat> out = b3d_test::outputPlanes(planes, 1600, 800, 77);
    EXPECT_EQ(eye.blendImage(b3d_test::inputsOf(planes), b3d_test::outputsOf(out)), 1);
    cv::Mat changed;
    // The comparison runs on single channels and yields 0 or 255 for each; reshape(3) then
    // restores pixel columns so that the region can be cut out by its rectangle.
    cv::compare(out[0].reshape(1), 77, changed, cv::CMP_NE);
    changed = changed.reshape(3);
    cv::Mat outside = out[0].clone();
    if (c.written.area() > 0) {
      EXPECT_GT(cv::countNonZero(changed(c.written).reshape(1)), 0);
      // The eye's own region is painted back to 77 in the copy, so the whole plane must be 77
      // unless something was written outside it.
      outside(c.written).setTo(cv::Scalar::all(77));
    }
    EXPECT_EQ(cv::norm(outside, cv::Mat(outside.size(), outside.type(), cv::Scalar::all(77)),
                       cv::NORM_INF),
              0);
    // The flow and the maps are updated in every layout.
    EXPECT_EQ(eye.withMotion.size(), 1u);
    EXPECT_GT(cv::norm(down(eye.mLeftFisheyeMap), before, cv::NORM_INF), 1e-3);
  }
}

// The calls run as frame, still, then an empty frame, and mVideoMode follows the latest one each
// time. YUV420P is used because its several planes would show up as extra entries in withMotion if
// each of them measured the flow.
TEST_F(OpenclBlender3DEye, FramesUseTheMotionFlowAndStillsThePlainOne) {
  OclFlowDouble eye;
  ASSERT_EQ(setUp(eye, 0, vlm::VR180_4LENS), 1);
  const b3d_test::Planes planes = b3d_test::yuv420pPlanes(frames());
  std::vector<cv::Mat> out = b3d_test::outputPlanes(planes, 1600, 400, 0);
  EXPECT_EQ(eye.blendFrame(b3d_test::inputsOf(planes), b3d_test::outputsOf(out)), 1);
  EXPECT_EQ(eye.mVideoMode, 1);
  EXPECT_EQ(eye.blendImage(b3d_test::inputsOf(planes), b3d_test::outputsOf(out)), 1);
  EXPECT_EQ(eye.mVideoMode, 0);
  // Only the first plane measures the flow.
  EXPECT_EQ(eye.withMotion, (std::vector<bool>{true, false}));
  // No planes: nothing but the mode.
  EXPECT_EQ(eye.blendFrame({}, {}), 1);
  EXPECT_EQ(eye.mVideoMode, 1);
  EXPECT_EQ(eye.withMotion.size(), 2u);
}

TEST_F(OpenclBlender3DEye, OtherOutputTypesStayUntouched) {
  OclFlowDouble eye;
  ASSERT_EQ(setUp(eye, 0, vlm::VR180_4LENS), 1);
  const b3d_test::Planes planes = b3d_test::bgrPlanes(frames());
  // 1234 does not fit into eight bits, so a write of 8-bit pixel values anywhere in the plane
  // would be noticed. The call still reports 1, as an unhandled output type is not an error.
  std::vector<cv::Mat> out{cv::Mat(400, 1600, CV_16UC3, cv::Scalar::all(1234))};
  EXPECT_EQ(eye.blendImage(b3d_test::inputsOf(planes), b3d_test::outputsOf(out)), 1);
  EXPECT_EQ(cv::countNonZero(out[0].reshape(1) != 1234), 0);
}

TEST_F(OpenclBlender3DEye, LensPairOutsideTheOffsetBuildsAndBlendsNothing) {
  const b3d_test::Planes planes = b3d_test::bgrPlanes(frames());
  // The offset has lenses 0 to 3, so one pair goes past the end and the other is negative.
  for (const auto& pair : {std::make_pair(2, 7), std::make_pair(-1, 3)}) {
    SCOPED_TRACE(testing::Message() << pair.first << " " << pair.second);
    OclFlowDouble eye;
    // Starts at 1 so that the 0 expected below has to come from init().
    int status = 1;
    const std::string log =
        logOf([&] { status = setUp(eye, 0, vlm::VR180_4LENS, pair.first, pair.second); });
    EXPECT_EQ(status, 0);
    EXPECT_NE(log.find("outside the offset's 4 lenses"), std::string::npos) << log;
    std::vector<cv::Mat> out = b3d_test::outputPlanes(planes, 1600, 400, 77);
    // After a failed init the eye must refuse to blend as well. The call is wrapped in logOf to
    // keep its error text out of the test output.
    logOf([&] {
      EXPECT_EQ(eye.blendImage(b3d_test::inputsOf(planes), b3d_test::outputsOf(out)), 0);
    });
    EXPECT_EQ(cv::countNonZero(out[0].reshape(1) != 77), 0);
  }
  // A plane with fewer lens images than the pair needs is skipped, not read past.
  OclFlowDouble eye;
  // Here init succeeds, so the refusal has to come from the blend: the pair 2 and 3 needs four
  // images, and the plane below has only images 0 and 1.
  ASSERT_EQ(setUp(eye, 0, vlm::VR180_4LENS), 1);
  const b3d_test::Planes two{{frames()[0], frames()[1]}};
  std::vector<cv::Mat> out = b3d_test::outputPlanes(two, 1600, 400, 77);
  logOf([&] { EXPECT_EQ(eye.blendImage(b3d_test::inputsOf(two), b3d_test::outputsOf(out)), 0); });
  EXPECT_EQ(cv::countNonZero(out[0].reshape(1) != 77), 0);
}

}  // namespace
