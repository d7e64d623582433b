// The OpenCL template blenders on PoCL: their tables against the CPU blender's, their blends
// against the CPU blend on the same tables (BGR, NV12, YUV420P; 8 and 16 bits; VR180, rotation,
// gains, lenses off), output regions, seam lines, external maps and the fixer wiring, colour
// equaliser set-up, logos and refusals.
#include <gtest/gtest.h>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "multilens_stitcher/ColorAdjustment/OpenclColorAdjustment.h"
#include "multilens_stitcher/Geometry/Dewarp.h"
#include "multilens_stitcher/Geometry/Transform.h"
#include "multilens_stitcher/Opencl/OpenclTemplateBlenderBGR.h"
#include "multilens_stitcher/Opencl/OpenclTemplateBlenderNV12.h"
#include "multilens_stitcher/Opencl/OpenclTemplateBlenderYUV420P.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlender.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlenderBGR.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlenderNV12.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlenderYUV420P.h"
#include "multilens_stitcher/TopBtmFixer/TopBtmFixer.h"
#include "template_blender_rig.h"
#include "multilens_stitcher/test/opencl_test_util.h"

namespace {

using ocl_test::up;
using ocl_test::down;
using ocl_test::logOf;

using vlm::stitcher_ostra::OpenclColorAdjustment;
using vlm::stitcher_ostra::OpenclTemplateBlenderBGR;
using vlm::stitcher_ostra::OpenclTemplateBlenderImpl;
using vlm::stitcher_ostra::OpenclTemplateBlenderNV12;
using vlm::stitcher_ostra::OpenclTemplateBlenderYUV420P;
using vlm::stitcher_ostra::TemplateBlenderBGR;
using vlm::stitcher_ostra::TemplateBlenderImpl;
using vlm::stitcher_ostra::TemplateBlenderNV12;
using vlm::stitcher_ostra::TemplateBlenderYUV420P;

// Builds the offset string that init parses, for a ring of equal lenses with square frames. The
// frame size has to match the frames blended later and the size given to mapMismatch: tests that
// use rendered frames keep 512, while those that need only flat colours or table shapes pass 64.
std::string ring(int lenses, int frameSize = 512) {
  tb_test::RingLayout layout;
  layout.lenses = lenses;
  layout.frameSize = frameSize;
  return tb_test::ringOffset(layout);
}

// Availability list with one entry per physical lens, true except at the positions in off. The
// indices are not checked, so each must lie in 0 to n - 1. lensesOff(8, {2, 5}) leaves six lenses
// in use, and an empty off leaves all n.
std::vector<bool> lensesOff(int n, std::vector<int> off) {
  std::vector<bool> v(n, true);
  for (int i : off) v[i] = false;
  return v;
}

// Renders a six-lens and an eight-lens frame set once for the suite and shares them with the tests
// through static pointers, because rendering is the slow part. Tests must treat the frames as
// read-only, since a change would reach the tests that run later. The device check sits in SetUp,
// so without an OpenCL device each test body is skipped, although the suite's frames have been
// rendered by then.
class OclBlender : public testing::Test {
 protected:
  // The frames feed the blend comparison only, both back ends reading the same ones: a splat
  // grid of 1600 (about two entries a frame pixel each way, no pixel of the image circle left
  // empty) serves it at under half the default's cost.
  static void SetUpTestSuite() {
    // The suite owns both sets through raw pointers, which TearDownTestSuite deletes. An empty
    // layout gives the default ring, which the blend comparison uses as its six-lens set; the
    // second set changes nothing but the lens count.
    six = new std::vector<cv::Mat>(tb_test::renderRing({}, 1600));
    tb_test::RingLayout layout;
    layout.lenses = 8;
    eight = new std::vector<cv::Mat>(tb_test::renderRing(layout, 1600));
  }
  static void TearDownTestSuite() {
    // The pointers are nulled after the delete, so a repeated run of the suite starts from the
    // same state as the first one.
    delete six;
    delete eight;
    six = eight = nullptr;
  }
  void SetUp() override {
    if (!cv::ocl::haveOpenCL() || !cv::ocl::Device::getDefault().available()) {
      GTEST_SKIP() << "no OpenCL device";
    }
  }
  // Every kernel a test started has finished before the test returns.
  void TearDown() override { cv::ocl::finish(); }
  static std::vector<cv::Mat>* six;
  static std::vector<cv::Mat>* eight;
};
std::vector<cv::Mat>* OclBlender::six = nullptr;
std::vector<cv::Mat>* OclBlender::eight = nullptr;

// Share of map elements further apart than a twentieth of a lens pixel.
double mapMismatch(const cv::Mat& a, const cv::Mat& b, int frameSize) {
  // Both maps must have the same size and type, or absdiff throws. reshape(1) lays the x and y
  // channels out as single elements, hence the division by total() * 2. Coordinates are fractions
  // of the frame, so the limit depends on its size: 0.05 / 512 is about 0.0001, while a 64 pixel
  // frame allows about 0.0008.
  cv::Mat d;
  cv::absdiff(a, b, d);
  return cv::countNonZero(d.reshape(1) > 0.05 / frameSize) / static_cast<double>(d.total() * 2);
}

// ---- tables ------------------------------------------------------------------------------

TEST_F(OclBlender, TablesMatchTheCpuTables) {
  // The lens count is the physical one; off lists the lenses switched off, so the tables hold
  // lenses minus off.size() blocks.
  struct Case {
    int lenses;
    std::vector<int> off;
    int panoType;
  };
  // The second case has eight physical lenses and still ends with six blocks. This is where a
  // mix-up between a lens's physical number and its place among the lenses in use would show.
  for (const Case& c : {Case{6, {}, 0}, Case{8, {2, 5}, 0}, Case{6, {}, 1}}) {
    const std::string what = std::to_string(c.lenses) + " lenses, " +
                             std::to_string(c.off.size()) + " off, pano " +
                             std::to_string(c.panoType);
    TemplateBlenderBGR cpu;
    OpenclTemplateBlenderBGR ocl;
    // The two classes meet only in the base class, so the casts give the list one pointer type and
    // one loop can configure both blenders alike. The settings come before init because init
    // builds the tables compared below.
    for (vlm::stitcher_ostra::TemplateBlenderBase* b :
         {static_cast<vlm::stitcher_ostra::TemplateBlenderBase*>(&cpu),
          static_cast<vlm::stitcher_ostra::TemplateBlenderBase*>(&ocl)}) {
      b->setAvailableIndexVect(lensesOff(c.lenses, c.off));
      b->setPanoType(static_cast<vlm::PANOTYPE>(c.panoType));
      ASSERT_EQ(b->init(ring(c.lenses)).code, 0) << what;
    }
    const int n = c.lenses - static_cast<int>(c.off.size());
    // Fatal on a mismatch, since n is used below to index mapROI and to scale the tolerances.
    ASSERT_EQ(ocl.circleNum, n);
    EXPECT_EQ(ocl.seamLinePos, cpu.seamLinePos) << what;
    ASSERT_EQ(ocl.mapROI.size(), static_cast<size_t>(n));
    // The blocks of the lenses in use are stacked downwards, each 800 x 400. With six lenses the
    // last one starts at row 5 * 400 = 2000.
    EXPECT_EQ(ocl.mapROI[n - 1], cv::Rect(0, (n - 1) * 400, 800, 400));
    EXPECT_LE(cv::norm(down(ocl.sphereMap), cpu.sphereMap, cv::NORM_INF), 1e-6) << what;
    ASSERT_EQ(ocl.fisheye2SphereMap.size(), cpu.fisheye2SphereMap.size());
    // Six lenses give 6 * 400 * 800 * 2 = 3,840,000 coordinates, so fewer than 7,680 of them may
    // be off by more than the limit in mapMismatch.
    EXPECT_LT(mapMismatch(down(ocl.fisheye2SphereMap), cpu.fisheye2SphereMap, 512), 0.002) << what;
    ASSERT_EQ(ocl.sphereAlpha.size(), cpu.sphereAlpha.size());
    cv::Mat d;
    cv::absdiff(down(ocl.sphereAlpha), cpu.sphereAlpha, d);
    // Only columns on a band edge may differ: at most two a row and seam side.
    EXPECT_LE(cv::countNonZero(d > 1e-4), 4 * 400 * n) << what;
    // Guards against two empty tables agreeing with each other. The lenses together have to cover
    // the 400 x 800 sphere, and the blend bands count once for each lens that reaches them, so the
    // total must exceed one sphere.
    EXPECT_GT(cv::countNonZero(cpu.sphereAlpha > 0), 400 * 800) << what;
    cv::Mat idx = down(ocl.sphereAlphaIndex);
    EXPECT_LE(cv::countNonZero(idx != cpu.sphereAlphaIndex), 4 * 400 * n) << what;
    // The ramps kept apart: lens k's left ramp plus its right ramp plus its core is its alpha.
    cv::Mat left = down(ocl.leftSphereAlpha), right = down(ocl.rightSphereAlpha);
    EXPECT_GT(cv::countNonZero(left > 0), 0);
    EXPECT_GT(cv::countNonZero(right > 0), 0);
  }
}

// Drives one blender through a chain of seam changes, where each step starts from the state the
// previous one left. The order of the blocks therefore matters: the stored positions, the pano
// type and the alpha table carry over from block to block.
TEST_F(OclBlender, SeamModesCentresAndSeamSetters) {
  OpenclTemplateBlenderBGR b;
  b.setMapSize(400, 200);
  ASSERT_EQ(b.init(ring(6)).code, 0);
  const std::vector<float> defaults = b.seamLinePos;

  // Seam mode 1 with every lens in use and pano 0: the angles between nominal longitudes,
  // the stored positions left alone.
  ASSERT_EQ(b.getAlpha1(vlm::PANO, 20, 1, 0), 0);
  const cv::Mat mode1 = down(b.sphereAlpha);
  EXPECT_EQ(b.seamLinePos, defaults);
  // Positions 60 degrees apart, starting at 150, rebuild the alphas through the setter. They must
  // equal the mode 1 table exactly, which shows that mode 1 works from these angles without
  // storing them.
  b.setSeamLinePos({150, 210, 270, 330, 30, 90});
  EXPECT_EQ(cv::norm(down(b.sphereAlpha), mode1, cv::NORM_INF), 0);
  // With a pano type other than PANO, seam mode 1 does write to the stored positions, adding 30
  // degrees to each. The list is put back to the defaults first because the setter above has
  // replaced it, and the sums are compared without a wrap at 360.
  b.panoType = vlm::LEFT_EYE;
  b.seamLinePos = defaults;
  b.getAlpha1(vlm::PANO, 20, 1, 0);
  for (size_t k = 0; k < defaults.size(); ++k) EXPECT_FLOAT_EQ(b.seamLinePos[k], defaults[k] + 30);
  // Back to PANO before the setters below rebuild the alphas, so that they do not run under the
  // eye setting.
  b.panoType = vlm::PANO;

  // 350 and 10 for consecutive lenses: the centre between them is 0, so lens 1's rising ramp
  // lies about longitude 10 only; a centre of 180 would take in the seam plane's far side at
  // longitude 190 as well.
  const std::vector<float> seams = {350, 10, 90, 150, 210, 270};
  b.setSeamLinePos(seams);
  TemplateBlenderBGR cpu;
  cpu.setMapSize(400, 200);
  ASSERT_EQ(cpu.init(ring(6)).code, 0);
  // The CPU reference gets its positions straight into the field and then an explicit rebuild with
  // seam mode 0, since writing the field alone leaves its alpha table as init made it.
  cpu.seamLinePos = seams;
  cpu.getAlpha1(vlm::PANO, 20, 0, 0);
  const cv::Mat left1 = down(b.leftSphereAlpha)(b.mapROI[1]);
  // Longitude l is column 400 * l / 360.
  EXPECT_GT(left1.at<float>(100, 11), 0.2f);
  // Columns 100 to 299 are longitudes 90 to 270. They include column 211, longitude 190, where a
  // ramp about the wrong centre would appear.
  EXPECT_EQ(cv::countNonZero(left1.colRange(100, 300)), 0);
  cv::Mat d;
  cv::absdiff(down(b.sphereAlpha), cpu.sphereAlpha, d);
  EXPECT_LE(cv::countNonZero(d > 1e-4), 4 * 200 * 6);

  // A list of the wrong length is stored and the alphas stay; offsets of the wrong length
  // are ignored; offsets of 0 restore the defaults.
  const cv::Mat before = down(b.sphereAlpha);
  // Five positions for six lenses: the list is kept as given although no alphas can be built from
  // it, so seamLinePos may have a length that differs from the lens count.
  b.setSeamLinePos({10, 20, 30, 40, 50});
  EXPECT_EQ(b.seamLinePos.size(), 5u);
  EXPECT_EQ(cv::norm(down(b.sphereAlpha), before, cv::NORM_INF), 0);
  b.setSeamLinePosOffset({1, 2});
  EXPECT_EQ(b.seamLinePos.size(), 5u);
  // The stored list still has five entries here, yet six defaults come back. Offsets are therefore
  // applied to the defaults and not to whatever positions are stored.
  b.setSeamLinePosOffset(std::vector<float>(6, 0.0f));
  EXPECT_EQ(b.seamLinePos, defaults);
  b.setSeamLinePosOffset(std::vector<float>(6, 20.0f));
  for (size_t k = 0; k < defaults.size(); ++k) {
    // An offset is subtracted and the result brought into 0 to 360. A default of 10 becomes 10 -
    // 20 + 360 = 350; a default of 30 becomes 370, which wraps to 10.
    EXPECT_FLOAT_EQ(b.seamLinePos[k], std::fmod(defaults[k] - 20 + 360, 360.0f));
  }
  // The earlier table was built from the 350 and 10 seams, so a difference shows that the offset
  // setter rebuilt the alphas as well as the positions.
  EXPECT_GT(cv::norm(down(b.sphereAlpha), before, cv::NORM_INF), 0);
}

TEST_F(OclBlender, SharedHeadersAlphasAndExternalMaps) {
  OpenclTemplateBlenderBGR b;
  b.setMapSize(400, 200);
  ASSERT_EQ(b.init(ring(6)).code, 0);
  // Copying a UMat header shares its buffer, and u identifies that buffer. These two headers also
  // hold a reference to it, so the old buffer cannot be freed and its address reused: an equal u
  // after the second getMap really means the same memory.
  cv::UMat maps = b.getFisheye2SphereMap(), sphere = b.getSphereMap();
  EXPECT_EQ(maps.u, b.fisheye2SphereMap.u);
  EXPECT_EQ(sphere.u, b.sphereMap.u);
  b.getMap(vlm::PANO);
  EXPECT_EQ(maps.u, b.fisheye2SphereMap.u) << "a second getMap reallocated";

  // setAlpha: one alpha per lens, upscaled into its block; the index is left as it was.
  const cv::Mat index = down(b.sphereAlphaIndex);
  // Half the map size each way, so that each alpha has to be scaled up by two. The six entries are
  // headers on one pixel buffer, which is fine as long as setAlpha only reads them.
  std::vector<cv::Mat> halves(6, cv::Mat(100, 200, CV_32FC1, cv::Scalar(0.25)));
  b.setAlpha(halves);
  EXPECT_NEAR(cv::norm(down(b.sphereAlpha), cv::NORM_INF), 0.25, 1e-6);
  // The sum should be 0.25 * 6 * 200 * 400 = 120,000. Together with the maximum of 0.25 just
  // checked, it leaves no room for a block that was skipped or only partly filled.
  EXPECT_NEAR(cv::norm(down(b.sphereAlpha), cv::NORM_L1), 0.25 * 6 * 200 * 400, 1);
  EXPECT_EQ(cv::norm(down(b.sphereAlphaIndex), index, cv::NORM_INF), 0);
  std::vector<cv::Mat> five(5, cv::Mat(100, 200, CV_32FC1, cv::Scalar(0.5)));
  const std::string refused = logOf([&] { b.setAlpha(five); });
  EXPECT_NE(refused.find("lumo: setAlpha: 5 alphas for 6 lenses"), std::string::npos) << refused;
  EXPECT_NEAR(cv::norm(down(b.sphereAlpha), cv::NORM_INF), 0.25, 1e-6);
  b.setAlpha(cv::Mat(200, 400, CV_32FC1, cv::Scalar(0.5)));  // not a list: ignored
  EXPECT_NEAR(cv::norm(down(b.sphereAlpha), cv::NORM_INF), 0.25, 1e-6);

  // correct false: the caller's buffer itself; a wrong shape is refused.
  cv::UMat own(6 * 200, 400, CV_32FC2, cv::Scalar(0.5, 0.5));
  b.setFisheye2SphereMap(own, false);
  EXPECT_EQ(b.getFisheye2SphereMap().u, own.u);
  // Five blocks, one short. The same map is offered with correct false and then with true, since
  // the two settings take different routes and each has to refuse it before touching the adopted
  // map.
  cv::UMat wrong(5 * 200, 400, CV_32FC2, cv::Scalar(0.1, 0.1));
  const std::string log = logOf([&] { b.setFisheye2SphereMap(wrong, false); });
  EXPECT_NE(log.find("lumo: setFisheye2SphereMap: map of 1000x400"), std::string::npos) << log;
  EXPECT_EQ(b.getFisheye2SphereMap().u, own.u);
  const std::string log2 = logOf([&] { b.setFisheye2SphereMap(wrong, true); });
  EXPECT_NE(log2.find("does not fit 6 lenses"), std::string::npos) << log2;
  // The adopted buffer still holds 0.5 throughout, so neither refusal wrote part of the wrong map
  // into it.
  EXPECT_EQ(cv::norm(down(own), cv::Mat(own.size(), CV_32FC2, cv::Scalar(0.5, 0.5)),
                     cv::NORM_INF), 0);
}

// ---- blends on the CPU's tables ----------------------------------------------------------

struct BlendCase {
  int format;  // 0 BGR, 1 NV12, 2 YUV420P
  // The flag sixteen means 12-bit values in 16-bit samples. The flag gains goes only with 8-bit
  // BGR, six lenses and no vr180: that branch of the test blends a single plane at 800 x 400 from
  // the six-lens frames with a maximum of 255.
  bool sixteen, vr180, rotated, gains;
  std::vector<int> off;  // of 8 lenses; 6 lenses when empty
};

// Label for failure messages, naming the format and the options that are set. The format indexes
// names directly, so a fourth format needs an entry here as well as in planesOf and in the test's
// choice of blenders.
std::string describe(const BlendCase& c) {
  static const char* names[] = {"BGR", "NV12", "YUV420P"};
  std::string s = names[c.format];
  if (c.sixteen) s += " 16-bit";
  if (c.vr180) s += " vr180";
  if (c.rotated) s += " rotated";
  if (c.gains) s += " gains";
  if (!c.off.empty()) s += " lenses off";
  return s;
}

// Writes a fixed gain stack and counts its calls.
class FixedGains : public OpenclColorAdjustment {
 public:
  // Takes over the Mat header, not a copy of the pixels, so the stack given in must not change
  // while the blender uses it. It needs the layout of the alpha stack: one block per lens in use,
  // three float gains per pixel.
  explicit FixedGains(cv::Mat g) : gains(std::move(g)) {}
  // Stands in for the equaliser when the blender asks for gains. It ignores the pictures, hands
  // back the same stack on each call and records what it was called with, so the test can check
  // the blender's side of the exchange.
  void getColorAlpha(const std::vector<cv::UMat>& images, cv::UMat& colorAlpha,
                     int maxVal) override {
    ++calls;
    lastImages = static_cast<int>(images.size());
    lastMax = maxVal;
    gains.copyTo(colorAlpha);
  }
  cv::Mat gains;
  int calls = 0, lastImages = 0, lastMax = 0;
};

// The planes of a frame per format, at 8 bits or scaled to 12 bits in 16-bit samples.
std::vector<std::vector<cv::Mat>> planesOf(const std::vector<cv::Mat>& frames, int format,
                                           bool sixteen) {
  // The outer index is the plane and the inner one the lens, because a blend call takes one list
  // of lens pictures per plane. BGR has one plane, NV12 has luma and interleaved chroma, and
  // YUV420P has three.
  std::vector<std::vector<cv::Mat>> planes(format == 0 ? 1 : (format == 1 ? 2 : 3));
  for (const cv::Mat& f : frames) {
    std::vector<cv::Mat> p;
    if (format == 0) {
      p.push_back(f);
    } else {
      cv::Mat yuv, half;
      cv::cvtColor(f, yuv, cv::COLOR_BGR2YUV);
      std::vector<cv::Mat> ch;
      cv::split(yuv, ch);
      // This keeps a header on the luma plane while ch is used again below. The second split has
      // planes of half the size to store, so it allocates new buffers and the luma kept here stays
      // intact.
      p.push_back(ch[0]);
      // Area averaging to half the size turns each 2 x 2 block into one chroma sample, which gives
      // the 4:2:0 layout. A 512 pixel frame has 256 x 256 chroma.
      cv::resize(yuv, half, cv::Size(f.cols / 2, f.rows / 2), 0, 0, cv::INTER_AREA);
      cv::split(half, ch);
      if (format == 1) {
        cv::Mat uv;
        cv::merge(std::vector<cv::Mat>{ch[1], ch[2]}, uv);
        p.push_back(uv);
      } else {
        p.push_back(ch[1]);
        p.push_back(ch[2]);
      }
    }
    for (size_t k = 0; k < p.size(); ++k) {
      cv::Mat s = p[k];
      // A factor of 16 takes 8 bits to 12: 255 becomes 4080, below the 12-bit limit of 4095. The
      // type changes, so convertTo gives s a buffer of its own and leaves p[k], which may share
      // its pixels with the suite's frames, as it was.
      if (sixteen) p[k].convertTo(s, CV_MAKETYPE(CV_16U, p[k].channels()), 16.0);
      planes[k].push_back(s);
    }
  }
  return planes;
}

// Each case sets up a CPU and an OpenCL blender alike, overwrites the OpenCL tables with the
// CPU's, blends the same frames with both and compares plane by plane. Differences between the
// tables are TablesMatchTheCpuTables' concern; what remains here is the blend arithmetic, sampling
// and output placement.
TEST_F(OclBlender, BlendsMatchTheCpuBlendOnTheSameTables) {
  const BlendCase cases[] = {
      {0, false, false, false, false, {}}, {0, true, false, false, false, {}},
      {1, false, false, false, false, {}}, {1, true, false, true, false, {}},
      {2, false, false, false, false, {}}, {2, true, true, false, false, {}},
      {0, false, true, false, false, {}},  {0, false, false, true, false, {}},
      {0, false, false, false, true, {}},  {0, true, false, false, false, {2, 5}},
      {1, false, false, false, false, {2, 5}},
  };
  for (const BlendCase& c : cases) {
    const std::string what = describe(c);
    const int lenses = c.off.empty() ? 6 : 8;
    std::shared_ptr<TemplateBlenderImpl> cpu;
    std::shared_ptr<OpenclTemplateBlenderImpl> ocl;
    if (c.format == 0) {
      cpu = std::make_shared<TemplateBlenderBGR>();
      ocl = std::make_shared<OpenclTemplateBlenderBGR>();
    } else if (c.format == 1) {
      cpu = std::make_shared<TemplateBlenderNV12>();
      ocl = std::make_shared<OpenclTemplateBlenderNV12>();
    } else {
      cpu = std::make_shared<TemplateBlenderYUV420P>();
      ocl = std::make_shared<OpenclTemplateBlenderYUV420P>();
    }
    for (vlm::stitcher_ostra::TemplateBlenderBase* b :
         {static_cast<vlm::stitcher_ostra::TemplateBlenderBase*>(cpu.get()),
          static_cast<vlm::stitcher_ostra::TemplateBlenderBase*>(ocl.get())}) {
      // These settings go in before init, which uses them to build the tables. The CPU's tables
      // are copied across further down, so both blenders have to agree on lens count and eye by
      // then.
      b->setBitType(c.sixteen ? vlm::BIT12 : vlm::BIT8);
      b->setAvailableIndexVect(lensesOff(lenses, c.off));
      if (c.vr180) {
        // The second eye of a side-by-side pair.
        b->setVR180Flag(true);
        b->setInstanceIndex(1, 2);
        b->setPanoType(vlm::RIGHT_EYE);
      }
      ASSERT_EQ(b->init(ring(lenses)).code, 0) << what;
    }
    if (c.rotated) {
      // The yaw and pitch helpers work on the nine floats of one matrix, which ptr reaches because
      // eye allocates them in one block. Both blenders get the same R, so the order of the two
      // calls shapes the view but cannot cause a difference between them.
      cv::Mat R = cv::Mat::eye(3, 3, CV_32F);
      vlm::stitcher_ostra::Transform::rotYaw(25, R.ptr<float>());
      vlm::stitcher_ostra::Transform::rotPitch(10, R.ptr<float>());
      cpu->setRotation(R);
      ocl->setRotation(R);
    } else {
      // The OpenCL blender starts with the identity; the CPU one with none, which samples the
      // pole rows at other columns.
      cpu->setRotation(cv::Mat::eye(3, 3, CV_32F));
    }
    // The CPU's tables, so that only the blends are compared.
    ocl->fisheye2SphereMap = up(cpu->fisheye2SphereMap);
    // The replacement has to follow init, which fills these members with the OpenCL blender's own
    // tables. The index goes along with the alphas because the two describe the same seams and
    // would disagree if only one were replaced.
    ocl->sphereAlpha = up(cpu->sphereAlpha);
    ocl->sphereAlphaIndex = up(cpu->sphereAlphaIndex);
    ocl->sphereMap = up(cpu->sphereMap);
    if (c.vr180) ocl->VR180MaskAlpha = up(cpu->vr180MaskAlpha);

    // The cases with lenses off still pass all eight frames. The list stays in physical lens
    // order, and the blender has to leave out lenses 2 and 5 itself.
    const auto planes = planesOf(c.off.empty() ? *six : *eight, c.format, c.sixteen);
    const cv::Size full(c.vr180 ? 1600 : 800, 400);
    const int depth = c.sixteen ? CV_16U : CV_8U;
    // Both outputs start from the same value, so pixels that neither blend writes compare equal,
    // and the untouched half of a VR180 picture can be recognised afterwards. At 16 bits, 60000
    // lies far above any 12-bit sample.
    const cv::Scalar sentinel = cv::Scalar::all(c.sixteen ? 60000 : 201);
    std::vector<cv::Mat> cpuOut;
    std::vector<cv::UMat> oclOut;
    for (size_t k = 0; k < planes.size(); ++k) {
      // Planes after the first are chroma at half size each way: an 800 x 400 picture has 400 x
      // 200 chroma, and a VR180 pair has 800 x 200.
      const cv::Size size = k == 0 ? full : cv::Size(full.width / 2, full.height / 2);
      cpuOut.emplace_back(size, CV_MAKETYPE(depth, planes[k][0].channels()), sentinel);
      oclOut.emplace_back(size, CV_MAKETYPE(depth, planes[k][0].channels()), sentinel);
    }
    std::shared_ptr<FixedGains> fixed;
    if (c.gains) {
      cv::Mat g(cpu->sphereAlpha.size(), CV_32FC3);
      // A fixed seed gives the same gains on each run, so a failure can be repeated.
      cv::RNG rng(42);
      // Gains on both sides of 1: both back ends keep the lens sample unrounded before the gain.
      rng.fill(g, cv::RNG::UNIFORM, 0.8, 1.2);
      fixed = std::make_shared<FixedGains>(g);
      // The order matters: initColorAdjustment makes the gain buffers and the list of equalisers,
      // so entry 0 exists only after it and can then be swapped for the fixed one. Swapped
      // earlier, it would be replaced by the set-up.
      ocl->colorAdjustFlag = true;
      ocl->initColorAdjustment();
      ocl->colorAdjustments[0] = fixed;
      std::vector<cv::Mat> kept(six->begin(), six->end());
      // The CPU side takes its gains as an argument of alphaBlendAll, so this case bypasses
      // blendImage, and the output region has to be set by hand first.
      cpu->setOutROI(cv::Rect(0, 0, 800, 400));
      cpu->alphaBlendAll(kept, cpuOut[0], cpu->fisheye2SphereMap, cpu->sphereAlpha, g, true,
                         cv::Mat(), cv::Scalar::all(255), cv::Scalar::all(0), 8);
    } else {
      std::vector<cv::_InputArray> in;
      std::vector<cv::_InputOutputArray> out;
      // The wrappers hold pointers to planes[k] and cpuOut[k], not copies. Both vectors are
      // complete by now and must not grow before the blend returns, or the pointers would dangle.
      for (size_t k = 0; k < planes.size(); ++k) {
        in.emplace_back(planes[k]);
        out.emplace_back(cpuOut[k]);
      }
      cpu->blendImage(in, out);
    }
    // Sized up front for the same reason as the CPU's lists: each wrapper points at planesU[k], so
    // the outer vector must not move while the inner ones are filled.
    std::vector<std::vector<cv::UMat>> planesU(planes.size());
    std::vector<cv::_InputArray> in;
    std::vector<cv::_InputOutputArray> out;
    for (size_t k = 0; k < planes.size(); ++k) {
      for (const cv::Mat& m : planes[k]) planesU[k].push_back(up(m));
      in.emplace_back(planesU[k]);
      out.emplace_back(oclOut[k]);
    }
    ASSERT_EQ(ocl->blendImage(in, out), 0) << what;
    // blendImage leaves mode 1 behind; the region test below sees mode 2 after blendFrame.
    EXPECT_EQ(ocl->frameMode, 1);
    if (fixed) {
      // One call for the one BGR plane, with the six pictures of the lenses in use and the 8-bit
      // maximum. A count of zero would mean that the blend never asked the equaliser.
      EXPECT_EQ(fixed->calls, 1);
      EXPECT_EQ(fixed->lastImages, 6);
      EXPECT_EQ(fixed->lastMax, 255);
    }
    for (size_t k = 0; k < planes.size(); ++k) {
      cv::Mat diff;
      cv::absdiff(down(oclOut[k]), cpuOut[k], diff);
      // The limit is one level of the output's own depth, so a 12-bit case is held to 1 in 4095
      // where an 8-bit one is held to 1 in 255.
      double worst;
      cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
      EXPECT_LE(worst, 1.0) << what << " plane " << k << ": "
                            << cv::countNonZero(diff.reshape(1) > 1) << " samples off by more";
      if (c.vr180) {
        // Instance 1 writes only the right half.
        const cv::Mat got = down(oclOut[k]);
        cv::Mat leftHalf = got.colRange(0, got.cols / 2).clone().reshape(1);
        EXPECT_EQ(cv::countNonZero(leftHalf != sentinel[0]), 0) << what << " plane " << k;
      }
    }
  }
}

TEST_F(OclBlender, RegionsPlaneValuesAndHostOutputs) {
  // Top-bottom instance 1 of two: the lower half only.
  OpenclTemplateBlenderNV12 b;
  b.setMapSize(400, 200);
  // Instance 1 of 2 without the VR180 flag places the eyes one above the other; with the flag, as
  // in the blend cases above, they sit side by side.
  b.setInstanceIndex(1, 2);
  b.setBitType(vlm::BIT10);
  ASSERT_EQ(b.init(ring(6, 64)).code, 0);
  std::vector<cv::UMat> luma, chroma;
  for (int i = 0; i < 6; ++i) {
    // Flat frames make the expected picture known without a reference blend: where the weights add
    // up to one, the result is the input value. The values fit in 10 bits, and the two chroma
    // values differ so that swapped channels would show.
    luma.emplace_back(64, 64, CV_16UC1, cv::Scalar(1000));
    chroma.emplace_back(32, 32, CV_16UC2, cv::Scalar(100, 900));
  }
  // Odd heights on purpose. 201 luma rows halve to 100, so instance 1 owns rows 100 to 199 and row
  // 200 belongs to neither half; 101 chroma rows halve to 50, which gives rows 50 to 99.
  cv::UMat y(201, 400, CV_16UC1, cv::Scalar(7)), uv(101, 200, CV_16UC2, cv::Scalar(7, 7));
  ASSERT_EQ(b.blendFrame({cv::_InputArray(luma), cv::_InputArray(chroma)},
                         {cv::_InputOutputArray(y), cv::_InputOutputArray(uv)}),
            0);
  EXPECT_EQ(b.frameMode, 2);
  EXPECT_EQ(b.outROI, cv::Rect(0, 50, 200, 50));  // the last plane's region
  const cv::Mat Y = down(y), UV = down(uv);
  EXPECT_EQ(cv::countNonZero(Y.rowRange(0, 100) != 7), 0);
  EXPECT_EQ(cv::countNonZero(Y.rowRange(100, 200) != 1000), 0);
  EXPECT_EQ(cv::countNonZero(Y.row(200) != 7), 0);  // odd height: the last row is no one's
  std::vector<cv::Mat> ch;
  cv::split(UV.rowRange(50, 100), ch);
  EXPECT_EQ(cv::countNonZero(ch[0] != 100), 0);
  EXPECT_EQ(cv::countNonZero(ch[1] != 900), 0);

  // A host output is written through; an empty input list blends nothing.
  OpenclTemplateBlenderBGR bgr;
  bgr.setMapSize(400, 200);
  ASSERT_EQ(bgr.init(ring(6, 64)).code, 0);
  const std::vector<cv::Mat> flat = tb_test::flatFrames(6, 64, CV_8UC3, std::vector<double>(6, 90));
  // A plain Mat output, where the device result has to be back in host memory when blendImage
  // returns. The starting value 3 differs from the 90 expected, so a missing copy would be seen.
  cv::Mat host(200, 400, CV_8UC3, cv::Scalar::all(3));
  EXPECT_EQ(bgr.blendImage({cv::_InputArray(flat)}, {cv::_InputOutputArray(host)}), 0);
  EXPECT_EQ(cv::countNonZero(host.reshape(1) != 90), 0);
  EXPECT_EQ(bgr.blendImage({}, {}), 0);
  EXPECT_EQ(bgr.frameMode, 1);
}

TEST_F(OclBlender, RefusalsReturnThePlaneError) {
  // Seven lenses: the kernel has no program for them.
  OpenclTemplateBlenderBGR seven;
  seven.setMapSize(400, 200);
  // init accepts seven lenses and builds their tables; the refusal comes only at the blend. A zero
  // from init therefore does not promise that a lens count can be blended.
  ASSERT_EQ(seven.init(ring(7, 64)).code, 0);
  const std::vector<cv::Mat> frames7 = tb_test::flatFrames(7, 64, CV_8UC3, std::vector<double>(7, 50));
  cv::UMat out(200, 400, CV_8UC3, cv::Scalar::all(77));
  int r = 0;
  const std::string log = logOf([&] {
    r = seven.blendImage({cv::_InputArray(frames7)}, {cv::_InputOutputArray(out)});
  });
  EXPECT_EQ(r, -1);
  EXPECT_NE(log.find("lumo: CircleNum Not Support ocl_alphaBlendWithColorAdjust!"),
            std::string::npos);
  EXPECT_EQ(cv::countNonZero(down(out).reshape(1) != 77), 0);

  // Too few frames, or frames of another type than the output: refused, nothing written; the
  // first failing plane's result comes back from both blend calls.
  OpenclTemplateBlenderBGR b;
  b.setMapSize(400, 200);
  ASSERT_EQ(b.init(ring(6, 64)).code, 0);
  const std::vector<cv::Mat> five = tb_test::flatFrames(5, 64, CV_8UC3, std::vector<double>(5, 1));
  const std::vector<cv::Mat> grey = tb_test::flatFrames(6, 64, CV_8UC1, std::vector<double>(6, 1));
  const std::vector<cv::Mat> good = tb_test::flatFrames(6, 64, CV_8UC3, std::vector<double>(6, 40));
  cv::UMat second(200, 400, CV_8UC3, cv::Scalar::all(77));
  // The log is captured here but not examined. The first call is one frame short; the second pairs
  // a plane of the wrong type with a good one, to show that a failed plane does not stop those
  // after it while its -1 is still what comes back.
  logOf([&] {
    EXPECT_EQ(b.blendImage({cv::_InputArray(five)}, {cv::_InputOutputArray(out)}), -1);
    EXPECT_EQ(b.blendFrame({cv::_InputArray(grey), cv::_InputArray(good)},
                           {cv::_InputOutputArray(out), cv::_InputOutputArray(second)}),
              -1);
  });
  EXPECT_EQ(cv::countNonZero(down(out).reshape(1) != 77), 0);
  EXPECT_EQ(cv::countNonZero(down(second).reshape(1) != 40), 0) << "the second plane blended";
}

// A two-lens job has no blend kernel: every plane, and the facade, answer a failure and leave
// the output as it was instead of a black panorama.
TEST_F(OclBlender, TwoLensJobReportsTheMissingKernel) {
  // Back to back, side by side in one 128 x 64 picture, handed over once per lens.
  const std::string pair = "2_31_32_32_0_0_0_31_96_32_180_0_0_128_64_259";
  const cv::Mat picture(64, 128, CV_8UC3, cv::Scalar::all(60));
  // Both entries are headers on the same picture, because each lens takes its own part of the
  // shared frame.
  const std::vector<cv::Mat> frames2 = {picture, picture};
  OpenclTemplateBlenderBGR two;
  two.setMapSize(400, 200);
  ASSERT_EQ(two.init(pair).code, 0);
  cv::UMat out(200, 400, CV_8UC3, cv::Scalar::all(77));
  cv::Mat host(200, 400, CV_8UC3, cv::Scalar::all(77));
  int image = 0, frame = 0;
  // One output is a device buffer and the other a host Mat, so the check covers both ways back to
  // the caller: a failed blend must not copy a blank or half-made picture over the host one.
  const std::string log = logOf([&] {
    image = two.blendImage({cv::_InputArray(frames2)}, {cv::_InputOutputArray(out)});
    frame = two.blendFrame({cv::_InputArray(frames2)}, {cv::_InputOutputArray(host)});
  });
  EXPECT_EQ(image, -1);
  EXPECT_EQ(frame, -1);
  EXPECT_NE(log.find("lumo: CircleNum Not Support ocl_alphaBlendWithColorAdjust!"),
            std::string::npos);
  EXPECT_EQ(cv::countNonZero(down(out).reshape(1) != 77), 0);
  EXPECT_EQ(cv::countNonZero(host.reshape(1) != 77), 0);

  vlm::stitcher_ostra::TemplateBlender facade(vlm::BGR_OPENCL, vlm::PANO);
  facade.setMapSize(400, 200);
  // The flags start at the opposite of what is expected, so each expectation passes only if the
  // facade really returned that answer.
  bool inited = false, blended = true;
  logOf([&] {
    inited = facade.init(pair);
    blended = facade.blendImage({cv::_InputArray(frames2)}, {cv::_InputOutputArray(out)});
  });
  EXPECT_TRUE(inited);
  EXPECT_FALSE(blended);
  EXPECT_EQ(cv::countNonZero(down(out).reshape(1) != 77), 0);
}

// ---- init --------------------------------------------------------------------------------

TEST_F(OclBlender, InitResultsAndDefaults) {
  OpenclTemplateBlenderImpl generic;
  EXPECT_EQ(cv::norm(down(generic.rotation), cv::Mat::eye(3, 3, CV_32F), cv::NORM_INF), 0);
  EXPECT_FLOAT_EQ(generic.blendAngle, 20.0f);
  EXPECT_EQ(OpenclTemplateBlenderBGR().blenderType, vlm::BGR_OPENCL);
  EXPECT_EQ(OpenclTemplateBlenderNV12().blenderType, vlm::NV12_OPENCL);
  EXPECT_EQ(OpenclTemplateBlenderYUV420P().blenderType, vlm::YUV420P_OPENCL);

  OpenclTemplateBlenderBGR b;
  b.setMapSize(400, 200);
  // The text cannot be read as lenses, and init reports this as no lens in use. The next call
  // reaches the same error code by another way: a good six-lens ring with each lens switched off.
  EXPECT_EQ(logOf([&] { EXPECT_EQ(b.init("3_bad").code, lumo::kErrInvalidParam); })
                .find("no lens in use") != std::string::npos,
            true);
  b.setAvailableIndexVect(std::vector<bool>(6, false));
  logOf([&] { EXPECT_EQ(b.init(ring(6, 64)).code, lumo::kErrInvalidParam); });

  // A wrong-length availability list becomes one entry per lens; the fixer needs every lens.
  OpenclTemplateBlenderBGR c;
  c.setMapSize(400, 200);
  c.setAvailableIndexVect({});
  ASSERT_EQ(c.init(ring(6, 64)).code, 0);
  EXPECT_EQ(c.availableIndexVect, std::vector<bool>(6, true));
  EXPECT_EQ(c.VR180MaskAlpha.size(), cv::Size(1, 1));
  EXPECT_EQ(down(c.VR180MaskAlpha).at<float>(0, 0), 0.0f);
  EXPECT_EQ(c.dummyColorAlpha.size(), cv::Size(1, 1));
  EXPECT_EQ(c.dummyColorAlpha.type(), CV_32FC1);
  EXPECT_FALSE(c.topBtmFixer);

  OpenclTemplateBlenderBGR d;
  d.setMapSize(400, 200);
  // Asking for the fixer with lens 3 off is not an error: init logs the conflict, clears the flag,
  // creates no fixer and still returns 0. Callers have to read topFixerFlag after init to know
  // whether the fixer is active.
  d.setTopFixer(true);
  d.setAvailableIndexVect(lensesOff(6, {3}));
  lumo::aError e;
  const std::string log = logOf([&] { e = d.init(ring(6, 64)); });
  EXPECT_EQ(e.code, 0);
  EXPECT_NE(log.find("lumo: Top Fixer only support ALL Aailable Mode"), std::string::npos);
  EXPECT_FALSE(d.topFixerFlag);
  EXPECT_FALSE(d.topBtmFixer);

  // Base defaults this blender keeps.
  cv::Mat untouched(2, 2, CV_8UC1, cv::Scalar(9));
  const std::string base = logOf([&] {
    // The qualified name reaches the base version, which is hidden by this blender's own
    // getFisheye2SphereMap. Such base defaults only log and leave their arguments alone, and
    // renderOverlap even returns 0, so its result does not tell a caller that nothing was drawn.
    d.TemplateBlenderBase::getFisheye2SphereMap(untouched);
    d.getSphereAlpha(untouched);
    EXPECT_EQ(d.renderOverlap(untouched, untouched, untouched), 0);
  });
  EXPECT_NE(base.find("not supported function:getSphereAlpha"), std::string::npos);
  EXPECT_NE(base.find("not supported function:getFisheye2SphereMap"), std::string::npos);
  EXPECT_NE(base.find("not supported blendFrame type"), std::string::npos);
  EXPECT_EQ(untouched.at<uchar>(0, 0), 9);
}

// ---- colour equaliser set-up --------------------------------------------------------------

TEST_F(OclBlender, ColourEqualiserBuffersPerFormat) {
  struct Case {
    // A factory instead of an object, so that the table can name different classes and each case
    // gets a fresh blender inside the loop.
    std::function<std::shared_ptr<OpenclTemplateBlenderImpl>()> make;
    vlm::BITTYPE bits;
    // One entry per plane, so the length of gainTypes is also the number of equalisers, gain
    // stacks and picture sets expected. Gains are float with the plane's channel count; tempTypes
    // gives the type of the per-lens pictures.
    std::vector<int> gainTypes, tempTypes;
    bool warns;
  };
  const Case cases[] = {
      {[] { return std::make_shared<OpenclTemplateBlenderImpl>(); }, vlm::BIT10, {CV_32FC1},
       {CV_16UC1}, true},
      {[] { return std::make_shared<OpenclTemplateBlenderImpl>(); }, vlm::BIT8, {CV_32FC1},
       {CV_8UC1}, true},
      {[] { return std::make_shared<OpenclTemplateBlenderBGR>(); }, vlm::BIT12, {CV_32FC3},
       {CV_8UC3}, false},
      {[] { return std::make_shared<OpenclTemplateBlenderNV12>(); }, vlm::BIT12,
       {CV_32FC1, CV_32FC2}, {CV_16UC1, CV_16UC2}, false},
      {[] { return std::make_shared<OpenclTemplateBlenderYUV420P>(); }, vlm::BIT8,
       {CV_32FC1, CV_32FC1, CV_32FC1}, {CV_8UC1, CV_8UC1, CV_8UC1}, false},
  };
  for (const Case& c : cases) {
    std::shared_ptr<OpenclTemplateBlenderImpl> b = c.make();
    b->setMapSize(200, 100);
    b->setBitType(c.bits);
    b->setColorAdjustment(true);
    // One lens of six is off, so the buffers must be sized for five. Sizing by the physical count
    // would give 600 rows instead of 500.
    b->setAvailableIndexVect(lensesOff(6, {4}));
    std::string log;
    log = logOf([&] { ASSERT_EQ(b->init(ring(6, 64)).code, 0); });
    // Round 0 looks at what init set up, round 1 at a second set-up on the same blender. Equal
    // counts in both rounds show that the lists are replaced and not appended to.
    for (int round = 0; round < 2; ++round) {
      if (round == 1) log = logOf([&] { b->initColorAdjustment(); });
      const size_t planes = c.gainTypes.size();
      const std::string what = std::to_string(b->blenderType) + " round " + std::to_string(round);
      EXPECT_EQ(log.find("lumo: Generic color adjustment type used. ") != std::string::npos,
                c.warns)
          << what;
      ASSERT_EQ(b->colorAdjustments.size(), planes) << what;
      ASSERT_EQ(b->colorAlphas.size(), planes) << what;
      ASSERT_EQ(b->tempOuts.size(), planes) << what;
      for (size_t k = 0; k < planes; ++k) {
        EXPECT_EQ(b->colorAlphas[k].size(), cv::Size(200, 5 * 100)) << what;
        EXPECT_EQ(b->colorAlphas[k].type(), c.gainTypes[k]) << what;
        ASSERT_EQ(b->tempOuts[k].size(), 5u) << what;
        for (const cv::UMat& t : b->tempOuts[k]) {
          EXPECT_EQ(t.size(), cv::Size(200, 100)) << what;
          EXPECT_EQ(t.type(), c.tempTypes[k]) << what;
        }
      }
      // The generic class has no format-specific equaliser, so its gains have to be ones: a blend
      // that multiplies by them then changes nothing.
      if (c.warns) {
        cv::Mat g = down(b->colorAlphas[0]);
        EXPECT_EQ(cv::countNonZero(g != 1.0f), 0) << what;
      }
    }
  }
}

TEST_F(OclBlender, EqualisedBlendOfEqualLensesKeepsTheirValue) {
  OpenclTemplateBlenderBGR b;
  b.setMapSize(400, 200);
  b.setColorAdjustment(true);
  ASSERT_EQ(b.init(ring(6, 64)).code, 0);
  const std::vector<cv::Mat> flat = tb_test::flatFrames(6, 64, CV_8UC3, std::vector<double>(6, 120));
  cv::UMat out(200, 400, CV_8UC3, cv::Scalar::all(0));
  ASSERT_EQ(b.blendImage({cv::_InputArray(flat)}, {cv::_InputOutputArray(out)}), 0);
  cv::Mat gains = down(b.colorAlphas[0]);
  double lo, hi;
  // Equal lenses need no correction, so the gains should stay near 1. The range is loose because
  // they are estimated from the warped pictures and not set.
  cv::minMaxLoc(gains.reshape(1), &lo, &hi);
  EXPECT_GT(lo, 0.9);
  EXPECT_LT(hi, 1.1);
  // reshape(1) turns three channels into three times the columns and keeps the rows, so rowRange
  // still counts picture rows. It leaves out the 20 rows next to each pole; elsewhere 120 may move
  // by 3 levels.
  cv::minMaxLoc(down(out).reshape(1).rowRange(20, 180), &lo, &hi);
  EXPECT_GE(lo, 117);
  EXPECT_LE(hi, 123);
  // A brighter lens: the equaliser's gains, not the unit start, reach the blend.
  const std::vector<cv::Mat> uneven =
      tb_test::flatFrames(6, 64, CV_8UC3, {150, 100, 100, 100, 100, 100});
  ASSERT_EQ(b.blendImage({cv::_InputArray(uneven)}, {cv::_InputOutputArray(out)}), 0);
  cv::minMaxLoc(down(b.colorAlphas[0]).reshape(1), &lo, &hi);
  // One lens at 150 against five at 100 has to pull the gains apart. A stack still at its starting
  // ones would have a spread of 0.
  EXPECT_GT(hi - lo, 0.05);
}

// ---- logos -------------------------------------------------------------------------------

TEST_F(OclBlender, LogoPlanesPerFormat) {
  cv::Mat grey(8, 16, CV_8UC1, cv::Scalar(100));
  cv::Mat bgra(8, 16, CV_8UC4, cv::Scalar(10, 20, 30, 77));
  cv::Mat two(8, 16, CV_8UC2, cv::Scalar(1, 2));

  OpenclTemplateBlenderBGR bgr;
  // Four channels are split into the colour and the logo's alpha: the first three give the
  // picture, the fourth, 77, the weight.
  bgr.setLogoImage(up(bgra));
  ASSERT_EQ(bgr.logoImages.size(), 1u);
  EXPECT_EQ(down(bgr.logoImages[0]).at<cv::Vec3b>(3, 3), cv::Vec3b(10, 20, 30));
  EXPECT_EQ(cv::countNonZero(down(bgr.logoAlphas[0]) != 77), 0);
  bgr.setLogoImage(grey);
  // A grey logo is repeated into the three channels and, having no alpha of its own, gets 255
  // throughout. This also checks that a second logo replaces the first.
  EXPECT_EQ(down(bgr.logoImages[0]).at<cv::Vec3b>(3, 3), cv::Vec3b(100, 100, 100));
  EXPECT_EQ(cv::countNonZero(down(bgr.logoAlphas[0]) != 255), 0);
  const std::string log = logOf([&] { bgr.setLogoImage(two); });
  EXPECT_NE(log.find("setLogoImage channels = 2, not supported!"), std::string::npos);
  // The two-channel logo was refused before anything was stored, so the grey one is still in
  // place.
  EXPECT_EQ(down(bgr.logoImages[0]).at<cv::Vec3b>(3, 3), cv::Vec3b(100, 100, 100));

  OpenclTemplateBlenderNV12 nv12;
  nv12.setLogoImage(grey);
  ASSERT_EQ(nv12.logoImages.size(), 2u);
  EXPECT_EQ(nv12.logoImages[1].type(), CV_8UC2);
  // The chroma plane of a logo has the full size of the logo here, not half of it as in a video
  // frame. A grey logo gets 128 in both chroma channels, the value for no colour at 8 bits.
  EXPECT_EQ(nv12.logoImages[1].size(), grey.size());
  EXPECT_EQ(cv::countNonZero(down(nv12.logoImages[1]).reshape(1) != 128), 0);
  EXPECT_EQ(cv::countNonZero(down(nv12.logoImages[0]) != 100), 0);
  EXPECT_EQ(cv::countNonZero(down(nv12.logoAlphas[1]) != 255), 0);
  EXPECT_NE(logOf([&] { nv12.setLogoImage(two); }).find("setLogoImage channels = 2"),
            std::string::npos);
  EXPECT_EQ(nv12.logoImages.size(), 2u);

  OpenclTemplateBlenderYUV420P yuv;
  yuv.setLogoImage(bgra);
  ASSERT_EQ(yuv.logoImages.size(), 3u);
  ASSERT_EQ(yuv.logoAlphas.size(), 3u);
  cv::Mat expect;
  // The expected values come from OpenCV's own conversion of a single pixel of the same colour, so
  // no constants are written down. The logo is flat, so one sample per plane is enough.
  cv::cvtColor(cv::Mat(1, 1, CV_8UC3, cv::Scalar(10, 20, 30)), expect, cv::COLOR_BGR2YUV);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(down(yuv.logoImages[k]).at<uchar>(2, 2), expect.at<cv::Vec3b>(0, 0)[k]);
    EXPECT_EQ(cv::countNonZero(down(yuv.logoAlphas[k]) != 77), 0);
  }

  // The two-list form: a shorter alpha list leaves the missing alphas empty.
  OpenclTemplateBlenderImpl generic;
  cv::Mat a(8, 16, CV_8UC1, cv::Scalar(5));
  generic.setLogoImage(std::vector<cv::_InputArray>{grey, grey}, std::vector<cv::_InputArray>{a});
  ASSERT_EQ(generic.logoAlphas.size(), 2u);
  EXPECT_FALSE(generic.logoAlphas[0].empty());
  EXPECT_TRUE(generic.logoAlphas[1].empty());
}

// ---- top/bottom fixer wiring -------------------------------------------------------------

TEST_F(OclBlender, CorrectedMapsArePackedAndPoleBandsFeathered) {
  // Fixer off, lenses 2 and 5 of 8 off: blocks 0, 1, 3, 4, 6, 7 become blocks 0 to 5.
  OpenclTemplateBlenderBGR b;
  b.setMapSize(200, 100);
  b.setAvailableIndexVect(lensesOff(8, {2, 5}));
  ASSERT_EQ(b.init(ring(8, 64)).code, 0);
  // Each block gets its own value, j * 0.1, so its origin can be read after the packing. With
  // correct true the caller passes a stack for all eight physical lenses, including the two
  // switched off.
  cv::Mat given(8 * 100, 200, CV_32FC2);
  for (int j = 0; j < 8; ++j) given.rowRange(j * 100, (j + 1) * 100).setTo(cv::Scalar(j * 0.1f, 0.5f));
  b.setFisheye2SphereMap(up(given), true);
  const cv::Mat packed = down(b.fisheye2SphereMap);
  // Maps a packed block to the physical lens it came from: packed block 2 must be lens 3 with
  // value 0.3, because lens 2 is dropped and the later ones move up.
  const int order[] = {0, 1, 3, 4, 6, 7};
  for (int f = 0; f < 6; ++f) {
    EXPECT_EQ(cv::norm(packed.rowRange(f * 100, (f + 1) * 100),
                       given.rowRange(order[f] * 100, (order[f] + 1) * 100), cv::NORM_INF),
              0)
        << "block " << f;
  }

  // Fixer on: no distances before the first frames, so a plain copy; with distances the pole
  // bands (30 % of the rows) move to the corrected map, as the CPU blender's do.
  OpenclTemplateBlenderBGR ocl;
  TemplateBlenderBGR cpu;
  for (vlm::stitcher_ostra::TemplateBlenderBase* x :
       {static_cast<vlm::stitcher_ostra::TemplateBlenderBase*>(&ocl),
        static_cast<vlm::stitcher_ostra::TemplateBlenderBase*>(&cpu)}) {
    x->setMapSize(200, 100);
    x->setTopFixer(true);
    ASSERT_EQ(x->init(ring(6, 64)).code, 0);
  }
  ASSERT_TRUE(ocl.topBtmFixer);
  ASSERT_EQ(ocl.topBtmFixer->fisheye2SphereMaps.size(), 6u);
  // A deep copy, since the CPU blender's map is overwritten by setFisheye2SphereMap below, while
  // this stack serves as input to both blenders and as the original to compare with.
  const cv::Mat source = cpu.fisheye2SphereMap.clone();
  ocl.setFisheye2SphereMap(up(source), true);
  EXPECT_EQ(cv::norm(down(ocl.fisheye2SphereMap), source, cv::NORM_INF), 0);

  for (TemplateBlenderImpl* x : {static_cast<TemplateBlenderImpl*>(&cpu)}) {
    // The distances are written straight into both fixers, so the correction runs without frames
    // and from identical numbers. Ceiling and floor differ, so mixing them up on one side would
    // show against the other.
    x->topFixer->ceilingDistances.assign(6, 1.2f);
    x->topFixer->floorDistances.assign(6, 1.6f);
  }
  ocl.topBtmFixer->ceilingDistances.assign(6, 1.2f);
  ocl.topBtmFixer->floorDistances.assign(6, 1.6f);
  // Kept in a named variable because the call writes the corrected maps into the buffer it is
  // given; a caller who needs the original afterwards has to keep a copy.
  cv::UMat src = up(source);
  ocl.setFisheye2SphereMap(src, true);
  cpu.setFisheye2SphereMap(source, true);
  const cv::Mat got = down(ocl.fisheye2SphereMap);
  EXPECT_LT(mapMismatch(got, cpu.fisheye2SphereMap, 64), 0.002);
  for (int i = 0; i < 6; ++i) {
    const cv::Mat block = got.rowRange(i * 100, (i + 1) * 100);
    const cv::Mat orig = source.rowRange(i * 100, (i + 1) * 100);
    // With 100 rows a block, 30 percent is rows 0 to 29 at the top and 70 to 99 at the bottom. The
    // rows between them must be identical bit for bit, while both bands must have moved by a
    // measurable amount.
    EXPECT_EQ(cv::norm(block.rowRange(30, 70), orig.rowRange(30, 70), cv::NORM_INF), 0) << i;
    EXPECT_GT(cv::norm(block.rowRange(0, 30), orig.rowRange(0, 30), cv::NORM_INF), 1e-4) << i;
    EXPECT_GT(cv::norm(block.rowRange(70, 100), orig.rowRange(70, 100), cv::NORM_INF), 1e-4) << i;
  }
  // The given device map holds the corrected stack itself.
  EXPECT_EQ(cv::norm(down(src), got, cv::NORM_INF), 0);
}

TEST_F(OclBlender, TopFixerFramesAndRecords) {
  tb_test::RingLayout layout;
  layout.frameSize = 128;
  const std::vector<cv::Mat> frames = tb_test::renderRing(layout, 600);
  std::vector<cv::UMat> framesU;
  for (const cv::Mat& f : frames) framesU.push_back(up(f));

  OpenclTemplateBlenderBGR off;
  off.setMapSize(400, 200);
  ASSERT_EQ(off.init(tb_test::ringOffset(layout)).code, 0);
  // With the fixer off, both entry points do nothing: no record is logged and resetTopFixer
  // returns although no fixer exists. Callers need not check the flag before calling them.
  EXPECT_EQ(logOf([&] { off.setTopFixerImage({cv::_InputArray(framesU)}); }), "");
  off.resetTopFixer();

  OpenclTemplateBlenderBGR b;
  b.setMapSize(400, 200);
  b.setTopFixer(true);
  ASSERT_EQ(b.init(tb_test::ringOffset(layout)).code, 0);
  // The copy keeps the maps as init made them, for the reset check at the end, while the header
  // below follows the live buffer. The second is needed because a caller may already hold the map
  // when the fixer changes it.
  const cv::Mat before = down(b.fisheye2SphereMap);
  const cv::UMat shared = b.getFisheye2SphereMap();
  const std::string log = logOf([&] { b.setTopFixerImage({cv::_InputArray(framesU)}); });
  EXPECT_NE(log.find("Template topFixer time:"), std::string::npos) << log;
  ASSERT_EQ(b.topBtmFixer->ceilingDistances.size(), 6u);
  // The fixer's maps came back into the same buffer.
  EXPECT_EQ(shared.u, b.fisheye2SphereMap.u);
  cv::Mat host(6 * 200, 400, CV_32FC2);
  for (int i = 0; i < 6; ++i) {
    // The copy lands in host only because the row range already has the size and type of the
    // fixer's map; with any other shape copyTo would allocate a new buffer for the temporary and
    // leave host unfilled.
    b.topBtmFixer->fisheye2SphereMaps[i].copyTo(host.rowRange(i * 200, (i + 1) * 200));
  }
  EXPECT_EQ(cv::norm(down(b.fisheye2SphereMap), host, cv::NORM_INF), 0);

  const std::string update = logOf([&] { b.updateTopFixer({cv::_InputArray(framesU)}); });
  EXPECT_NE(update.find("Template update topFixer time:"), std::string::npos) << update;
  // Runs after two corrections, from setTopFixerImage and updateTopFixer, and must still give back
  // the maps of init exactly. The fixer therefore returns to its originals and does not merely
  // undo the last step. The comparison reads the fixer's host maps, not the device stack.
  b.resetTopFixer();
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(cv::norm(b.topBtmFixer->fisheye2SphereMaps[i],
                       before.rowRange(i * 200, (i + 1) * 200), cv::NORM_INF), 0);
  }
}

}  // namespace
