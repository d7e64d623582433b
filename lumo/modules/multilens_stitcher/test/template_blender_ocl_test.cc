// The OpenCL map and alpha builders of the template blender against the CPU blender's own
// builders on the same sphere map, and the span rule of the seam alpha on rows made by hand.
#include <gtest/gtest.h>
#include <opencv2/core/ocl.hpp>

#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "multilens_stitcher/Geometry/Transform.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlenderBGR.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlenderImpl.h"
#include "multilens_stitcher/TemplateBlender/opencl_vlm_template.h"
#include "template_blender_rig.h"

namespace {

using vlm::stitcher_ostra::opencl_vlm_template;
using vlm::stitcher_ostra::TemplateBlenderBGR;
using vlm::stitcher_ostra::TemplateBlenderImpl;

// Checks the OpenCL builders and the OpenCL blend by running the CPU code on the same input and
// bounding the difference. The fixtures skip their tests when there is no usable device and wait
// for the queue after each test. Inputs are made on the CPU and copied to device buffers, and
// results are mapped back for comparison. Device outputs are often filled beforehand with a value
// the result should not keep, so pixels left unwritten, or written where they should not be, show
// up.
bool haveDevice() {
  return cv::ocl::haveOpenCL() && cv::ocl::useOpenCL() && cv::ocl::Device::getDefault().available();
}

// Copies the pixels into a separate UMat, so nothing a kernel writes there reaches the source Mat.
cv::UMat up(const cv::Mat& m) {
  cv::UMat u;
  m.copyTo(u);
  return u;
}

// Holds one 800 by 400 sphere map twice, in host memory and on the device, so both builders start
// from the same directions. A skip in SetUp keeps the test body from running.
class OclTemplate : public testing::Test {
 protected:
  void SetUp() override {
    if (!cv::ocl::haveOpenCL() || !cv::ocl::useOpenCL() || !cv::ocl::Device::getDefault().available()) {
      GTEST_SKIP() << "no OpenCL device";
    }
    sphere.create(H, W, CV_32FC3);
    vlm::stitcher_ostra::Transform::getSphereMap(sphere);
    sphere.copyTo(sphereU);
  }
  // Every kernel a test started has finished before the test returns.
  void TearDown() override { cv::ocl::finish(); }
  const int W = 800, H = 400;
  cv::Mat sphere;
  cv::UMat sphereU;
};

TEST_F(OclTemplate, SphereMapMatchesTheCpuMap) {
  // A pixel the kernel left at 9 would break the 1e-6 bound.
  cv::UMat map(H, W, CV_32FC3, cv::Scalar::all(9));
  ASSERT_EQ(opencl_vlm_template::opencl_getSphereMap(map), 0);
  EXPECT_LE(cv::norm(map.getMat(cv::ACCESS_READ), sphere, cv::NORM_INF), 1e-6);
}

// Elements further apart than 1e-4; only columns on a band edge may differ.
int differing(const cv::UMat& gpu, const cv::Mat& cpu) {
  // Takes absolute differences, so an error in either direction counts.
  cv::Mat d;
  cv::absdiff(gpu.getMat(cv::ACCESS_READ), cpu, d);
  return cv::countNonZero(d > 1e-4);
}

TEST_F(OclTemplate, AlphasMatchTheCpuAlphas) {
  struct Case {
    // sFi and eFi bound the sector in degrees and may wrap, as 330 to 30 does; angle sets the
    // width of the band.
    float yaw, sFi, eFi, angle;
    int flag;
  };
  const Case cases[] = {
      {0, 330, 30, 20, 0},     // sector across longitude 0
      {60, 30, 90, 20, 1},
      {200, 170, 230, 40, 0},  // wider band
      {300, 270, 330, 10, 1},
  };
  for (const Case& c : cases) {
    cv::Mat cpu(H, W, CV_32FC1);
    TemplateBlenderImpl::getSphereAlpha1(cpu, c.yaw, c.sFi, c.eFi, c.angle, sphere, vlm::PANO,
                                         c.flag, 4);
    // The fill of 5 means the kernel also has to write the zeros outside the band.
    cv::UMat gpu(H, W, CV_32FC1, cv::Scalar::all(5));
    ASSERT_EQ(opencl_vlm_template::ocl_getSphereAlpha1(gpu, c.yaw, c.sFi, c.eFi, c.angle,
                                                       sphereU, vlm::PANO, c.flag), 0);
    // More than one positive element per row on average, so two empty alphas cannot pass as equal.
    EXPECT_GT(cv::countNonZero(cpu > 0), H) << c.yaw;
    // Allows 800 of the 320000 elements to differ, which is two per row: one for each edge of the
    // band.
    EXPECT_LE(differing(gpu, cpu), 2 * H) << "seam " << c.yaw;
    // The pole rows copy their neighbours.
    const cv::Mat g = gpu.getMat(cv::ACCESS_READ);
    EXPECT_EQ(cv::norm(g.row(0), g.row(1), cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(g.row(H - 1), g.row(H - 2), cv::NORM_INF), 0);
  }
  struct MidCase {
    float yaw0, yaw1, angle;
  };
  for (const MidCase& c : {MidCase{0, 60, 20}, MidCase{300, 0, 20}, MidCase{90, 180, 40}}) {
    cv::Mat cpu(H, W, CV_32FC1);
    TemplateBlenderImpl().getMidSphereAlpha1(cpu, c.yaw0, c.yaw1, c.angle, sphere, vlm::PANO, 4);
    cv::UMat gpu(H, W, CV_32FC1, cv::Scalar::all(5));
    // The device version takes the angle last, while the CPU version takes it right after the two
    // yaws.
    ASSERT_EQ(opencl_vlm_template::ocl_getMidSphereAlpha1(gpu, c.yaw0, c.yaw1, sphereU,
                                                          vlm::PANO, c.angle), 0);
    // A sector between two seams is wide, so more than ten positive columns per row are asked for.
    EXPECT_GT(cv::countNonZero(cpu > 0), 10 * H) << c.yaw0;
    EXPECT_LE(differing(gpu, cpu), 2 * H) << "seams " << c.yaw0 << " " << c.yaw1;
  }
}

TEST_F(OclTemplate, VR180MaskMatchesTheCpuMask) {
  TemplateBlenderBGR b;
  b.setVR180Flag(true);
  // init has to come first, because it fills the sphere map and the CPU mask that are read below.
  ASSERT_EQ(b.init(tb_test::ringOffset({})).code, 0);
  // The 3 by 3 size is wrong on purpose: the call has to give the mask the proper size itself.
  cv::UMat mask(3, 3, CV_32FC1, cv::Scalar::all(5));
  ASSERT_EQ(opencl_vlm_template::ocl_getVR180MaskAlpha(mask, up(b.sphereMap)), 0);
  const cv::Mat got = mask.getMat(cv::ACCESS_READ);
  ASSERT_EQ(got.size(), b.vr180MaskAlpha.size());
  EXPECT_LE(cv::norm(got, b.vr180MaskAlpha, cv::NORM_INF), 1e-4);
  const int w = got.cols;
  // The end of colRange is exclusive. For a width of 800 the zero columns are 0 to 200 and 600 to
  // 799, which leaves the front half of the sphere.
  EXPECT_EQ(cv::countNonZero(got.colRange(0, w / 4 + 1)), 0);
  EXPECT_EQ(cv::countNonZero(got.colRange(3 * w / 4, w)), 0);
  EXPECT_FLOAT_EQ(got.at<float>(got.rows / 2, w / 2), 1.0f);  // straight ahead
}

TEST_F(OclTemplate, EqualBoundsAndWrongBuffersAreRefused) {
  cv::UMat alpha(H, W, CV_32FC1, cv::Scalar::all(5));
  // Equal bounds are refused with -1, yet the alpha is cleared to 0. Unsuitable buffers, further
  // down, are refused without being written.
  EXPECT_EQ(opencl_vlm_template::ocl_getSphereAlpha1(alpha, 0, 40, 40, 20, sphereU, vlm::PANO, 0),
            -1);
  EXPECT_EQ(cv::countNonZero(alpha.getMat(cv::ACCESS_READ)), 0);
  alpha.setTo(cv::Scalar::all(5));
  EXPECT_EQ(opencl_vlm_template::ocl_getMidSphereAlpha1(alpha, 30, 30, sphereU, vlm::PANO, 20), -1);
  EXPECT_EQ(cv::countNonZero(alpha.getMat(cv::ACCESS_READ)), 0);

  cv::UMat big(H + 2, W + 2, CV_32FC1, cv::Scalar::all(5));
  cv::UMat view = big(cv::Rect(1, 1, W, H));  // not at offset 0, not continuous
  // The parent is two columns wider than the view, so the view's rows are not adjacent in memory.
  cv::UMat map(H + 2, W + 2, CV_32FC3);
  cv::UMat mapView = map(cv::Rect(0, 1, W, H));
  cv::UMat wrongType(H, W, CV_32FC2);
  cv::UMat shortAlpha(H - 1, W, CV_32FC1);
  EXPECT_EQ(opencl_vlm_template::opencl_getSphereMap(mapView), -1);
  EXPECT_EQ(opencl_vlm_template::opencl_getSphereMap(wrongType), -1);
  EXPECT_EQ(opencl_vlm_template::ocl_getSphereAlpha1(view, 0, 330, 30, 20, sphereU, vlm::PANO, 0),
            -1);
  EXPECT_EQ(opencl_vlm_template::ocl_getSphereAlpha1(shortAlpha, 0, 330, 30, 20, sphereU,
                                                     vlm::PANO, 0), -1);
  EXPECT_EQ(opencl_vlm_template::ocl_getMidSphereAlpha1(view, 0, 60, sphereU, vlm::PANO, 20), -1);
  // The whole parent is scanned, so a stray write beside the view would be noticed as well as one
  // inside it.
  EXPECT_EQ(cv::countNonZero(big.getMat(cv::ACCESS_READ) != 5), 0);
}

// Rows of a hand-made sphere map: in-band columns look along +x (longitude 0, on the seam
// plane of yaw 0), the others along +y (off the plane).
TEST(OclTemplateSpans, JoinAcrossTheSeamAndChoiceOfSpan) {
  if (!cv::ocl::haveOpenCL() || !cv::ocl::useOpenCL()) GTEST_SKIP() << "no OpenCL device";
  const int W = 40, H = 4;
  struct Case {
    // First and last column of each run, both inclusive.
    std::vector<std::pair<int, int>> inBand;
    int s, e;  // the span the alpha must ramp over (e may pass W: wrapped)
  };
  const Case cases[] = {
      {{{0, 9}, {W - 6, W - 1}}, W - 6, W + 9},       // joined: 16 columns, 1/17 ... 16/17
      {{{5, 8}, {20, 23}}, 20, 23},                   // equal lengths: the second
      {{{5, 10}, {20, 23}}, 5, 10},                   // the longer first
      {{{0, 2}, {10, 20}, {W - 3, W - 1}}, 10, 20},   // joined [37, 42] loses to [10, 20]
      {{{0, 5}, {10, 12}, {15, 16}, {W - 3, W - 1}}, W - 3, 5},  // joined wins; later spans ignored
      {{{12, 30}}, 12, 30},
  };
  for (const Case& c : cases) {
    // Starts with every pixel off the seam plane; the loops below then turn the listed columns
    // onto it.
    cv::Mat sphere(H, W, CV_32FC3, cv::Scalar(0, 1, 0));
    for (const auto& span : c.inBand) {
      for (int y = 0; y < H; ++y) {
        for (int x = span.first; x <= span.second; ++x) sphere.at<cv::Vec3f>(y, x) = {1, 0, 0};
      }
    }
    cv::UMat sphereU, alpha(H, W, CV_32FC1);
    sphere.copyTo(sphereU);
    // The bounds 0 and 360 differ as numbers, so this does not fall under the refusal of equal
    // bounds.
    ASSERT_EQ(opencl_vlm_template::ocl_getSphereAlpha1(alpha, 0, 0, 360, 20, sphereU, vlm::PANO,
                                                       0), 0);
    cv::Mat expect = cv::Mat::zeros(H, W, CV_32FC1);
    // Unrolls a wrapped span: 37 to 5 in a row of 40 becomes 37 to 45, and the modulo below folds
    // the columns back.
    const int e = c.e < c.s ? c.e + W : c.e;
    for (int xx = c.s; xx <= e; ++xx) {
      for (int y = 0; y < H; ++y) {
        // The ramp stays strictly between 0 and 1: the six columns 5 to 10 get 1/7 up to 6/7.
        expect.at<float>(y, xx % W) = static_cast<float>(xx - c.s + 1) / static_cast<float>(e - c.s + 2);
      }
    }
    EXPECT_LE(cv::norm(alpha.getMat(cv::ACCESS_READ), expect, cv::NORM_INF), 1e-6)
        << "span " << c.s << ".." << c.e;
    // The CPU builder reads the same rows the same way.
    cv::Mat cpu(H, W, CV_32FC1);
    TemplateBlenderImpl::getSphereAlpha1(cpu, 0, 0, 360, 20, sphere, vlm::PANO, 0, 1);
    EXPECT_LE(cv::norm(cpu, expect, cv::NORM_INF), 1e-6) << "span " << c.s << ".." << c.e;
  }
  cv::ocl::finish();
}

TEST(OclTemplateTopMap, PoleRowsFadeToTheOriginMap) {
  if (!cv::ocl::haveOpenCL() || !cv::ocl::useOpenCL()) GTEST_SKIP() << "no OpenCL device";
  const int W = 64, H = 400;
  // Two maps of H rows stacked in one buffer; the index 1 passed below selects the lower one, and
  // the upper one must stay as it is.
  cv::Mat stack(2 * H, W, CV_32FC2, cv::Scalar(0.25f, 0.75f));
  cv::Mat origin(H, W, CV_32FC2, cv::Scalar(0.5f, 0.5f));
  cv::UMat stackU, originU;
  stack.copyTo(stackU);
  origin.copyTo(originU);
  ASSERT_EQ(opencl_vlm_template::ocl_blendTopFisheyeMap(stackU, originU, 1, 0.1f), 0);
  const cv::Mat got = stackU.getMat(cv::ACCESS_READ);
  EXPECT_EQ(cv::norm(got.rowRange(0, H), stack.rowRange(0, H), cv::NORM_INF), 0) << "block 0";
  for (int y = 0; y < H; ++y) {
    // Both maps are constant, so a single column stands for the whole row.
    const cv::Vec2f v = got.at<cv::Vec2f>(H + y, 7);
    float r = 1;
    // The share 0.1 of 400 rows gives a fade of 40 rows at each pole. Row 0 is all origin map, and
    // row 10 has r = 0.25, so its first value is 0.25 * 0.25 + 0.75 * 0.5 = 0.4375.
    if (y < 40) r = static_cast<float>(y) / 40;
    else if (y >= 360) r = static_cast<float>(H - 1 - y) / 40;
    EXPECT_NEAR(v[0], r * 0.25f + (1 - r) * 0.5f, 1e-6) << "row " << y;
    EXPECT_NEAR(v[1], r * 0.75f + (1 - r) * 0.5f, 1e-6) << "row " << y;
  }
  // The stack holds blocks 0 and 1 only, so index 2 is out of range.
  EXPECT_EQ(opencl_vlm_template::ocl_blendTopFisheyeMap(stackU, originU, 2, 0.1f), -1);
  cv::ocl::finish();
}

// The blend of one plane on the device against the CPU blend on the same tables and frames.
class OclBlend : public testing::Test {
 protected:
  // Rendered once for the whole suite and shared, so tests must not change these pixels.
  static void SetUpTestSuite() { frames = new std::vector<cv::Mat>(tb_test::renderRing({})); }
  static void TearDownTestSuite() {
    delete frames;
    frames = nullptr;
  }
  void SetUp() override {
    if (!haveDevice()) GTEST_SKIP() << "no OpenCL device";
  }
  void TearDown() override { cv::ocl::finish(); }
  // Rendered on the first call only and then kept, since a single case needs eight lenses.
  static const std::vector<cv::Mat>& eightLenses() {
    static const std::vector<cv::Mat> eight = [] {
      tb_test::RingLayout layout;
      layout.lenses = 8;
      return tb_test::renderRing(layout);
    }();
    return eight;
  }
  static std::vector<cv::Mat>* frames;
};
std::vector<cv::Mat>* OclBlend::frames = nullptr;

TEST_F(OclBlend, MatchesTheCpuBlendWithinOneStep) {
  struct Case {
    int depth, cn;
    bool vr, rotated, gains, window;
    // The default lets the six-lens cases leave this field out.
    int lenses = 6;
  };
  const Case cases[] = {
      {CV_8U, 3, false, false, false, false}, {CV_16U, 3, false, false, false, false},
      {CV_8U, 1, false, false, false, true},  {CV_16U, 1, false, true, false, false},
      {CV_8U, 3, false, true, true, true},    {CV_16U, 3, true, false, true, false},
      {CV_8U, 2, true, false, false, false},  {CV_16U, 3, false, true, true, false, 8},
  };
  for (const Case& c : cases) {
    tb_test::RingLayout layout;
    layout.lenses = c.lenses;
    const std::vector<cv::Mat>& source = c.lenses == 6 ? *frames : eightLenses();
    const std::string what = std::to_string(c.lenses) + " lenses, depth " + std::to_string(c.depth) + " cn " + std::to_string(c.cn) +
                             (c.vr ? " vr" : "") + (c.rotated ? " rotated" : "") +
                             (c.gains ? " gains" : "") + (c.window ? " window" : "");
    TemplateBlenderBGR b;
    b.setVR180Flag(c.vr);
    ASSERT_EQ(b.init(tb_test::ringOffset(layout)).code, 0);
    if (c.rotated) {
      cv::Mat R = cv::Mat::eye(3, 3, CV_32F);
      vlm::stitcher_ostra::Transform::rotYaw(25, R.ptr<float>());
      vlm::stitcher_ostra::Transform::rotPitch(10, R.ptr<float>());
      b.setRotation(R);
    }
    const float maxV = c.depth == CV_16U ? 4095.0f : 255.0f;
    // With the VR mask the background is an eighth of full scale, 31.875 for 8 bits and 511.875
    // for 16, so a back end that ignored the black level would differ visibly.
    const float black = c.vr ? maxV / 8 : 0.0f;
    std::vector<cv::Mat> images;
    for (const cv::Mat& f : source) {
      // At first only a second header on the shared frame. The steps below that change the type
      // write to a new buffer, so the suite's frames keep their pixels.
      cv::Mat g = f;
      if (c.cn == 1) cv::cvtColor(f, g, cv::COLOR_BGR2GRAY);
      if (c.cn == 2) {
        std::vector<cv::Mat> ch;
        cv::split(f, ch);
        cv::merge(std::vector<cv::Mat>{ch[0], ch[2]}, g);
      }
      // Scaling by 16 takes 255 to 4080, just under the 16-bit maximum of 4095 used here.
      g.convertTo(g, CV_MAKETYPE(c.depth, c.cn), c.depth == CV_16U ? 16.0 : 1.0);
      images.push_back(g);
    }
    cv::Mat gains;
    if (c.gains) {
      gains.create(b.sphereAlpha.size(), CV_MAKETYPE(CV_32F, c.cn));
      cv::RNG rng(42);
      // Gains on both sides of 1: both back ends keep the lens sample unrounded before the gain.
      rng.fill(gains, cv::RNG::UNIFORM, 0.8, 1.2);
    }
    const int W = 800, H = 400;
    cv::Mat cpu(H, W, CV_MAKETYPE(c.depth, c.cn), cv::Scalar::all(0));
    // The CPU result is the reference; the device call further down gets the same maps, alphas,
    // gains and mask.
    b.alphaBlendAll(images, cpu, b.fisheye2SphereMap, b.sphereAlpha, gains, c.gains,
                    b.vr180MaskAlpha, cv::Scalar::all(maxV), cv::Scalar::all(black), 8);

    std::vector<cv::UMat> imagesU;
    for (const cv::Mat& m : images) imagesU.push_back(up(m));
    // Each lens uses its own parameters. The eight entries also serve the six-lens cases.
    const cv::Mat idx = (cv::Mat_<uchar>(1, 8) << 0, 1, 2, 3, 4, 5, 6, 7);
    // The window case leaves a margin of 13 columns and 7 rows on each side, so the output is 826
    // by 414 and the row width passed to the kernel exceeds W.
    const int offX = c.window ? 13 : 0, offY = c.window ? 7 : 0;
    const cv::Scalar sentinel = cv::Scalar::all(c.depth == CV_16U ? 60000 : 200);
    cv::UMat out(H + 2 * offY, W + 2 * offX, cpu.type(), sentinel);
    // An empty UMat takes the place of a rotation, gain map or mask that the case does not use.
    ASSERT_EQ(opencl_vlm_template::ocl_alphaBlendAll(
                  imagesU, up(idx), out, up(b.fisheye2SphereMap), up(b.sphereAlpha),
                  up(b.sphereAlphaIndex), up(b.sphereMap), c.rotated ? up(b.rotation) : cv::UMat(),
                  c.gains ? up(gains) : cv::UMat(), c.vr ? up(b.vr180MaskAlpha) : cv::UMat(),
                  c.gains, maxV, black, c.lenses, W, H, W + 2 * offX, c.vr, offX, offY),
              0)
        << what;
    const cv::Mat all = out.getMat(cv::ACCESS_READ);
    const cv::Mat gpu = all(cv::Rect(offX, offY, W, H));
    cv::Mat diff;
    cv::absdiff(gpu, cpu, diff);
    double worst;
    // minMaxLoc works on one channel, so the channels are laid side by side first.
    cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
    const int off = cv::countNonZero(diff.reshape(1) > 1);
    RecordProperty(what, std::to_string(worst) + " / " + std::to_string(off));
    // One step of the sample type is allowed at both depths, so the 16-bit cases are held to a far
    // finer relative error.
    EXPECT_LE(worst, 1.0) << what << ", " << off << " samples off by more";
    if (c.window) {
      cv::Mat frame = all.clone();
      // Filling the window of a copy with the sentinel again leaves only changes in the margin to
      // be found.
      frame(cv::Rect(offX, offY, W, H)).setTo(sentinel);
      cv::Mat mask;
      cv::compare(frame.reshape(1), sentinel[0], mask, cv::CMP_NE);
      EXPECT_EQ(cv::countNonZero(mask), 0) << what << ": written outside the window";
    }
  }
}

TEST_F(OclBlend, RefusesOtherImageCountsAndUnknownParametersSampleBlack) {
  TemplateBlenderBGR b;
  ASSERT_EQ(b.init(tb_test::ringOffset({})).code, 0);
  std::vector<cv::UMat> imagesU;
  for (const cv::Mat& m : *frames) imagesU.push_back(up(m));
  const cv::UMat maps = up(b.fisheye2SphereMap), alphas = up(b.sphereAlpha);
  const cv::UMat index = up(b.sphereAlphaIndex), sphere = up(b.sphereMap);
  cv::UMat out(400, 800, CV_8UC3, cv::Scalar::all(77));
  std::vector<cv::UMat> seven = imagesU;
  // Seven images against a lens count of 6: the call has to refuse and report it, not ignore the
  // extra one.
  seven.push_back(imagesU[0]);
  const cv::Mat idx = (cv::Mat_<uchar>(1, 6) << 9, 1, 2, 3, 4, 5);  // lens 0: no parameter
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const int refused = opencl_vlm_template::ocl_alphaBlendAll(
      seven, up(idx), out, maps, alphas, index, sphere, cv::UMat(), cv::UMat(), cv::UMat(), false,
      255, 0, 6, 800, 400, 800, false, 0, 0);
  // The message may go to either stream, so both captures are joined before the search.
  const std::string log = testing::internal::GetCapturedStdout() +
                          testing::internal::GetCapturedStderr();
  EXPECT_EQ(refused, -1);
  EXPECT_NE(log.find("lumo: CircleNum Not Support ocl_alphaBlendWithColorAdjust!"),
            std::string::npos);
  // A refused call must leave the output as it was, at 77 everywhere.
  EXPECT_EQ(cv::countNonZero(out.getMat(cv::ACCESS_READ).reshape(1) != 77), 0);

  // The same index table with six images is accepted: an entry without parameters blackens its
  // lens but is no error.
  ASSERT_EQ(opencl_vlm_template::ocl_alphaBlendAll(imagesU, up(idx), out, maps, alphas, index,
                                                   sphere, cv::UMat(), cv::UMat(), cv::UMat(),
                                                   false, 255, 0, 6, 800, 400, 800, false, 0, 0),
            0);
  const cv::Mat got = out.getMat(cv::ACCESS_READ);
  // Lens 0 looks out at longitude 180 (column 400): black there, lens 3's view unchanged.
  EXPECT_EQ(got.at<cv::Vec3b>(200, 400), cv::Vec3b(0, 0, 0));
  // Column 0 lies opposite lens 0, so a picture there shows that only the lens without parameters
  // went black.
  EXPECT_GT(cv::norm(got.at<cv::Vec3b>(200, 0)), 0);
}

}  // namespace
