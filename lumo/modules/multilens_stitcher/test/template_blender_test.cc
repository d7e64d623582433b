// The CPU template blender: configuration defaults, seam lines, camera points, the facade,
// the maps and alphas that init builds, the blend paths, logos, external maps and hooks.
#include <gtest/gtest.h>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "multilens_stitcher/ColorAdjustment/ColorAdjustment.h"
#include "multilens_stitcher/Geometry/Dewarp.h"
#include "multilens_stitcher/Geometry/Transform.h"
#include "multilens_stitcher/Opencl/OpenclTemplateBlenderBGR.h"
#include "multilens_stitcher/Opencl/OpenclTemplateBlenderNV12.h"
#include "multilens_stitcher/Opencl/OpenclTemplateBlenderYUV420P.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlender.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlenderBGR.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlenderNV12.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlenderRaw.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlenderYUV420P.h"
#include "multilens_stitcher/TemplateBlender/template_map_store.h"
#include "multilens_stitcher/TopBtmFixer/TopBtmFixer.h"
#include "template_blender_rig.h"

namespace {

using vlm::stitcher_ostra::OpenclTemplateBlenderBGR;
using vlm::stitcher_ostra::OpenclTemplateBlenderNV12;
using vlm::stitcher_ostra::OpenclTemplateBlenderYUV420P;
using vlm::stitcher_ostra::TemplateBlender;
using vlm::stitcher_ostra::TemplateBlenderBase;
using vlm::stitcher_ostra::TemplateBlenderBGR;
using vlm::stitcher_ostra::TemplateBlenderImpl;
using vlm::stitcher_ostra::TemplateBlenderNV12;
using vlm::stitcher_ostra::TemplateBlenderRaw;
using vlm::stitcher_ostra::TemplateBlenderYUV420P;

// Exposes the bit-depth scale handed to the fixer.
class ScaleProbe : public TemplateBlenderBGR {
 public:
  float scale() const { return topFixerScale(); }
};

// Builds the offset string used by most tests here: the rig's default ring with only two settings
// changed. Without translations the string gives init no camera positions. Lens version 7 leaves
// the lens tables as they are, while version 8 makes init mirror every odd lens.
std::string sixLens(bool translations = true, int version = 7) {
  tb_test::RingLayout layout;
  layout.translations = translations;
  layout.lensVersion = version;
  return tb_test::ringOffset(layout);
}

// Wraps one plane for blendImage: the outer vector has one entry per colour plane and the inner
// one has one image per lens. The OpenCV wrapper keeps a pointer to the vector, not a copy, so the
// vector must outlive the blend call. Callers pass a named vector for that reason, not a
// temporary.
std::vector<cv::_InputArray> inputs(const std::vector<cv::Mat>& planes) {
  return {cv::_InputArray(planes)};
}

TEST(TemplateBlenderBase, FreshInstanceDefaults) {
  TemplateBlenderBGR b;
  EXPECT_EQ(b.mapWidth, 800);
  EXPECT_EQ(b.mapHeight, 400);
  EXPECT_EQ(b.cubeMapSize, 256);
  EXPECT_FLOAT_EQ(b.blendAngle, 20);
  EXPECT_EQ(b.instanceCount, 1);
  EXPECT_EQ(b.frameMode, 1);
  EXPECT_FLOAT_EQ(b.poleFeatherRatio, 0.3f);
  EXPECT_FLOAT_EQ(b.spareValue, 2.0f);
  EXPECT_TRUE(b.allLensAvailable);
  // One OR over the switches: a single flag that starts out set fails the line.
  EXPECT_FALSE(b.colorAdjustFlag || b.topFixerFlag || b.mVR180Flag || b.spareFlag1 ||
               b.spareFlag2 || b.updateCeilingFlag || b.updateFloorFlag);
  EXPECT_EQ(b.blenderType, vlm::BGR_CPU);
  EXPECT_EQ(TemplateBlenderNV12().blenderType, vlm::NV12_CPU);
  EXPECT_EQ(TemplateBlenderYUV420P().blenderType, vlm::YUV420P_CPU);
}

TEST(TemplateBlenderBase, NotSupportedDefaultsLogAndReturnZero) {
  // The base behaviour, reached through a class that keeps it.
  class Bare : public TemplateBlenderBase {
   public:
    // The three overrides make the class concrete; every other call below lands in the base class.
    void setRotation(const cv::_InputArray&) override {}
    lumo::aError init(const std::string&) override { return lumo::aError(); }
    void initColorAdjustment() override {}
  } bare;
  // The base class reports on stdout, unlike the refusals in the blender classes, most of which
  // the later tests catch on stderr. The two calls that return a value must answer 0, so a caller
  // can't tell an unsupported blend from a good one by the result alone.
  testing::internal::CaptureStdout();
  cv::Mat m;
  bare.getSphereAlpha(m);
  bare.setFisheye2SphereMap(m, true);
  EXPECT_EQ(bare.blend(m, m, 0), 0);
  EXPECT_EQ(bare.renderOverlap(m, m, m), 0);
  bare.resetTopFixer();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("not supported function:getSphereAlpha"), std::string::npos);
  EXPECT_NE(out.find("not supported function"), std::string::npos);
  EXPECT_NE(out.find("not supported blend type"), std::string::npos);
  EXPECT_NE(out.find("not supported blendFrame type"), std::string::npos);
  EXPECT_NE(out.find("not supported resetTopFixer"), std::string::npos);
}

// One expected seam layout. An empty availability list means the setter is not called at all. The
// seams are in degrees, one for each lens that is kept, in lens order.
struct SeamCase {
  int panoType;
  std::vector<bool> available;
  std::vector<float> seams;
};

// Lens i looks at longitude 180 + 60 i, and its first seam lies halfway to the lens before it, so
// lens 0 starts at 150. Pano type 1 shifts every seam by +30 and type 2 by -30; 330 + 30 stays 360
// and does not wrap to 0. With lens 2 gone, lenses 1 and 3 at 240 and 360 meet at 300.
TEST(TemplateBlenderBase, SeamLinesStayPutOverRepeatedInit) {
  const std::vector<SeamCase> cases = {
      {0, {}, {150, 210, 270, 330, 30, 90}},
      {1, {}, {180, 240, 300, 360, 60, 120}},
      {2, {}, {120, 180, 240, 300, 0, 60}},
      {0, {true, true, false, true, true, true}, {150, 210, 300, 30, 90}},
      // An eye shift applies only with every lens available.
      {1, {true, true, false, true, true, true}, {150, 210, 300, 30, 90}},
  };
  for (const SeamCase& c : cases) {
    TemplateBlenderBGR b;
    b.setPanoType(static_cast<vlm::PANOTYPE>(c.panoType));
    if (!c.available.empty()) b.setAvailableIndexVect(c.available);
    // The second init on the same object shows that seams are worked out afresh. A shift added to
    // the stored values would give 210 instead of 180 for the first seam of pano type 1.
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(b.init(sixLens()).code, 0);
      std::vector<float> seams;
      b.getSeamLinePos(seams);
      ASSERT_EQ(seams.size(), c.seams.size()) << "pano " << c.panoType;
      for (size_t k = 0; k < seams.size(); ++k) {
        EXPECT_NEAR(seams[k], c.seams[k], 1e-3) << "pano " << c.panoType << " seam " << k
                                                << " init " << round;
      }
    }
  }
}

// The correction is subtracted from the seam, 150 - 10 = 140, and the result is brought back into
// the circle. It starts from fresh seams at each init, so a second round must not give 130. A list
// whose length differs from the lens count is ignored as a whole, not applied to the first lenses.
TEST(TemplateBlenderBase, SeamCorrectionAppliesOnceAndNeedsOneEntryPerLens) {
  TemplateBlenderBGR b;
  b.setSeamLinePosOffset({10, 10, 10, 10, 10, 160});
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(b.init(sixLens()).code, 0);
    EXPECT_NEAR(b.seamLinePos[0], 140, 1e-3);
    EXPECT_NEAR(b.seamLinePos[5], 290, 1e-3);  // 90 - 160 wraps
  }
  b.setSeamLinePosOffset({10, 10});
  ASSERT_EQ(b.init(sixLens()).code, 0);
  EXPECT_NEAR(b.seamLinePos[0], 150, 1e-3);
}

// The flag only ever goes from true to false: a later list with every lens present doesn't raise
// it again. A caller that wants all lenses back needs a new instance.
TEST(TemplateBlenderBase, AvailabilityOnceFalseStaysFalse) {
  TemplateBlenderBGR b;
  b.setAvailableIndexVect({true, false});
  b.setAvailableIndexVect({true, true});
  EXPECT_FALSE(b.allLensAvailable);
}

// The points are indexed by kept lens, so with lens 3 missing, index 3 holds lens 4. Their second
// and third components are -y and -x of the lens position, times the scale k. Lens 0 at x = -30
// therefore gives +30 k in the third.
TEST(TemplateBlenderBase, CameraPointsAreCentredReorderedAndScaled) {
  TemplateBlenderBGR b;
  b.setAvailableIndexVect({true, true, true, false, true, true});
  ASSERT_EQ(b.init(sixLens()).code, 0);
  ASSERT_EQ(b.cameraPoints.size(), 5u);
  // Lens 0 sits at (30 cos 180, 30 sin 180, 0) on a ring centred at 0.
  const float k = 0.00030625f;
  EXPECT_NEAR(b.cameraPoints[0][0], 0, 1e-6);
  EXPECT_NEAR(b.cameraPoints[0][1], 0, 1e-5);
  // 30 k also fixes which lenses define the centre. Over the five kept lenses the mean x would be
  // -6, and lens 0 would come out at 24 k; the full ring of six has its centre at 0.
  EXPECT_NEAR(b.cameraPoints[0][2], 30 * k, 1e-6);
  // Lens 4 (the fourth kept) at longitude 60 + 180 + 180.
  const double az = (240 + 180) * CV_PI / 180;
  EXPECT_NEAR(b.cameraPoints[3][1], -30 * std::sin(az) * k, 1e-6);
  EXPECT_NEAR(b.cameraPoints[3][2], -30 * std::cos(az) * k, 1e-6);

  TemplateBlenderBGR none;
  testing::internal::CaptureStdout();
  // Missing translations are not an error: init succeeds, prints a note on stdout and leaves the
  // point list empty. Code that uses the points has to cope with an empty list.
  ASSERT_EQ(none.init(sixLens(false)).code, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("no camera position found. "), std::string::npos);
  EXPECT_TRUE(none.cameraPoints.empty());
}

// Both refusals come back as an error code, not an exception. The second one has a good offset but
// a map only one row high, which has no separate top and bottom row.
TEST(TemplateBlenderImpl, InitWithoutLensIsRefused) {
  TemplateBlenderBGR b;
  EXPECT_EQ(b.init("not an offset").code, lumo::kErrInvalidParam);
  TemplateBlenderBGR odd;
  odd.setMapSize(800, 1);
  EXPECT_EQ(odd.init(sixLens()).code, lumo::kErrInvalidParam);
}

// ---- facade ------------------------------------------------------------------------------

struct FacadeCase {
  // The types are kept as plain integers and cast to the enums in the test, so that the table can
  // also hold pano types for which the facade has no special case.
  int blenderType, panoType;
  int count;
  std::vector<int> panoTypes;
  bool vr180;
};

// The pano type decides how many instances the facade makes and what each is set to. Types 3 and 7
// give an instance of type 1 followed by one of type 2, type 4 the same pair in reverse order, and
// types 5 and 8 end as a single plain type 0. Type 7 alone also sets the VR180 flag, on both
// instances.
TEST(TemplateBlenderFacade, InstanceTable) {
  const std::vector<FacadeCase> cases = {
      {4, 0, 1, {0}, false}, {0, 1, 1, {1}, false},    {9, 2, 1, {2}, false},
      {0, 3, 2, {1, 2}, false}, {0, 4, 2, {2, 1}, false}, {4, 7, 2, {1, 2}, true},
      {0, 8, 1, {0}, false}, {0, 5, 1, {0}, false},
      {2, 0, 1, {0}, false}, {7, 3, 2, {1, 2}, false}, {11, 7, 2, {1, 2}, true},
      {13, 4, 2, {2, 1}, false},
  };
  for (const FacadeCase& c : cases) {
    TemplateBlender facade(static_cast<vlm::BLENDERTYPE>(c.blenderType),
                           static_cast<vlm::PANOTYPE>(c.panoType));
    const auto& inst = facade.getInstances();
    // Fatal on purpose: the loop below indexes the list up to the expected count.
    ASSERT_EQ(static_cast<int>(inst.size()), c.count) << c.panoType;
    for (int i = 0; i < c.count; ++i) {
      EXPECT_EQ(inst[i]->panoType, c.panoTypes[i]) << c.panoType;
      EXPECT_EQ(inst[i]->blenderType, c.blenderType);
      EXPECT_EQ(inst[i]->instanceIndex, i);
      EXPECT_EQ(inst[i]->instanceCount, c.count);
      EXPECT_EQ(inst[i]->mVR180Flag, c.vr180);
    }
    if (c.blenderType == 4) {
      EXPECT_NE(dynamic_cast<TemplateBlenderNV12*>(inst[0].get()), nullptr);
    }
    if (c.blenderType == 9) {
      EXPECT_NE(dynamic_cast<TemplateBlenderYUV420P*>(inst[0].get()), nullptr);
    }
    for (int i = 0; i < c.count; ++i) {
      const TemplateBlenderBase* b = inst[i].get();
      // Starts true, so blender types without a line below pass here. The dynamic_cast results
      // turn into bool: a null pointer, meaning another class, becomes false.
      bool rightClass = true;
      if (c.blenderType == 2) rightClass = dynamic_cast<const OpenclTemplateBlenderBGR*>(b);
      if (c.blenderType == 7) rightClass = dynamic_cast<const OpenclTemplateBlenderNV12*>(b);
      if (c.blenderType == 11) rightClass = dynamic_cast<const OpenclTemplateBlenderYUV420P*>(b);
      if (c.blenderType == 13) rightClass = dynamic_cast<const TemplateBlenderRaw*>(b);
      EXPECT_TRUE(rightClass) << c.blenderType;
    }
  }
  // The OpenCL instances uploaded their rotation.
  cv::ocl::finish();
}

// Construction with a refused type neither throws nor leaves a half-made instance: it logs on
// stderr and keeps an empty list. Every later call must then answer false, and the output must
// keep its old samples. The fill of 5 makes any write visible.
TEST(TemplateBlenderFacade, RefusedTypesLogAndAnswerFalse) {
  const std::vector<std::pair<int, std::string>> cases = {
      {15, "not support RAW OpenCL. "}, {1, "lumo: not support blender type"},
      {5, "lumo: not support blender type"}};
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    TemplateBlender facade(static_cast<vlm::BLENDERTYPE>(c.first), vlm::PANO);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.second), std::string::npos) << c.first;
    EXPECT_TRUE(facade.getInstances().empty());
    EXPECT_FALSE(facade.init(sixLens()));
    cv::Mat out(10, 10, CV_8UC3, cv::Scalar::all(5));
    std::vector<cv::Mat> frames = tb_test::flatFrames(6, 8, CV_8UC3, std::vector<double>(6, 1));
    EXPECT_FALSE(facade.blendImage(inputs(frames), {cv::_InputOutputArray(out)}));
    EXPECT_EQ(out.at<cv::Vec3b>(0, 0)[0], 5);
  }
}

// The failure belongs to the call, not to the object: the same facade initialises well as soon as
// it gets a good offset.
TEST(TemplateBlenderFacade, InitAnswersFalseAfterAFailedInstance) {
  TemplateBlender facade(vlm::BGR_CPU, vlm::PANO);
  EXPECT_FALSE(facade.init("3_bad"));
  EXPECT_TRUE(facade.init(sixLens()));
}

// What the probe finds depends on the machine, so the test checks that the answer and the log
// agree, not which answer it is. The line that reports haveOpenCL must be printed in all three
// cases. Stdout and stderr are both captured because success is reported on the first and a failed
// context on the second.
TEST(TemplateBlenderFacade, OpenclProbeWantsAGpu) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const bool available = TemplateBlender::isOpenclAvailable();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find(" have OpenCL ? :"), std::string::npos);
  // Only GPU devices count: PoCL's CPU device gives no context.
  if (available) {
    EXPECT_NE(out.find(" GPU devices are detected.\n"), std::string::npos);
    EXPECT_NE(out.find("\nglobalMemSize:    "), std::string::npos);
  } else if (cv::ocl::haveOpenCL()) {
    EXPECT_NE(err.find("lumo: Failed creating the context..."), std::string::npos);
  } else {
    EXPECT_NE(out.find(" have OpenCL ? :0"), std::string::npos);
  }
}

// ---- maps and alphas ---------------------------------------------------------------------

class SixLens : public testing::Test {
 protected:
  // A fatal failure in SetUp makes googletest skip the test body, so the tests of this fixture may
  // use the maps without checking init again.
  void SetUp() override { ASSERT_EQ(b.init(sixLens()).code, 0); }
  TemplateBlenderBGR b;
};

// The sphere map holds one unit direction per pixel. Row r has the polar angle r * 180 / 399
// degrees, so rows 0 and 399 lie exactly on the poles whatever the column. The lens tables and
// alphas are stacked downwards, one 400-row block per lens, which makes 6 * 400 = 2400 rows, and
// mapROIs cuts the blocks out.
TEST_F(SixLens, SphereMapRowsAndStackShape) {
  const cv::Mat s = b.getSphereMap();
  ASSERT_EQ(s.size(), cv::Size(800, 400));
  for (int c : {0, 399, 799}) {
    EXPECT_NEAR(s.at<cv::Vec3f>(0, c)[2], 1, 1e-6);
    EXPECT_NEAR(s.at<cv::Vec3f>(399, c)[2], -1, 1e-6);
  }
  const float theta = static_cast<float>(200 * CV_PI / 399);
  EXPECT_NEAR(s.at<cv::Vec3f>(200, 0)[0], std::sin(theta), 1e-6);
  EXPECT_NEAR(s.at<cv::Vec3f>(200, 0)[2], std::cos(theta), 1e-6);
  EXPECT_EQ(b.fisheye2SphereMap.size(), cv::Size(800, 2400));
  EXPECT_EQ(b.fisheye2SphereMap.type(), CV_32FC2);
  ASSERT_EQ(b.mapROIs.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(b.mapROIs[i], cv::Rect(0, 400 * i, 800, 400));
  EXPECT_EQ(b.sphereAlpha.size(), cv::Size(800, 2400));
  EXPECT_EQ(b.sphereAlphaIndex.type(), CV_8UC1);
  // Storage is kept over a second init of the same shape.
  const uchar* before = b.fisheye2SphereMap.data;
  // A repeated init of the same shape must reuse the allocation. Anything that holds a view of the
  // map, as the fixer does, would otherwise be left on old storage.
  ASSERT_EQ(b.init(sixLens()).code, 0);
  EXPECT_EQ(b.fisheye2SphereMap.data, before);
}

TEST_F(SixLens, LensVersionEightMirrorsOddLenses) {
  TemplateBlenderBGR mirrored;
  ASSERT_EQ(mirrored.init(sixLens(true, 8)).code, 0);
  for (int i = 0; i < 6; ++i) {
    const cv::Rect roi = b.mapROIs[i];
    std::vector<cv::Mat> plain, flipped;
    cv::split(b.fisheye2SphereMap(roi), plain);
    cv::split(mirrored.fisheye2SphereMap(roi), flipped);
    const cv::Mat expectX = (i % 2 == 1) ? cv::Mat(1 - plain[0]) : plain[0];
    EXPECT_LE(cv::norm(flipped[0], expectX, cv::NORM_INF), 1e-6) << "lens " << i;
    EXPECT_LE(cv::norm(flipped[1], plain[1], cv::NORM_INF), 1e-6) << "lens " << i;
  }
}

// On each side of a seam one lens fades out as the next fades in, so the weights must add up to 1
// in every column. The check takes every seventh inner row; the pole rows are copies and are
// compared separately at the end.
TEST_F(SixLens, AlphasSumToOneAcrossEverySeam) {
  cv::Mat sum = cv::Mat::zeros(400, 800, CV_32F);
  for (int i = 0; i < 6; ++i) sum += b.sphereAlpha(b.mapROIs[i]);
  for (int r = 1; r < 399; r += 7) {
    for (int c = 0; c < 800; ++c) {
      ASSERT_NEAR(sum.at<float>(r, c), 1.0f, 1e-5) << r << "," << c;
    }
  }
  // Lens 0 owns 150..210 at the equator: whole in 160..200, ramps of (0, 1) beside it.
  const cv::Mat a0 = b.sphereAlpha(b.mapROIs[0]);
  // The blend angle of 20 reaches 10 degrees to each side of a seam: the ramps cover 140..160 and
  // 200..220. The limits below keep half a degree away from each corner, about one column at 800 /
  // 360 = 2.2 columns per degree, so that rounding of the edge column doesn't matter.
  for (int c = 0; c < 800; ++c) {
    const float lon = 360.0f * c / 800, a = a0.at<float>(200, c);
    if (lon > 160.5f && lon < 199.5f) {
      EXPECT_EQ(a, 1.0f) << lon;
    }
    if (lon > 140.5f && lon < 159.5f) {
      EXPECT_TRUE(a > 0 && a < 1) << lon;
    }
    if (lon > 200.5f && lon < 219.5f) {
      EXPECT_TRUE(a > 0 && a < 1) << lon;
    }
    if (lon < 139.5f || lon > 220.5f) {
      EXPECT_EQ(a, 0.0f) << lon;
    }
  }
  // Columns 313 and 333, near longitudes 141 and 150: the ramp rises from the outer edge of the
  // zone towards the lens's own sector.
  EXPECT_LT(a0.at<float>(200, 140 * 800 / 360 + 2), a0.at<float>(200, 150 * 800 / 360));
  // Poles copy their neighbouring rows; the index marks exactly the positive alphas.
  for (int i = 0; i < 6; ++i) {
    const cv::Mat a = b.sphereAlpha(b.mapROIs[i]);
    EXPECT_EQ(cv::norm(a.row(0), a.row(1), cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(a.row(399), a.row(398), cv::NORM_INF), 0);
    // Bit i of the index byte stands for lens i. Both comparisons give 0 or 255 per pixel, so
    // counting the places where they differ catches a missing bit as well as a bit set for a lens
    // of weight 0.
    cv::Mat bit = (b.sphereAlphaIndex & (1 << i)) != 0, pos = a > 0;
    EXPECT_EQ(cv::countNonZero(bit != pos), 0) << i;
  }
}

TEST(TemplateBlenderAlpha, WrapRunAndEqualSeams) {
  // A seam at longitude 0 makes the run cross the right edge: one ramp over both pieces.
  cv::Mat sphere(400, 800, CV_32FC3);
  vlm::stitcher_ostra::Transform::getSphereMap(sphere);
  cv::Mat alpha(400, 800, CV_32F);
  // The seam is at 0 and the sector runs from 300 through 0 to 60; a start greater than the end is
  // how a sector across the right edge is written.
  TemplateBlenderImpl::getSphereAlpha1(alpha, 0, 300, 60, 20, sphere, vlm::PANO, 0, 2);
  const float* row = alpha.ptr<float>(200);
  // Columns of longitude 350..360 then 0..10 rise without a break.
  const int left = 350 * 800 / 360 + 1, right = 10 * 800 / 360 - 1;
  EXPECT_GT(row[left], 0);
  EXPECT_LT(row[left], row[799]);
  EXPECT_LT(row[799], row[0]);
  EXPECT_LT(row[0], row[right]);
  EXPECT_LT(row[right], 1);
  EXPECT_EQ(row[400], 0);

  TemplateBlenderBGR b;
  // Filled with 3 beforehand: two equal seams enclose no sector, and the function must still clear
  // the whole matrix instead of returning early and leaving old values.
  cv::Mat mid(400, 800, CV_32F, cv::Scalar(3));
  b.getMidSphereAlpha1(mid, 90, 90, 20, sphere, vlm::PANO, 3);
  EXPECT_EQ(cv::countNonZero(mid), 0);
}

// The seam tests with an acos for every direction, as the alphas are defined.
float PlaneDegrees(float yaw, const cv::Vec3f& m) {
  // The second row of the yaw rotation is the normal of the vertical plane through the seam. The
  // result is the angle between that normal and the direction: 90 on the plane, and on the equator
  // 90 + d at d degrees past the seam.
  float R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  vlm::stitcher_ostra::Transform::rotYaw(yaw, R);
  float d = R[3] * m[0] + R[4] * m[1] + R[5] * m[2];
  // Rounding can push the dot product of two unit vectors slightly over 1, where acos would return
  // NaN and every comparison with it would be false.
  d = std::min(1.0f, std::max(-1.0f, d));
  return static_cast<float>(std::acos(d) * 180.0f / CV_PI);
}

// The part of a sector where one lens counts alone. A pixel gets 1 when it is at least half the
// blend angle past the first seam and at least as far before the second. For seams 150 and 210 and
// an angle of 20, that means plane angles of 100 or more and 80 or less: longitudes 160 to 200 on
// the equator.
cv::Mat ReferenceMid(const cv::Mat& sphere, float y0, float y1, float angle) {
  cv::Mat a = cv::Mat::zeros(sphere.size(), CV_32F);
  // Equal seams mean an empty sector.
  if (std::fabs(y0 - y1) < 0.000001f) return a;
  const float h = angle * 0.5f;
  for (int r = 0; r < sphere.rows; ++r) {
    for (int c = 0; c < sphere.cols; ++c) {
      const cv::Vec3f m = sphere.at<cv::Vec3f>(r, c);
      if (PlaneDegrees(y0, m) >= 90 + h && PlaneDegrees(y1, m) <= 90 - h) a.at<float>(r, c) = 1;
    }
  }
  return a;
}

// Where the seam ramp may run: inside the sector and within the seam plane's blend zone.
cv::Mat ReferenceZone(const cv::Mat& sphere, float y, float start, float end, float angle) {
  cv::Mat zone = cv::Mat::zeros(sphere.size(), CV_8U);
  const float h = angle * 0.5f;
  for (int r = 0; r < sphere.rows; ++r) {
    for (int c = 0; c < sphere.cols; ++c) {
      const cv::Vec3f m = sphere.at<cv::Vec3f>(r, c);
      // Longitude grows against the y axis of the sphere map, hence the minus sign. Adding 360
      // before fmod moves the negative half of the atan2 range to 180..360.
      const float lon = static_cast<float>(
          std::fmod(std::atan2(-m[1], m[0]) * 180.0f / static_cast<float>(CV_PI) + 360.0f, 360.0));
      // A start above the end is a sector across longitude 0: with 335 and 25, longitude 350
      // passes the first test and 10 the second. The sector is needed besides the plane angle
      // because the seam's plane also cuts the sphere on the far side, where the angle is near 90
      // again.
      const bool in = start <= end ? (lon >= start && lon < end) : (lon >= start || lon < end);
      const float p = PlaneDegrees(y, m);
      zone.at<uchar>(r, c) = in && p >= 90 - h && p <= 90 + h;
    }
  }
  return zone;
}

// The rising ramp over each inner row's longest run of the zone (a run through the right edge
// goes on at the left), rows 0 and last copied from their neighbours.
cv::Mat ReferenceRamp(const cv::Mat& zone) {
  const int rows = zone.rows, cols = zone.cols;
  cv::Mat a = cv::Mat::zeros(zone.size(), CV_32F);
  // The first and last row are left out: all their columns show the same pole direction, so
  // longitude means nothing there.
  for (int r = 1; r + 1 < rows; ++r) {
    std::vector<std::pair<int, int>> runs;
    for (int x = 0; x < cols;) {
      if (!zone.at<uchar>(r, x)) {
        ++x;
        continue;
      }
      int e = x;
      while (e + 1 < cols && zone.at<uchar>(r, e + 1)) ++e;
      runs.emplace_back(x, e);
      x = e + 1;
    }
    if (runs.empty()) continue;
    // A run that touches the right edge and one that touches the left are the same run. For 800
    // columns, 0..22 and 778..799 become 778..822; the end goes past the width on purpose, so that
    // the length, 45, comes out right.
    if (runs.size() >= 2 && runs.front().first == 0 && runs.back().second == cols - 1) {
      runs.front() = {runs.back().first, runs.front().second + cols};
      runs.pop_back();
    }
    std::pair<int, int> run = runs[0];
    // Compares the first two runs after the joining step; when they are equally long, the second
    // one is taken.
    if (runs.size() >= 2 && runs[1].second - runs[1].first >= runs[0].second - runs[0].first) {
      run = runs[1];
    }
    const int len = run.second - run.first + 1;
    for (int x = run.first; x <= run.second; ++x) {
      // The ramp divides by the length plus one, so it never reaches 0 or 1: a run of 45 columns
      // goes from 1/46 to 45/46. The modulo brings the columns of a joined run back to the left
      // edge.
      a.at<float>(r, x % cols) =
          static_cast<float>(x - run.first + 1) / static_cast<float>(len + 1);
    }
  }
  if (rows >= 2) {
    a.row(1).copyTo(a.row(0));
    a.row(rows - 2).copyTo(a.row(rows - 1));
  }
  return a;
}

// Directions on the sphere map and directions placed within a hair of every blend-zone edge
// of the seams under test: the alphas decide as the acos of every direction does.
TEST(TemplateBlenderAlpha, SeamTestsDecideAsTheAngleDoes) {
  // A coarse grid covers the whole sphere, but its directions hardly ever land close to a limit.
  // The edge rows made for each seam below fill that gap, where a shortcut around acos could
  // decide differently.
  cv::Mat grid(120, 240, CV_32FC3);
  vlm::stitcher_ostra::Transform::getSphereMap(grid);
  // Besides common seams, the list holds a sector across 0, a blend angle of 0, angles at and just
  // below 180, where the limits reach the ends of the acos range, a negative angle, for which no
  // direction can satisfy both zone limits, equal seams, and a zone only 0.004 degrees wide.
  const struct {
    float y0, y1, angle;
  } seams[] = {{150, 210, 20}, {330, 30, 20}, {0, 60, 0}, {10, 50, 179.99f}, {20, 80, 180},
               {40, 100, -6}, {90, 90, 20}, {45, 135, 0.004f}};
  for (const auto& s : seams) {
    SCOPED_TRACE(testing::Message() << s.y0 << " " << s.y1 << " " << s.angle);
    // Edge rows: the seam plane's normal tilted to each limit, plus and minus a hair.
    cv::Mat edges(8, 240, CV_32FC3);
    for (int r = 0; r < edges.rows; ++r) {
      const float yaw = r < 4 ? s.y0 : s.y1;
      // The row number picks the case: rows 0 to 3 use the first seam and 4 to 7 the second, odd
      // rows the upper limit and even rows the lower. For an angle of 20 the limits are 100 and
      // 80.
      const float limit = 90 + ((r & 1) ? 0.5f : -0.5f) * s.angle;
      float R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
      vlm::stitcher_ostra::Transform::rotYaw(yaw, R);
      for (int c = 0; c < edges.cols; ++c) {
        // Seven offsets from -3 to 3 steps, so the limit itself is hit as well as both sides of
        // it. The step is 2e-6 degrees in rows 2, 3, 6 and 7 and ten times that in the others.
        const double hair = ((c % 7) - 3) * 2e-6 * ((r & 2) ? 1 : 10);
        const double t = (limit + hair) * CV_PI / 180, b = (c - 120) / 130.0 * CV_PI / 2;
        // cos(t) along the plane's normal (R's second row), the rest in the plane.
        cv::Vec3f v;
        for (int j = 0; j < 3; ++j) {
          // The first row of the rotation and the z axis are unit vectors at right angles to the
          // normal and to each other, so the angle to the normal stays t for each b. With b
          // running from about -83 to 82 degrees, the directions follow the seam without reaching
          // the poles.
          const double inPlane = std::cos(b) * R[j] + (j == 2 ? std::sin(b) : 0.0);
          v[j] = static_cast<float>(std::cos(t) * R[3 + j] + std::sin(t) * inPlane);
        }
        edges.at<cv::Vec3f>(r, c) = v;
      }
    }
    for (const cv::Mat* sphere : {&grid, &edges}) {
      cv::Mat sp = sphere->clone();
      // Both outputs start at 5, so a pixel the function fails to write shows up as a difference
      // from the reference.
      cv::Mat mid(sp.size(), CV_32F, cv::Scalar(5));
      TemplateBlenderBGR().getMidSphereAlpha1(mid, s.y0, s.y1, s.angle, sp, vlm::PANO, 3);
      EXPECT_EQ(cv::norm(mid, ReferenceMid(sp, s.y0, s.y1, s.angle), cv::NORM_INF), 0);
      cv::Mat ramp(sp.size(), CV_32F, cv::Scalar(5));
      // The sector reaches 25 degrees to each side. For the seam at 0 the start becomes -25 and is
      // passed as 335; the end never passes 360, since the largest first seam is 330.
      const float start = s.y0 - 25, end = s.y0 + 25;
      TemplateBlenderImpl::getSphereAlpha1(ramp, s.y0, start < 0 ? start + 360 : start, end,
                                           s.angle, sp, vlm::PANO, 0, 2);
      const cv::Mat want =
          ReferenceRamp(ReferenceZone(sp, s.y0, start < 0 ? start + 360 : start, end, s.angle));
      // The tolerance is zero: a single pixel decided the other way would also change the length
      // of its run, and with it every value of that row's ramp.
      EXPECT_EQ(cv::norm(ramp, want, cv::NORM_INF), 0);
    }
  }
}

// init builds its alphas, ramps and lens tables in one pass over the rows: the same bytes as
// the two steps one after the other, for rings with mirrored lenses, uneven and equal seams.
TEST(TemplateBlenderAlpha, InitBuildsWhatTheTwoStepsBuild) {
  // An empty offset list leaves the seams alone, since a correction needs one entry per lens. In
  // the case of equal seams, 60 is taken from lens 1's seam at 210, which puts it on lens 0's seam
  // at 150 and leaves lens 0 without a sector.
  const struct {
    const char* name;
    std::string offset;
    std::vector<float> seamOffsets;
    float angle;
  } cases[] = {{"ring", sixLens(), {}, 20},
               {"mirrored", sixLens(true, 8), {}, 20},
               {"no translations", sixLens(false), {}, 35},
               {"uneven seams", sixLens(), {13, -7, 2.5f, 0, 40, -30}, 20},
               {"equal seams", sixLens(), {0, 60, 0, 0, 0, 0}, 20},
               {"no blend zone", sixLens(), {}, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemplateBlenderBGR once, steps;
    for (TemplateBlenderBGR* b : {&once, &steps}) {
      b->setBlendAngle(c.angle);
      b->setSeamLinePosOffset(c.seamOffsets);
      ASSERT_EQ(b->init(c.offset).code, 0);
    }
    // Both objects went through init; on this one the alphas and then the lens tables are rebuilt
    // by the separate steps, over what init left. The seam check after it makes sure that running
    // the alpha step again doesn't move the seams a second time.
    steps.getAlpha1(vlm::PANO, c.angle, 0, 0);
    steps.getMap(vlm::PANO);
    ASSERT_EQ(once.seamLinePos, steps.seamLinePos);
    const std::pair<const cv::Mat*, const cv::Mat*> built[] = {
        {&once.sphereAlpha, &steps.sphereAlpha},
        {&once.rampInAlpha, &steps.rampInAlpha},
        {&once.rampOutAlpha, &steps.rampOutAlpha},
        {&once.sphereAlphaIndex, &steps.sphereAlphaIndex},
        {&once.fisheye2SphereMap, &steps.fisheye2SphereMap}};
    for (const auto& [a, b] : built) {
      ASSERT_EQ(a->size(), b->size());
      ASSERT_EQ(a->type(), b->type());
      // memcmp reads the matrix as one block, which is valid only when there are no gaps between
      // the rows. It compares bytes, so it is stricter than a norm: it also tells 0 from -0.
      ASSERT_TRUE(a->isContinuous() && b->isContinuous());
      EXPECT_EQ(std::memcmp(a->data, b->data, a->total() * a->elemSize()), 0);
    }
    EXPECT_EQ(once.mapROIs, steps.mapROIs);
  }
}

// init's lens tables come from the eight-lane rows: the ring blends within 1 of what the
// exact tables blend.
TEST(TemplateBlenderAlpha, EightLaneTablesBlendWithinOneOfTheExactOnes) {
  TemplateBlenderBGR fast, exact;
  ASSERT_EQ(fast.init(sixLens()).code, 0);
  ASSERT_EQ(exact.init(sixLens()).code, 0);
  cv::Mat tables(6 * 400, 800, CV_32FC2);
  for (int i = 0; i < 6; ++i) {
    // Rebuilds each lens rotation the way the tables need it: pitch plus 90, then yaw, then roll,
    // each applied to the same matrix. Rotations don't commute, so another order would give tables
    // for lenses that point elsewhere.
    cv::Mat R = cv::Mat::eye(3, 3, CV_32F);
    vlm::stitcher_ostra::Transform::rotPitch(exact.pitchAngles[i] + 90, R.ptr<float>());
    vlm::stitcher_ostra::Transform::rotYaw(exact.yawAngles[i], R.ptr<float>());
    vlm::stitcher_ostra::Transform::rotRoll(exact.rollAngles[i], R.ptr<float>());
    cv::Mat block = tables.rowRange(400 * i, 400 * (i + 1));
    vlm::stitcher_ostra::Dewarp::getMap(block, exact.sphereMap, exact.circleX[i],
                                        exact.circleY[i], exact.circleRadius[i],
                                        exact.lensTypes[i], exact.lensWidths[i],
                                        exact.lensHeights[i], 800, 400, R);
  }
  exact.setFisheye2SphereMap(tables, true);
  // Table entries are fractions of the frame, so 1e-5 is about 0.005 pixels on a frame 512 pixels
  // wide.
  EXPECT_LT(cv::norm(fast.fisheye2SphereMap, exact.fisheye2SphereMap, cv::NORM_INF), 1e-5);
  tb_test::RingLayout layout;
  layout.frameSize = 512;
  const std::vector<cv::Mat> frames = tb_test::renderRing(layout, 1600);
  // The blend needs instances set up for the 512-pixel frames that are rendered here. The table
  // matrix is used again for them; that is fine because the per-lens setter copied the earlier
  // content.
  TemplateBlenderBGR fastBig, exactBig;
  const std::string offset = tb_test::ringOffset(layout);
  ASSERT_EQ(fastBig.init(offset).code, 0);
  ASSERT_EQ(exactBig.init(offset).code, 0);
  for (int i = 0; i < 6; ++i) {
    cv::Mat R = cv::Mat::eye(3, 3, CV_32F);
    vlm::stitcher_ostra::Transform::rotPitch(exactBig.pitchAngles[i] + 90, R.ptr<float>());
    vlm::stitcher_ostra::Transform::rotYaw(exactBig.yawAngles[i], R.ptr<float>());
    vlm::stitcher_ostra::Transform::rotRoll(exactBig.rollAngles[i], R.ptr<float>());
    cv::Mat block = tables.rowRange(400 * i, 400 * (i + 1));
    vlm::stitcher_ostra::Dewarp::getMap(block, exactBig.sphereMap, exactBig.circleX[i],
                                        exactBig.circleY[i], exactBig.circleRadius[i],
                                        exactBig.lensTypes[i], exactBig.lensWidths[i],
                                        exactBig.lensHeights[i], 800, 400, R);
  }
  exactBig.setFisheye2SphereMap(tables, true);
  // The plain case has to come first: the rotation set in the second round stays in force and
  // nothing takes it back.
  for (const bool turned : {false, true}) {
    cv::Mat turn;
    if (turned) {
      turn = cv::Mat::eye(3, 3, CV_32F);
      vlm::stitcher_ostra::Transform::rotYaw(17, turn.ptr<float>());
      vlm::stitcher_ostra::Transform::rotPitch(4, turn.ptr<float>());
      fastBig.setRotation(turn);
      exactBig.setRotation(turn);
    }
    cv::Mat a(400, 800, CV_8UC3, cv::Scalar::all(0)), b = a.clone();
    ASSERT_EQ(fastBig.blendImage(inputs(frames), {cv::_InputOutputArray(a)}), 0);
    ASSERT_EQ(exactBig.blendImage(inputs(frames), {cv::_InputOutputArray(b)}), 0);
    EXPECT_LE(cv::norm(a, b, cv::NORM_INF), 1) << (turned ? "turned" : "plain");
    // Two black images would also agree within 1, so this makes sure that the scene was really
    // drawn.
    EXPECT_GT(cv::norm(a, cv::NORM_INF), 100);
  }
}

// With 8 threads and 3 rows an even split gives no thread a whole row, and the rows must still all
// be covered. Lens 0 has weight everywhere and sets bit 0. The last pixel also has weight 0.1 for
// lens 1, so its value is 1 + 2 = 3, which checks the very end of the matrix too.
TEST(TemplateBlenderAlpha, IndexWithMoreThreadsThanRows) {
  TemplateBlenderBGR b;
  std::vector<cv::Mat> alphas = {cv::Mat(3, 4, CV_32F, cv::Scalar(0.5)),
                                 cv::Mat(3, 4, CV_32F, cv::Scalar(0))};
  alphas[1].at<float>(2, 3) = 0.1f;
  cv::Mat index;
  b.getAlphaIndex(alphas, index, 8);
  EXPECT_EQ(index.at<uchar>(0, 0), 1);
  EXPECT_EQ(index.at<uchar>(2, 3), 3);
}

TEST_F(SixLens, VR180Mask) {
  b.setVR180Flag(true);
  // The fixture's init ran without the flag, so the maps are built again before the mask is read.
  ASSERT_EQ(b.init(sixLens()).code, 0);
  const cv::Mat& m = b.vr180MaskAlpha;
  ASSERT_EQ(m.size(), cv::Size(800, 400));
  double lo, hi;
  cv::minMaxLoc(m, &lo, &hi);
  EXPECT_GE(lo, 0);
  EXPECT_LE(hi, 1);
  EXPECT_EQ(cv::countNonZero(m != m), 0);  // no NaN
  // The mask keeps the front half: 180 of 360 degrees, columns 200 to 599 of 800, centred on
  // column 400. It is full in the centre and falls to 0 towards the side edges and both poles.
  // Comparing the mask with itself above finds NaN, which minMaxLoc would not reliably show.
  EXPECT_EQ(cv::countNonZero(m.colRange(0, 200)), 0);
  EXPECT_EQ(cv::countNonZero(m.colRange(600, 800)), 0);
  EXPECT_NEAR(m.at<float>(200, 400), 1, 1e-3);
  EXPECT_NEAR(m.at<float>(0, 400), 0, 1e-6);
  EXPECT_NEAR(m.at<float>(399, 400), 0, 1e-6);
}

// The getter hands out the live index, so the values written here are what getImageIndex reads.
// Position 799.5 lies between the last column and column 0, and must find the bits stored in
// column 0. Row 399.5 has nothing below it, so it stays on row 399 instead of wrapping to the top.
TEST_F(SixLens, ImageIndexWrapsRightAndClampsDown) {
  cv::Mat index;
  b.getSphereAlphaIndex(index);
  index.setTo(0);  // the live index
  index.at<uchar>(10, 0) = 0x10;
  index.at<uchar>(399, 5) = 0x20;
  EXPECT_EQ(b.getImageIndex(799.5f, 10.2f), 0x10);
  EXPECT_EQ(b.getImageIndex(5.0f, 399.5f), 0x20);
  EXPECT_EQ(b.getImageIndex(400.0f, 200.0f), 0);
}

// ---- blending ----------------------------------------------------------------------------

TEST_F(SixLens, FlatLensesGiveExactSectorsAndSeams) {
  // Each lens shows one flat value, so every output pixel tells which lenses made it and in what
  // proportion. The output has the size of the map, so pixel (r, c) can be predicted from the
  // alphas at the same place: weights of 0.25 and 0.75 for lenses 0 and 1 give 17.5, rounded to
  // 18.
  std::vector<double> values;
  for (int i = 0; i < 6; ++i) values.push_back(10.0 * (i + 1));
  std::vector<cv::Mat> frames = tb_test::flatFrames(6, 512, CV_8UC3, values);
  cv::Mat out(400, 800, CV_8UC3, cv::Scalar::all(0));
  EXPECT_EQ(b.blendImage(inputs(frames), {cv::_InputOutputArray(out)}), 0);
  for (int r = 1; r < 399; r += 13) {
    for (int c = 0; c < 800; ++c) {
      double acc = 0, sum = 0;
      for (int i = 0; i < 6; ++i) {
        const float a = b.sphereAlpha.at<float>(400 * i + r, c);
        if (a > 0) {
          acc += a * values[i];
          sum += a;
        }
      }
      const int expect = static_cast<int>(acc / sum + 0.5);
      ASSERT_NEAR(out.at<cv::Vec3b>(r, c)[1], expect, 1) << r << "," << c;
    }
  }
  // Sector centres of the equator: lens i at longitude 180 + 60 i.
  for (int i = 0; i < 6; ++i) {
    // The modulo matters for lenses 3 to 5: lens 3 looks at 360, which is column 0. In the middle
    // of a sector one lens counts alone, so the value must match exactly.
    const int col = static_cast<int>(std::fmod(180.0 + 60 * i, 360.0) * 800 / 360);
    EXPECT_EQ(out.at<cv::Vec3b>(200, col), cv::Vec3b::all(static_cast<uchar>(values[i])));
  }
}

// Images are matched to lenses by their place in the full ring, gaps included, so the caller still
// passes an image for the missing lens. Image 2 belongs to that lens and image 6 to no lens at
// all. Both have the value 250, so any use of them would push the maximum above 60.
TEST_F(SixLens, UnavailableAndSurplusImagesAreIgnored) {
  TemplateBlenderBGR five;
  five.setAvailableIndexVect({true, true, false, true, true, true});
  ASSERT_EQ(five.init(sixLens()).code, 0);
  std::vector<cv::Mat> frames =
      tb_test::flatFrames(7, 64, CV_8UC3, {10, 20, 250, 40, 50, 60, 250});
  cv::Mat out(100, 200, CV_8UC3, cv::Scalar::all(0));
  five.blendImage(inputs(frames), {cv::_InputOutputArray(out)});
  double lo, hi;
  cv::minMaxLoc(out.reshape(1), &lo, &hi);
  EXPECT_LE(hi, 60);
  EXPECT_GE(lo, 10);
  // Too few images, or images of another format: refused, the output untouched.
  cv::Mat untouched(100, 200, CV_8UC3, cv::Scalar::all(7));
  // Four images are too few for a ring of six, and the grey ones don't fit the three-channel
  // output. Neither call may write to the output.
  frames.resize(4);
  testing::internal::CaptureStderr();
  five.blendImage(inputs(frames), {cv::_InputOutputArray(untouched)});
  std::vector<cv::Mat> grey = tb_test::flatFrames(6, 64, CV_8UC1, std::vector<double>(6, 1));
  five.blendImage(inputs(grey), {cv::_InputOutputArray(untouched)});
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(cv::countNonZero(untouched.reshape(1) != 7), 0);
}

// One sample under one gain. The gain works on the sample plus the maximum, and the maximum is
// taken off again: (100 + 255) * 1.1 - 255 = 135.5. A gain of 0.1 gives -219.5, which ends at 0,
// and 1000 at 1.25 with a maximum of 4095 gives 2273.75.
struct GainCase {
  int depth;
  double maxVal;
  double sample, gain;
  double expect;
};

TEST_F(SixLens, GainsClampAtTheSampleRange) {
  const std::vector<GainCase> cases = {
      {CV_8U, 255, 200, 2.0, 255},     {CV_8U, 255, 100, 1.0, 100},
      {CV_8U, 255, 100, 1.1, 135.5},   {CV_8U, 255, 100, 0.1, 0},
      {CV_16U, 1023, 900, 2.0, 1023},  {CV_16U, 1023, 100, 0.5, 0},
      {CV_16U, 4095, 4000, 1.5, 4095}, {CV_16U, 4095, 1000, 1.25, 2273.75},
  };
  for (const GainCase& c : cases) {
    std::vector<cv::Mat> frames =
        tb_test::flatFrames(6, 64, CV_MAKETYPE(c.depth, 1), std::vector<double>(6, c.sample));
    cv::Mat gains(b.sphereAlpha.size(), CV_32FC1, cv::Scalar(c.gain));
    cv::Mat out(40, 80, CV_MAKETYPE(c.depth, 1), cv::Scalar(1));
    b.alphaBlendAll(frames, out, b.fisheye2SphereMap, b.sphereAlpha, gains, true, cv::Mat(),
                    cv::Scalar::all(c.maxVal), cv::Scalar::all(0), 8);
    double lo, hi;
    cv::minMaxLoc(out, &lo, &hi);
    // The float weights of a flat sample may sum just short of 1: one step either way.
    auto gained = [&](double s) {
      // The same formula with the clamp to 0..max and the rounding, in that order. The next check
      // ties the hand-made table to it, and the two after that compare the blended image.
      return std::floor(std::min(c.maxVal, std::max((s + c.maxVal) * c.gain - c.maxVal, 0.0)) + 0.5);
    };
    EXPECT_EQ(gained(c.sample), std::floor(c.expect + 0.5));
    EXPECT_GE(lo, gained(c.sample) - 1) << c.maxVal << " " << c.sample << " " << c.gain;
    EXPECT_LE(hi, gained(c.sample) + 1) << c.maxVal << " " << c.sample << " " << c.gain;
  }
  testing::internal::CaptureStderr();
  // A float output is refused with a message on stderr, and the fill of 3 must survive.
  cv::Mat f32(40, 80, CV_32FC1, cv::Scalar(3));
  std::vector<cv::Mat> frames = tb_test::flatFrames(6, 64, CV_32FC1, std::vector<double>(6, 1));
  b.alphaBlendAll(frames, f32, b.fisheye2SphereMap, b.sphereAlpha, cv::Mat(), false, cv::Mat(),
                  cv::Scalar::all(255), cv::Scalar::all(0), 8);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("lumo: not supported outImage type!"),
            std::string::npos);
  EXPECT_EQ(cv::countNonZero(f32 != 3), 0);
}

// One format and bit depth. Where the VR180 mask is 0 a plane gets its neutral value: 0 for luma
// or BGR, and the middle of the range for chroma, which is 128 with 8 bits, 512 for bit type 1 and
// 2048 for bit type 2. A chroma fill of 0 would show as a strong colour, not as black.
struct PlaneFillCase {
  int blenderType, bitType;
  std::vector<double> fill;  // the VR180 fill of each plane's first channel
};

TEST(TemplateBlenderBlend, VR180FillPerPlaneAndBitDepth) {
  const std::vector<PlaneFillCase> cases = {
      {4, 0, {0, 128}}, {4, 2, {0, 2048}}, {9, 1, {0, 512, 512}}, {0, 2, {0}}};
  for (const PlaneFillCase& c : cases) {
    std::shared_ptr<TemplateBlenderImpl> b;
    if (c.blenderType == 4) b = std::make_shared<TemplateBlenderNV12>();
    else if (c.blenderType == 9) b = std::make_shared<TemplateBlenderYUV420P>();
    else b = std::make_shared<TemplateBlenderBGR>();
    b->setVR180Flag(true);
    b->setBitType(static_cast<vlm::BITTYPE>(c.bitType));
    ASSERT_EQ(b->init(sixLens()).code, 0);
    const int depth = c.bitType == 0 ? CV_8U : CV_16U;
    const int planes = static_cast<int>(c.fill.size());
    std::vector<std::vector<cv::Mat>> frames(planes);
    std::vector<cv::Mat> outs;
    for (int p = 0; p < planes; ++p) {
      // Channels per plane: 3 for BGR, 2 for the interleaved chroma of NV12, 1 for the rest. The
      // chroma planes below have half the width and half the height of plane 0.
      const int cn = c.blenderType == 0 ? 3 : (c.blenderType == 4 && p == 1 ? 2 : 1);
      frames[p] = tb_test::flatFrames(6, 64, CV_MAKETYPE(depth, cn), std::vector<double>(6, 99));
      outs.emplace_back(p == 0 ? 40 : 20, p == 0 ? 80 : 40, CV_MAKETYPE(depth, cn),
                        cv::Scalar::all(7));
    }
    // The wrappers point at the matrices in the two vectors. They are made in a loop of their own,
    // after both vectors have stopped growing, because a reallocation would leave them pointing at
    // freed memory.
    std::vector<cv::_InputArray> in;
    std::vector<cv::_InputOutputArray> out;
    for (int p = 0; p < planes; ++p) {
      in.emplace_back(frames[p]);
      out.emplace_back(outs[p]);
    }
    b->blendImage(in, out);
    for (int p = 0; p < planes; ++p) {
      // Column 0 reads map column 200, where the mask is 0; the centre is the blend itself.
      const cv::Mat ch0 = [&] {
        std::vector<cv::Mat> s;
        cv::split(outs[p], s);
        return s[0];
      }();
      EXPECT_EQ(cv::mean(ch0.col(0))[0], c.fill[p])
          << c.blenderType << "/" << c.bitType << " plane " << p;
      // Reads the centre column over the middle half of the rows, away from the fade towards the
      // poles, where the samples must come through the mask unchanged.
      EXPECT_EQ(cv::mean(ch0.col(ch0.cols / 2).rowRange(ch0.rows / 4, ch0.rows * 3 / 4))[0], 99)
          << c.blenderType << " plane " << p;
    }
  }
}

// Bilinear value of channel c of a lens image in double precision, clamped at every edge.
double bilinear(const cv::Mat& img, double x, double y, int c) {
  // Clamping the position first keeps both corner indices inside the image. On the last column x0
  // and x1 are the same and fx is 0, so the edge pixel counts once.
  x = std::max(0.0, std::min(x, img.cols - 1.0));
  y = std::max(0.0, std::min(y, img.rows - 1.0));
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  const int x1 = std::min(x0 + 1, img.cols - 1), y1 = std::min(y0 + 1, img.rows - 1);
  const double fx = x - x0, fy = y - y0;
  auto at = [&](int r, int k) {
    return img.depth() == CV_8U ? static_cast<double>(img.ptr<uchar>(r)[k * img.channels() + c])
                                : static_cast<double>(img.ptr<ushort>(r)[k * img.channels() + c]);
  };
  return (1 - fy) * ((1 - fx) * at(y0, x0) + fx * at(y0, x1)) +
         fy * ((1 - fx) * at(y1, x0) + fx * at(y1, x1));
}

// Two noisy lenses read at fractional positions under hand-made maps: every output pixel is the
// alpha-weighted mean of the lenses' exact bilinear values, rounded. Truncating each sample
// before the mean shows as a mean error near -0.4 of a step.
TEST(TemplateBlenderBlend, MeanOfLensSamplesIsRoundedToNearest) {
  struct Case {
    int depth, cn;
    double maxVal;
    bool gains;
    bool secondLens;
    bool raw = false;  // the raw blender's own blend: white-level ceiling, gains without offset
  };
  const std::vector<Case> cases = {
      {CV_8U, 3, 255, false, true},   {CV_8U, 1, 255, false, false},
      {CV_8U, 2, 255, true, true},    {CV_16U, 3, 4095, false, true},
      {CV_16U, 1, 1023, true, true},  {CV_16U, 3, 4095, true, true, true},
      {CV_16U, 3, 1023, false, false, true},
  };
  // The positions made below run up to about 68.2 across and 52.8 down, inside the 70 x 60 lens
  // image. No sample needs edge handling, so the test measures rounding alone.
  const int W = 96, H = 48, lensW = 70, lensH = 60;
  for (const Case& c : cases) {
    const std::string what = "depth " + std::to_string(c.depth) + " cn " + std::to_string(c.cn) +
                             (c.gains ? " gains" : "") + (c.secondLens ? " two lenses" : "") + (c.raw ? " raw" : "");
    TemplateBlenderRaw b;
    // init is never called; the index, tables, alphas and gains are all set by hand. The value 3
    // marks lenses 0 and 1 as present in every pixel, and 1 marks lens 0 only.
    b.sphereAlphaIndex = cv::Mat(H, W, CV_8UC1, cv::Scalar(c.secondLens ? 3 : 1));
    cv::Mat maps(2 * H, W, CV_32FC2), alphas(2 * H, W, CV_32FC1, cv::Scalar(0));
    cv::Mat gains(2 * H, W, CV_32FC(c.cn));
    for (int i = 0; i < 2; ++i) {
      for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
          const float px = 0.7f * static_cast<float>(x) + 1.3f + 0.37f * static_cast<float>(i);
          const float py = 1.1f * static_cast<float>(y) + 0.61f + 0.53f * static_cast<float>(i);
          maps.at<cv::Vec2f>(i * H + y, x) = cv::Vec2f(px / lensW, py / lensH);
          // The weight goes from 0.2 to about 0.8. With two lenses the weights add up to 1. With
          // one they don't, so those cases also check that the blender divides by the sum of the
          // weights.
          const float ramp = 0.2f + 0.6f * static_cast<float>(x) / W;
          if (i == 0 || c.secondLens) alphas.at<float>(i * H + y, x) = i == 0 ? ramp : 1 - ramp;
          for (int k = 0; k < c.cn; ++k) {
            gains.ptr<float>(i * H + y)[x * c.cn + k] = 0.85f + 0.1f * static_cast<float>(i + k);
          }
        }
      }
    }
    // A fixed seed gives the same noise on each run. The upper bound of the uniform fill is
    // exclusive, hence the maximum plus 1.
    cv::RNG rng(7);
    std::vector<cv::Mat> images;
    for (int i = 0; i < 2; ++i) {
      images.emplace_back(lensH, lensW, CV_MAKETYPE(c.depth, c.cn));
      rng.fill(images.back(), cv::RNG::UNIFORM, 0, c.maxVal + 1);
    }
    cv::Mat out(H, W, CV_MAKETYPE(c.depth, c.cn), cv::Scalar::all(0));
    if (c.raw) {
      b.alphaBlendAllRaw(images, out, maps, alphas, gains, c.gains, cv::Mat(),
                         static_cast<float>(c.maxVal));
    } else {
      b.alphaBlendAll(images, out, maps, alphas, gains, c.gains, cv::Mat(),
                      cv::Scalar::all(c.maxVal), cv::Scalar::all(0), 4);
    }
    double errSum = 0, worst = 0;
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        for (int k = 0; k < c.cn; ++k) {
          double acc = 0, sum = 0;
          for (int i = 0; i < (c.secondLens ? 2 : 1); ++i) {
            const cv::Vec2f uv = maps.at<cv::Vec2f>(i * H + y, x);
            double s = bilinear(images[i], uv[0] * static_cast<float>(lensW),
                                uv[1] * static_cast<float>(lensH), k);
            const double K = c.raw ? 0.0 : c.maxVal;
            // Each sample is held at 0 from below, while the maximum is applied only to the mean.
            // Two equally weighted samples of 300 and 200 under a maximum of 255 give 250;
            // clamping each one first would give 227.5. The raw blender multiplies without the
            // offset, so K is 0 there.
            if (c.gains) s = std::max((s + K) * gains.ptr<float>(i * H + y)[x * c.cn + k] - K, 0.0);
            const double a = alphas.at<float>(i * H + y, x);
            acc += a * s;
            sum += a;
          }
          const double expect = std::min(c.maxVal, acc / sum);
          const double got = c.depth == CV_8U
                                 ? static_cast<double>(out.ptr<uchar>(y)[x * c.cn + k])
                                 : static_cast<double>(out.ptr<ushort>(y)[x * c.cn + k]);
          errSum += got - expect;
          worst = std::max(worst, std::abs(got - expect));
        }
      }
    }
    const double meanErr = errSum / (W * H * c.cn);
    // Rounding to nearest errs equally in both directions, so over thousands of samples the mean
    // error comes close to 0. The limit of 0.51 for a single pixel is half a step plus a little
    // room for float arithmetic.
    EXPECT_NEAR(meanErr, 0.0, 0.03) << what;
    EXPECT_LE(worst, 0.51) << what;
  }
}

// Pano type 3 puts the eyes one above the other and type 7 side by side. Each eye gets half the
// size, rounded down: 41 rows give two halves of 20, so row 40 is left over, and 81 columns leave
// column 80. The spare row or column must keep its old content.
TEST(TemplateBlenderBlend, EyeHalvesAtOddSizes) {
  struct HalfCase {
    int panoType;
    cv::Size size;
    cv::Rect untouched;
  };
  const std::vector<HalfCase> cases = {{3, {80, 41}, {0, 40, 80, 1}},
                                       {7, {81, 40}, {80, 0, 1, 40}}};
  for (const HalfCase& c : cases) {
    TemplateBlender facade(vlm::BGR_CPU, static_cast<vlm::PANOTYPE>(c.panoType));
    ASSERT_TRUE(facade.init(sixLens()));
    std::vector<cv::Mat> frames = tb_test::flatFrames(6, 64, CV_8UC3, std::vector<double>(6, 90));
    cv::Mat out(c.size, CV_8UC3, cv::Scalar::all(255));
    EXPECT_TRUE(facade.blendImage(inputs(frames), {cv::_InputOutputArray(out)}));
    cv::Mat mask(c.size, CV_8U, cv::Scalar(255));
    mask(c.untouched).setTo(0);
    EXPECT_EQ(cv::countNonZero(out(c.untouched).reshape(1) != 255), 0) << c.panoType;
    // Every other pixel was written by one of the two eyes.
    cv::Mat written;
    cv::extractChannel(out, written, 0);
    // 255 is the fill and no lens has that value, so a 255 left inside the mask is a pixel that
    // neither eye wrote. A VR180 fill of 0 counts as written.
    EXPECT_EQ(cv::countNonZero((written == 255) & mask), 0) << c.panoType;
  }
}

// An identity matrix must give the same picture as no rotation, within one step. The half turn
// that follows shows that a rotation has an effect at all; without it a blender that ignored the
// matrix would pass.
TEST_F(SixLens, RotationIdentityEqualsNone) {
  std::vector<cv::Mat> frames = tb_test::renderRing(tb_test::RingLayout(), 1200);
  for (int transform : {0, 1}) {
    b.setTransformType(static_cast<vlm::TRANSFORMTYPE>(transform));
    const cv::Size size = transform == 0 ? cv::Size(400, 200) : cv::Size(384, 256);
    cv::Mat plain(size, CV_8UC3), turned(size, CV_8UC3), back(size, CV_8UC3);
    b.setRotation(cv::Mat());
    b.blendImage(inputs(frames), {cv::_InputOutputArray(plain)});
    const cv::Mat eye = cv::Mat::eye(3, 3, CV_32F);
    b.setRotation(eye);
    b.blendImage(inputs(frames), {cv::_InputOutputArray(turned)});
    // Away from the poles, where the recomputed longitude is arbitrary.
    const cv::Range rows = transform == 0 ? cv::Range(10, 190) : cv::Range::all();
    EXPECT_LE(cv::norm(plain.rowRange(rows), turned.rowRange(rows), cv::NORM_INF), 1)
        << transform;
    cv::Mat yaw = (cv::Mat_<float>(3, 3) << -1, 0, 0, 0, -1, 0, 0, 0, 1);
    b.setRotation(yaw);
    b.blendImage(inputs(frames), {cv::_InputOutputArray(back)});
    EXPECT_GT(cv::norm(plain, back, cv::NORM_INF), 20) << transform;
    b.setRotation(cv::Mat());
  }
  testing::internal::CaptureStderr();
  // A matrix that isn't 3 x 3 is refused with a message. The rotation was cleared at the end of
  // each round, so an empty matrix here means that the bad one was not stored.
  b.setRotation(cv::Mat::eye(2, 2, CV_32F));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("rotation"), std::string::npos);
  EXPECT_TRUE(b.rotation.empty());
}

// The level rotation skips its round trip through the sphere away from the poles: every row,
// poles included, stays within one step of a rotation just short of level, which takes it.
// Lenses of one flat colour each show any change of blend weights, which a scene seen alike by
// every lens would hide.
TEST_F(SixLens, LevelRotationBlendsAsTheRoundTrip) {
  std::vector<cv::Mat> frames = tb_test::renderRing(tb_test::RingLayout(), 1200);
  for (size_t i = 0; i < frames.size(); ++i) {
    // The colours run from 20 to 220 in steps of 40, with the second channel going the opposite
    // way, so neighbouring lenses differ by 40 in both channels and a small shift of weight shows.
    const double v = 20.0 + 40.0 * static_cast<double>(i);
    frames[i].setTo(cv::Scalar(v, 255 - v, 128));
  }
  cv::Mat almost = cv::Mat::eye(3, 3, CV_32F);
  // The largest float below 1. The matrix no longer equals the identity, so the shortcut isn't
  // taken, yet the turn is far too small to move a sample visibly.
  almost.at<float>(0, 0) = std::nextafter(1.0f, 0.0f);
  // The map's own size, half of it, an odd size that doesn't line up with the map, and twice the
  // map.
  const cv::Size sizes[] = {{800, 400}, {400, 200}, {333, 171}, {1600, 800}};
  for (const auto path : {vlm::stitcher_ostra::detail::RemapPath::kScalar,
                          vlm::stitcher_ostra::detail::RemapPath::kAvx2}) {
    b.blendPath = path;
    for (const cv::Size& size : sizes) {
      cv::Mat level(size, CV_8UC3), turned(size, CV_8UC3);
      b.setRotation(cv::Mat::eye(3, 3, CV_32F));
      b.blendImage(inputs(frames), {cv::_InputOutputArray(level)});
      b.setRotation(almost);
      b.blendImage(inputs(frames), {cv::_InputOutputArray(turned)});
      for (int y = 0; y < size.height; ++y) {
        // Compared row by row so that a failure names the row: a mistake in where the shortcut
        // starts or ends would show near the poles only.
        ASSERT_LE(cv::norm(level.row(y), turned.row(y), cv::NORM_INF), 1)
            << size << " row " << y << " path " << static_cast<int>(path);
      }
    }
  }
  b.setRotation(cv::Mat());
}

// ---- cube map and logos ------------------------------------------------------------------

TEST(TemplateBlenderCube, FaceCoordinates) {
  // Positions on a cube picture with faces of 256 pixels, and where they fall on an 800 x 400
  // sphere map. A negative sx marks a pole, where each column is the same direction and the x
  // coordinate says nothing, so only sy is checked.
  struct CoordCase {
    float x, y, sx, sy;
  };
  const std::vector<CoordCase> cases = {
      {384, 384, 400.50f, 200.00f}, {383, 383, 399.50f, 199.00f}, {128, 128, 600.50f, 200.00f},
      {384, 128, 200.50f, 200.00f}, {640, 384, 0.50f, 200.00f},   {640, 128, -1, 0.71f},
      {128, 384, -1, 398.29f},
  };
  for (const CoordCase& c : cases) {
    float sx = 0, sy = 0;
    TemplateBlenderImpl::cube2SphereCoord(c.x, c.y, sx, sy, 256, 800, 400, cv::Mat());
    if (c.sx >= 0) {
      EXPECT_NEAR(sx, c.sx, 0.02) << c.x << "," << c.y;
    }
    EXPECT_NEAR(sy, c.sy, 0.02) << c.x << "," << c.y;
    float rx = 0, ry = 0;
    // The identity matrix must give exactly the same floats as an empty one, not merely close
    // ones.
    TemplateBlenderImpl::cube2SphereCoord(c.x, c.y, rx, ry, 256, 800, 400,
                                          cv::Mat::eye(3, 3, CV_32F));
    EXPECT_EQ(rx, sx);
    EXPECT_EQ(ry, sy);
  }
}

TEST_F(SixLens, CubeFlatLensesLogoAndRefusedTypes) {
  b.setTransformType(vlm::CUBE);
  std::vector<cv::Mat> frames = tb_test::flatFrames(6, 64, CV_8UC3, std::vector<double>(6, 100));
  // Three faces by two, 64 pixels each. With every lens at 100, any other value would come from a
  // gap between faces or from wrong weights.
  cv::Mat out(128, 192, CV_8UC3, cv::Scalar::all(0));
  b.blendImage(inputs(frames), {cv::_InputOutputArray(out)});
  EXPECT_EQ(cv::countNonZero(out.reshape(1) != 100), 0);
  // A white logo 800 x 100 covers the lowest quarter of the sphere: the nadir face's centre.
  b.setLogoImage(cv::Mat(100, 800, CV_8UC3, cv::Scalar::all(255)));
  b.blendImage(inputs(frames), {cv::_InputOutputArray(out)});
  EXPECT_EQ(out.at<cv::Vec3b>(96, 32), cv::Vec3b::all(255));  // nadir face centre
  EXPECT_NEAR(out.at<cv::Vec3b>(32, 160)[0], 100, 1);         // zenith face
  EXPECT_NEAR(out.at<cv::Vec3b>(32, 32)[0], 100, 1);          // horizon
  // Logo alpha 0 leaves the lens blend.
  cv::Mat clear(100, 800, CV_8UC4, cv::Scalar(255, 255, 255, 0));
  b.setLogoImage(clear);
  b.blendImage(inputs(frames), {cv::_InputOutputArray(out)});
  EXPECT_NEAR(out.at<cv::Vec3b>(96, 32)[0], 100, 1);
  // Two empty lists are the way to take a logo off again.
  b.setLogoImage(std::vector<cv::_InputArray>(), std::vector<cv::_InputArray>());
  EXPECT_TRUE(b.logoPlanes.empty());

  testing::internal::CaptureStderr();
  // A 16-bit output is refused by the cube blend with a message, and its fill of 9 stays.
  cv::Mat wide(128, 192, CV_16UC3, cv::Scalar::all(9));
  std::vector<cv::Mat> deep = tb_test::flatFrames(6, 64, CV_16UC3, std::vector<double>(6, 1));
  b.alphaCubeBlendLogo(deep, wide, b.fisheye2SphereMap, b.sphereAlpha, cv::Mat(), cv::Mat(),
                       cv::Mat(), 800, 400, 6, 8);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("lumo: not supported outImage type!"),
            std::string::npos);
  EXPECT_EQ(cv::countNonZero(wide.reshape(1) != 9), 0);
}

TEST_F(SixLens, CubeRowBandsCoverFewRows) {
  // 6 rows over 8 threads: the last thread takes them all.
  std::vector<cv::Mat> frames = tb_test::flatFrames(6, 64, CV_8UC1, std::vector<double>(6, 50));
  // Starts at 0, so a row that no thread took would show. 49 is accepted beside 50 because float
  // weights can add up to a little less than 1.
  cv::Mat out(6, 192, CV_8UC1, cv::Scalar(0));
  b.alphaCubeBlendLogo(frames, out, b.fisheye2SphereMap, b.sphereAlpha, cv::Mat(), cv::Mat(),
                       cv::Mat(), 800, 400, 6, 8);
  EXPECT_EQ(cv::countNonZero((out != 50) & (out != 49)), 0);
}

// The logo is converted once into planes that match the blender's format. Chroma keeps the full
// picture size instead of being halved, and white gives a luma of 255, so the full range is used.
// A picture without an alpha channel counts as opaque.
TEST(TemplateBlenderLogo, PlanesPerFormat) {
  const cv::Mat white(16, 64, CV_8UC3, cv::Scalar::all(255));
  const cv::Mat black(16, 64, CV_8UC3, cv::Scalar::all(0));
  struct LogoCase {
    cv::Mat picture;
    cv::Scalar y, u, v;
  };
  for (const LogoCase& c : {LogoCase{white, 255, 128, 128}, LogoCase{black, 0, 128, 128}}) {
    TemplateBlenderNV12 nv12;
    nv12.setLogoImage(c.picture);
    ASSERT_EQ(nv12.logoPlanes.size(), 2u);
    EXPECT_EQ(nv12.logoPlanes[0].type(), CV_8UC1);
    EXPECT_EQ(nv12.logoPlanes[1].type(), CV_8UC2);
    EXPECT_EQ(nv12.logoPlanes[1].size(), c.picture.size());
    EXPECT_EQ(cv::mean(nv12.logoPlanes[0])[0], c.y[0]);
    EXPECT_EQ(cv::mean(nv12.logoPlanes[1]), cv::Scalar(c.u[0], c.v[0]));
    // Both planes use one alpha matrix, so they share its storage.
    EXPECT_EQ(nv12.logoAlphaPlanes[0].data, nv12.logoAlphaPlanes[1].data);
    EXPECT_EQ(cv::mean(nv12.logoAlphaPlanes[0])[0], 255);
    TemplateBlenderYUV420P yuv;
    yuv.setLogoImage(c.picture);
    ASSERT_EQ(yuv.logoPlanes.size(), 3u);
    EXPECT_EQ(cv::mean(yuv.logoPlanes[0])[0], c.y[0]);
    EXPECT_EQ(cv::mean(yuv.logoPlanes[1])[0], c.u[0]);
    EXPECT_EQ(cv::mean(yuv.logoPlanes[2])[0], c.v[0]);
  }
  TemplateBlenderBGR bgr;
  // A grey picture is spread over three channels; four channels are split into colour and alpha.
  // Two channels fit neither form: the call prints a message and returns with the logo set before
  // it intact.
  bgr.setLogoImage(cv::Mat(4, 8, CV_8UC1, cv::Scalar(77)));
  ASSERT_EQ(bgr.logoPlanes.size(), 1u);
  EXPECT_EQ(bgr.logoPlanes[0].type(), CV_8UC3);
  EXPECT_EQ(cv::mean(bgr.logoPlanes[0]), cv::Scalar(77, 77, 77));
  cv::Mat bgra(4, 8, CV_8UC4, cv::Scalar(1, 2, 3, 44));
  bgr.setLogoImage(bgra);
  EXPECT_EQ(cv::mean(bgr.logoAlphaPlanes[0])[0], 44);
  EXPECT_EQ(cv::mean(bgr.logoPlanes[0]), cv::Scalar(1, 2, 3));
  testing::internal::CaptureStdout();
  bgr.setLogoImage(cv::Mat(4, 8, CV_8UC2));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("setLogoImage channels = 2, not supported!"), std::string::npos);
  EXPECT_EQ(cv::mean(bgr.logoAlphaPlanes[0])[0], 44);  // the earlier logo stays
}

// ---- external maps, alphas, overlap, hooks ------------------------------------------------

TEST_F(SixLens, PerLensMapsAreCopiedAndBadShapesRefused) {
  TemplateBlenderBGR five;
  five.setAvailableIndexVect({true, false, true, true, true, true});
  ASSERT_EQ(five.init(sixLens()).code, 0);
  cv::Mat given(2400, 800, CV_32FC2);
  // Each block's x value carries its lens number, 0.1 * i, so the test can read which block ended
  // up where. In per-lens form the caller passes all six blocks; lens 1 is left out and block 1 of
  // the stack holds lens 2.
  for (int i = 0; i < 6; ++i) given.rowRange(400 * i, 400 * (i + 1)).setTo(cv::Scalar(0.1 * i, 0.5));
  five.setFisheye2SphereMap(given, true);
  const std::vector<int> lensOfBlock = {0, 2, 3, 4, 5};
  for (int k = 0; k < 5; ++k) {
    const cv::Scalar m = cv::mean(five.fisheye2SphereMap(five.mapROIs[k]));
    EXPECT_NEAR(m[0], 0.1 * lensOfBlock[k], 1e-6) << k;
  }
  EXPECT_NE(five.fisheye2SphereMap.data, given.data);
  const cv::Mat before = five.fisheye2SphereMap.clone();
  // The first shape has 2000 rows, one block per kept lens. It is still refused, because the
  // per-lens form counts every lens of the ring. The other two have a wrong channel count and a
  // wrong width.
  for (const cv::Mat& bad : {cv::Mat(2000, 800, CV_32FC2), cv::Mat(2400, 800, CV_32FC3),
                             cv::Mat(2400, 400, CV_32FC2)}) {
    testing::internal::CaptureStderr();
    five.setFisheye2SphereMap(bad, true);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("setFisheye2SphereMap"),
              std::string::npos);
    EXPECT_EQ(cv::norm(before, five.fisheye2SphereMap, cv::NORM_INF), 0);
  }
  // The stacked form shares the caller's matrix.
  b.setFisheye2SphereMap(given, false);
  EXPECT_EQ(b.fisheye2SphereMap.data, given.data);
}

TEST(TemplateBlenderHooks, PerLensMapsFeatherTheParallaxCorrection) {
  TemplateBlenderBGR b;
  b.setTopFixer(true);
  ASSERT_EQ(b.init(sixLens()).code, 0);
  ASSERT_TRUE(b.topFixer);
  // A clone, because the live map is cleared just below and a shared header would be cleared with
  // it.
  const cv::Mat given = b.fisheye2SphereMap.clone();
  // Before the fixer's first image it has no distances: a plain copy.
  b.fisheye2SphereMap.setTo(0);
  b.setFisheye2SphereMap(given, true);
  EXPECT_EQ(cv::norm(given, b.fisheye2SphereMap, cv::NORM_INF), 0);

  // Sets the distances by hand in place of those the fixer would get from images; with them the
  // setter corrects the tables for parallax.
  b.topFixer->ceilingDistances.assign(6, 1.5f);
  b.topFixer->floorDistances.assign(6, 2.0f);
  b.setFisheye2SphereMap(given, true);
  for (int k : {0, 3}) {
    const cv::Mat src = given.rowRange(400 * k, 400 * (k + 1));
    cv::Mat corrected(400, 800, CV_32FC2);
    const cv::Vec3f p = b.cameraPoints[k];
    vlm::stitcher_ostra::Dewarp::getRealMap(src, corrected, b.sphereMap,
                                            cv::Point3_<float>(p[0], p[1], p[2]), 1.5f, 2.0f);
    const cv::Mat got = b.fisheye2SphereMap(b.mapROIs[k]);
    // The feather covers 0.3 of the map height at each pole, 120 of 400 rows. The pole rows are
    // fully corrected, rows 120 to 279 are plain copies, and row 60 lies halfway, so it is the
    // even mean of both. The last check makes sure that the correction changes something at all.
    EXPECT_EQ(cv::norm(got.row(0), corrected.row(0), cv::NORM_INF), 0) << k;
    EXPECT_EQ(cv::norm(got.row(399), corrected.row(399), cv::NORM_INF), 0) << k;
    EXPECT_EQ(cv::norm(got.rowRange(120, 280), src.rowRange(120, 280), cv::NORM_INF), 0) << k;
    const cv::Mat mid = corrected.row(60) * 0.5 + src.row(60) * 0.5;
    EXPECT_LE(cv::norm(got.row(60), mid, cv::NORM_INF), 1e-5) << k;
    EXPECT_GT(cv::norm(got.row(10), src.row(10), cv::NORM_INF), 0) << k;
  }
}

TEST_F(SixLens, SetAlphaResizesAndRefusesShortLists) {
  // The alphas may come in another size and are scaled to the map's 800 x 400 blocks. A list of
  // five or an 8-bit type is refused before anything is written.
  std::vector<cv::Mat> alphas(6, cv::Mat(100, 200, CV_32F, cv::Scalar(0.25)));
  b.setAlpha(alphas);
  EXPECT_NEAR(cv::mean(b.sphereAlpha)[0], 0.25, 1e-6);
  const cv::Mat before = b.sphereAlpha.clone();
  std::vector<cv::Mat> shortList(5, cv::Mat(100, 200, CV_32F, cv::Scalar(0.75)));
  testing::internal::CaptureStderr();
  b.setAlpha(shortList);
  std::vector<cv::Mat> wrongType(6, cv::Mat(100, 200, CV_8U, cv::Scalar(1)));
  b.setAlpha(wrongType);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("setAlpha"), std::string::npos);
  EXPECT_EQ(cv::norm(before, b.sphereAlpha, cv::NORM_INF), 0);
}

// The getters return headers on the live data, without a copy, so a write into the result changes
// what the next blend uses. Clone it to keep a snapshot.
TEST_F(SixLens, GettersShareTheLiveMatrices) {
  cv::Mat alpha, map, index;
  b.getSphereAlpha(alpha);
  b.getFisheye2SphereMap(map);
  b.getSphereAlphaIndex(index);
  EXPECT_EQ(alpha.data, b.sphereAlpha.data);
  EXPECT_EQ(map.data, b.fisheye2SphereMap.data);
  EXPECT_EQ(index.data, b.sphereAlphaIndex.data);
}

// The picture is cut into one strip per lens, and strip i starts at half the width plus i strip
// widths. The left image shows lens i there and the right image lens i + 1. Six lenses on 800
// columns give strips of 133: strip 3 starts at 400 + 399 = 799 and goes on in columns 0 to 131.
TEST(TemplateBlenderOverlap, StripsOfNeighbouringLenses) {
  struct StripCase {
    int lenses, width;
    std::vector<std::pair<int, int>> leftColumnLens, rightColumnLens;
  };
  const std::vector<StripCase> cases = {
      {8, 800, {{400, 0}, {499, 0}, {0, 4}, {99, 4}}, {{400, 1}, {0, 5}}},
      // Six lenses: strip 3 starts at column 799 and wraps to the left edge.
      {6, 800, {{400, 0}, {799, 3}, {0, 3}, {131, 3}}, {{400, 1}, {799, 4}}},
  };
  for (const StripCase& c : cases) {
    tb_test::RingLayout layout;
    layout.lenses = c.lenses;
    TemplateBlenderBGR b;
    ASSERT_EQ(b.init(tb_test::ringOffset(layout)).code, 0);
    std::vector<double> values;
    for (int i = 0; i < c.lenses; ++i) values.push_back(20.0 * (i + 1));
    std::vector<cv::Mat> frames = tb_test::flatFrames(c.lenses, 32, CV_8UC3, values);
    cv::Mat left(100, c.width, CV_8UC3, cv::Scalar::all(1)), right = left.clone();
    EXPECT_EQ(b.renderOverlap(frames, left, right), 0);
    for (const auto& cl : c.leftColumnLens) {
      EXPECT_NEAR(left.at<cv::Vec3b>(50, cl.first)[0], values[cl.second], 1)
          << c.lenses << " " << cl.first;
    }
    for (const auto& cl : c.rightColumnLens) {
      EXPECT_NEAR(right.at<cv::Vec3b>(50, cl.first)[0], values[cl.second], 1)
          << c.lenses << " " << cl.first;
    }
    EXPECT_EQ(b.outROI, cv::Rect(0, 0, c.width, 100));
  }
  // Only the BGR blender on the CPU draws overlaps; the others answer -1, not the base class's 0.
  TemplateBlenderNV12 nv12;
  testing::internal::CaptureStderr();
  cv::Mat l(10, 10, CV_8UC3), r(10, 10, CV_8UC3);
  EXPECT_EQ(nv12.renderOverlap(std::vector<cv::Mat>(), l, r), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("only support CPU BGR. "),
            std::string::npos);
}

// Each instance draws its own band of rows: 101 / 2 = 50 rows, so index 1 of 2 takes rows 50 to
// 99. Row 100 belongs to no band and keeps its fill of 9, as do the rows of the first instance.
TEST(TemplateBlenderOverlap, TwoInstancesWriteOnlyTheirBand) {
  TemplateBlenderBGR b;
  b.setInstanceIndex(1, 2);
  ASSERT_EQ(b.init(sixLens()).code, 0);
  std::vector<cv::Mat> frames = tb_test::flatFrames(6, 32, CV_8UC3, std::vector<double>(6, 60));
  cv::Mat left(101, 600, CV_8UC3, cv::Scalar::all(9)), right = left.clone();
  EXPECT_EQ(b.renderOverlap(frames, left, right), 0);
  EXPECT_EQ(b.outROI, cv::Rect(0, 50, 600, 50));
  EXPECT_EQ(cv::countNonZero(left.rowRange(0, 50).reshape(1) != 9), 0);
  EXPECT_EQ(cv::countNonZero(left.row(100).reshape(1) != 9), 0);
  const cv::Mat band = left.rowRange(50, 100).reshape(1);
  EXPECT_EQ(cv::countNonZero((band != 60) & (band != 59)), 0);
}

TEST(TemplateBlenderHooks, BitDepthScaleAndSwitchedOffHooks) {
  // The scale brings samples down to the 8-bit range: 1/4 for bit type 1 and 1/16 for type 2. A
  // type it doesn't know gets 1. These are powers of two, exact in float, so they can be compared
  // for equality.
  for (const auto& c : std::vector<std::pair<int, float>>{{0, 1.0f}, {1, 0.25f}, {2, 0.0625f},
                                                         {7, 1.0f}}) {
    ScaleProbe p;
    p.setBitType(static_cast<vlm::BITTYPE>(c.first));
    EXPECT_EQ(p.scale(), c.second) << c.first;
  }
  TemplateBlenderBGR b;
  b.setTopFixer(true);
  // With a lens missing, init still succeeds but clears the fixer flag and makes no fixer. The
  // three hooks called afterwards must accept that there is none and leave the tables as they are.
  b.setAvailableIndexVect({true, true, true, true, false, true});
  testing::internal::CaptureStderr();
  ASSERT_EQ(b.init(sixLens()).code, 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "lumo: Top Fixer only support all-lens-available Mode"),
            std::string::npos);
  EXPECT_FALSE(b.topFixerFlag);
  EXPECT_FALSE(b.topFixer);
  const cv::Mat before = b.fisheye2SphereMap.clone();
  std::vector<cv::Mat> frames = tb_test::flatFrames(6, 32, CV_8UC3, std::vector<double>(6, 60));
  b.setTopFixerImage(inputs(frames));
  b.updateTopFixer(inputs(frames));
  b.resetTopFixer();
  EXPECT_EQ(cv::norm(before, b.fisheye2SphereMap, cv::NORM_INF), 0);
}

TEST(TemplateBlenderHooks, FixerWiringAndReset) {
  TemplateBlenderBGR b;
  b.setTopFixer(true);
  ASSERT_EQ(b.init(sixLens()).code, 0);
  ASSERT_TRUE(b.topFixer);
  ASSERT_EQ(b.topFixer->fisheye2SphereMaps.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    // The fixer works on views of the blender's stacked table, not on copies, so what it writes is
    // used by the next blend. The views hold only as long as the table keeps its storage.
    EXPECT_EQ(b.topFixer->fisheye2SphereMaps[i].data, b.fisheye2SphereMap(b.mapROIs[i]).data);
  }
  EXPECT_EQ(b.topFixer->cameraPoints.size(), 6u);
  EXPECT_EQ(b.topFixer->mapROIs.size(), 6u);
  // A second init replaces the fixer.
  const vlm::TopBtmFixer* first = b.topFixer.get();
  ASSERT_EQ(b.init(sixLens()).code, 0);
  EXPECT_NE(b.topFixer.get(), first);

  b.setColorAdjustment(true);
  ASSERT_EQ(b.init(sixLens()).code, 0);
  ASSERT_TRUE(b.colorAdjustment);
  ASSERT_EQ(b.colorAdjustment->seamLines().size(), 6u);
  // The seams are handed over in radians, while the blender keeps degrees: 150 becomes about
  // 2.618.
  EXPECT_NEAR(b.colorAdjustment->seamLines()[0], 150 * CV_PI / 180, 1e-5);
}

}  // namespace

namespace {

using vlm::stitcher_ostra::TemplateMapStore;

// Exact comparison of everything init builds from its configuration. An empty matrix counts as a
// difference, so two instances without maps don't pass as equal. Size and type are checked first
// because cv::norm throws when they don't match.
bool SameBuiltMatrices(const TemplateBlenderImpl& a, const TemplateBlenderImpl& b) {
  const std::pair<const cv::Mat*, const cv::Mat*> pairs[] = {
      {&a.sphereMap, &b.sphereMap},
      {&a.sphereAlpha, &b.sphereAlpha},
      {&a.sphereAlphaIndex, &b.sphereAlphaIndex},
      {&a.fisheye2SphereMap, &b.fisheye2SphereMap}};
  for (const auto& [x, y] : pairs) {
    if (x->size() != y->size() || x->type() != y->type() || x->empty()) return false;
    if (cv::norm(*x, *y, cv::NORM_INF) != 0) return false;
  }
  return a.mapROIs == b.mapROIs;
}

}  // namespace

// A sphere grid built ahead in the store is what init builds from: the maps come out as an
// instance's own, and a grid of another map size is left alone.
TEST(TemplateMapStore, SphereGridBuiltAheadGivesTheSameMaps) {
  auto store = std::make_shared<TemplateMapStore>();
  // Asking for a grid never builds one: the answer is null until that size has been prepared.
  // Preparing the same size again keeps the first grid, so pointers already given out stay the
  // current ones.
  EXPECT_EQ(store->sphereGrid(800, 400), nullptr);
  store->prepareSphereGrid(800, 400);
  const std::shared_ptr<const vlm::stitcher_ostra::SphereGrid> grid = store->sphereGrid(800, 400);
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(store->sphereGrid(400, 200), nullptr);
  store->prepareSphereGrid(800, 400);
  EXPECT_EQ(store->sphereGrid(800, 400), grid);

  TemplateBlenderBGR own, ahead;
  ahead.setMapStore(store);
  ASSERT_EQ(own.init(sixLens()).code, 0);
  ASSERT_EQ(ahead.init(sixLens()).code, 0);
  // The instance uses the stored sphere map itself, not a copy, and keeps no longitudes of its
  // own. The matrices must still equal those of an instance that had no store, and the stored
  // longitudes those worked out from that instance's own map.
  EXPECT_EQ(ahead.sphereMap.data, grid->sphereMap.data);
  EXPECT_TRUE(ahead.gridLongitudes.empty());
  EXPECT_TRUE(SameBuiltMatrices(own, ahead));
  cv::Mat lon;
  TemplateBlenderImpl::sphereLongitudes(own.sphereMap, lon, 3);
  EXPECT_EQ(cv::norm(lon, grid->longitudes, cv::NORM_INF), 0);

  for (const cv::Size size : {cv::Size(400, 200), cv::Size(330, 170)}) {
    TemplateBlenderBGR small, smallAhead;
    small.setMapSize(size.width, size.height);
    smallAhead.setMapSize(size.width, size.height);
    smallAhead.setMapStore(store);
    ASSERT_EQ(small.init(sixLens()).code, 0);
    ASSERT_EQ(smallAhead.init(sixLens()).code, 0);
    // Another map size must not pick up the stored grid, and has to give the same maps as without
    // a store.
    EXPECT_NE(smallAhead.sphereMap.data, grid->sphereMap.data) << size;
    EXPECT_TRUE(SameBuiltMatrices(small, smallAhead)) << size;
  }
}

// Instances on one map store: one with the same configuration takes the kept maps and blends
// what an instance building its own blends; another configuration builds anew; a write into one
// instance's maps or alphas (or into what a getter handed out) reaches neither the store nor the
// other instances; the fixer's instances build their own.
TEST(TemplateMapStore, SameConfigurationTakesTheKeptMaps) {
  auto store = std::make_shared<TemplateMapStore>();
  TemplateBlenderBGR own, first, second;
  first.setMapStore(store);
  second.setMapStore(store);
  ASSERT_EQ(own.init(sixLens()).code, 0);
  ASSERT_EQ(first.init(sixLens()).code, 0);
  ASSERT_EQ(second.init(sixLens()).code, 0);
  // Two inits of the same configuration leave one entry, and both instances point at the same
  // table. The blend that follows must match the instance without a store exactly.
  EXPECT_EQ(store->size(), 1u);
  EXPECT_EQ(second.fisheye2SphereMap.data, first.fisheye2SphereMap.data);
  EXPECT_TRUE(SameBuiltMatrices(own, second));
  tb_test::RingLayout layout;
  layout.frameSize = 256;
  const std::vector<cv::Mat> frames = tb_test::renderRing(layout, 800);
  cv::Mat mine(400, 800, CV_8UC3, cv::Scalar::all(0)), taken = mine.clone();
  ASSERT_EQ(own.blendImage(inputs(frames), {cv::_InputOutputArray(mine)}), 0);
  ASSERT_EQ(second.blendImage(inputs(frames), {cv::_InputOutputArray(taken)}), 0);
  EXPECT_EQ(cv::norm(mine, taken, cv::NORM_INF), 0);

  // Two ways of writing to shared maps: the setter on one instance, and a write through a matrix
  // that another instance's getter handed out. The third instance then takes its maps from the
  // store and must find them as they were built. Without a copy before the write, both changes
  // would reach it.
  second.setAlpha(std::vector<cv::Mat>(6, cv::Mat(100, 200, CV_32F, cv::Scalar(0.25))));
  cv::Mat handed;
  first.getFisheye2SphereMap(handed);
  handed.setTo(cv::Scalar::all(0));
  TemplateBlenderBGR third;
  third.setMapStore(store);
  ASSERT_EQ(third.init(sixLens()).code, 0);
  EXPECT_TRUE(SameBuiltMatrices(own, third));

  // Each input of the build is part of the key.
  const struct {
    const char* name;
    std::function<void(TemplateBlenderBGR&)> change;
    std::string offset;
  } changes[] = {
      {"blend angle", [](TemplateBlenderBGR& b) { b.setBlendAngle(30); }, sixLens()},
      {"map size", [](TemplateBlenderBGR& b) { b.setMapSize(400, 200); }, sixLens()},
      {"lens version", [](TemplateBlenderBGR&) {}, sixLens(true, 8)},
      {"seam offsets",
       [](TemplateBlenderBGR& b) { b.setSeamLinePosOffset({1, 2, 3, 4, 5, 6}); }, sixLens()},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    TemplateBlenderBGR built, stored;
    // The pair has the same settings, one with the store and one without. Being equal to each
    // other shows that the maps are right; being different from the first configuration shows that
    // the store didn't hand out maps made for other settings.
    c.change(built);
    c.change(stored);
    stored.setMapStore(store);
    ASSERT_EQ(built.init(c.offset).code, 0);
    ASSERT_EQ(stored.init(c.offset).code, 0);
    EXPECT_TRUE(SameBuiltMatrices(built, stored));
    EXPECT_FALSE(SameBuiltMatrices(own, stored));
  }

  const size_t kept = store->size();
  TemplateBlenderBGR fixed;
  fixed.setMapStore(store);
  fixed.setTopFixer(true);
  ASSERT_EQ(fixed.init(sixLens()).code, 0);
  // The fixer holds views into its blender's table, so that table must not be one that other
  // instances read. The maps are equal in content but have their own storage, and the store
  // doesn't gain an entry.
  EXPECT_NE(fixed.fisheye2SphereMap.data, third.fisheye2SphereMap.data);
  EXPECT_TRUE(SameBuiltMatrices(own, fixed));
  EXPECT_EQ(store->size(), kept);
}
