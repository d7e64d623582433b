// The stitcher made from a model description, and which description changes need a new one.
#include "RenderModel/RenderModelUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Algo/DynamicStitcher.h"
#include "Algo/StitcherImpl.h"
#include "lens/test/two_lens_offset.h"

namespace zelrender {
namespace {

// Checks two helpers that work on a plain model description: one compares two descriptions and
// says whether the stitcher must be rebuilt, the other builds a stitcher from one. Both tests
// start from the same sphere-stitching description with a two-lens offset, so whatever a test sets
// on top is the only difference that counts. The comparison is driven by a table of single-field
// edits, while the creation test sets many fields at once and reads them back from the stitcher's
// implementation object.
RenderModelType Base() {
  RenderModelType t(RenderModelType::SPHERE_STITCHING);
  t.offsetString = vlm::test::MakeTwoLensOffset();
  return t;
}

TEST(RenderModelUtilTest, IsNewStitcherRequiredFieldByField) {
  // The two blend angle rows bracket the comparison's tolerance: a shift of 5e-7 counts as equal,
  // one of 1e-5 does not. The stitch type row compares the values as written, so 0 against 3 needs
  // a new stitcher even though creation turns 0 into 3.
  const struct {
    const char* field;
    std::function<void(RenderModelType&)> change;
    bool required;
  } rows[] = {
      {"nothing", [](RenderModelType&) {}, false},
      {"blend angle by 5e-7", [](RenderModelType& t) { t.blendAngleRad += 5e-7f; }, false},
      {"debug level", [](RenderModelType& t) { t.debug = 3; }, false},
      {"debug folder", [](RenderModelType& t) { t.debugText = "/tmp/x"; }, false},
      {"stitch type 0 vs 3", [](RenderModelType& t) { t.dynamicStitchType = 3; }, true},
      {"offset of equal length",
       [](RenderModelType& t) {
         // Swapping the last character keeps the length, so a comparison of lengths alone would
         // fail this row. A final '1' becomes '2' and anything else becomes '1', so the text is
         // sure to differ; the string must not be empty, or size() - 1 would wrap around.
         std::string& s = t.offsetString;
         s[s.size() - 1] = s[s.size() - 1] == '1' ? '2' : '1';
       },
       true},
      {"map width", [](RenderModelType& t) { t.mapWidth = 400; }, true},
      {"map height", [](RenderModelType& t) { t.mapHeight = 50; }, true},
      {"blend angle by 1e-5", [](RenderModelType& t) { t.blendAngleRad += 1e-5f; }, true},
      {"hw flags", [](RenderModelType& t) { t.hwAccelFlags = 1; }, true},
      {"blend optimise", [](RenderModelType& t) { t.blendAngleOptimize = true; }, true},
      {"prefer dynamic vertex", [](RenderModelType& t) { t.preferDynamicVertex = true; }, true},
      {"drone flag", [](RenderModelType& t) { t.dynamicStitchDroneFlag = true; }, true},
      {"accuracy level", [](RenderModelType& t) { t.dynamicStitchAccuracyLevel = 1; }, true},
      {"async", [](RenderModelType& t) { t.asyncStitch = true; }, true},
      {"interval", [](RenderModelType& t) { t.stitchInterval = 2; }, true},
      {"cold shoe", [](RenderModelType& t) { t.coldShoeMode = 1; }, true},
      {"real-time running", [](RenderModelType& t) { t.blendRealTimeRunning = true; }, true},
      {"DIS mode", [](RenderModelType& t) { t.stitchModeOfDIS = 2; }, true},
      {"belt intensity", [](RenderModelType& t) { t.beltImgIntensityAdjustFlag = true; }, true},
      {"flow type",
       [](RenderModelType& t) { t.opticalFlowType = OpticalFlowType::DISFLOW; }, true},
      {"flow resolution", [](RenderModelType& t) { t.opticalFlowResolutionLevel = 1; }, true},
      {"selfie", [](RenderModelType& t) { t.isTarnSelfie = true; }, true},
      {"bullet time", [](RenderModelType& t) { t.isTarnBulletTime = true; }, true},
  };
  for (const auto& r : rows) {
    // A fresh pair for each row keeps one row's edit from leaking into the next.
    RenderModelType a = Base();
    RenderModelType b = Base();
    r.change(b);
    EXPECT_EQ(RenderModelUtil::IsNewStitcherRequired(a, b), r.required) << r.field;
    // Swapping the arguments checks that the answer does not depend on which description is the
    // older one.
    EXPECT_EQ(RenderModelUtil::IsNewStitcherRequired(b, a), r.required) << r.field;
  }
}

TEST(RenderModelUtilTest, CreateStitcherAppliesTheDescription) {
  RenderModelType t = Base();
  // Width and height differ so that swapping them would show.
  t.mapWidth = 320;
  t.mapHeight = 160;
  t.blendAngleRad = 0.2f;
  t.hwAccelFlags = 7;
  t.blendAngleOptimize = true;
  t.preferDynamicVertex = true;
  t.dynamicStitchDroneFlag = true;
  t.asyncStitch = true;
  t.stitchInterval = 3;
  t.coldShoeMode = 2;
  t.blendRealTimeRunning = true;
  t.stitchModeOfDIS = 2;
  t.beltImgIntensityAdjustFlag = true;
  t.opticalFlowResolutionLevel = 1;
  t.isTarnSelfie = true;
  t.isTarnBulletTime = true;
  t.debug = 2;
  t.debugText = "dbg";
  auto stitcher = RenderModelUtil::CreateStitcher(t, nullptr);
  ASSERT_NE(stitcher, nullptr);
  // This reference points into the object held by stitcher, which must outlive the checks below.
  const StitcherImpl& s = stitcher->Impl();
  EXPECT_EQ(s.reqStitchType_, DynamicStitchType::TEMPLATE);  // type 0 becomes 3
  EXPECT_EQ(s.lensOffset_, t.offsetString);
  EXPECT_EQ(s.mapWidth_, 320);
  EXPECT_EQ(s.mapHeight_, 160);
  // 0.2f is not exactly the double 0.2, hence a tolerance instead of equality.
  EXPECT_NEAR(s.blendAngle_, 0.2, 1e-6);
  EXPECT_EQ(s.hwFlags_, 7);
  EXPECT_TRUE(s.blendOptimize_);
  // The preferDynamicVertex setting arrives under this different name.
  EXPECT_TRUE(s.enableStillvane_);
  EXPECT_TRUE(s.droneFlag_);
  EXPECT_TRUE(s.asyncStitch_);
  EXPECT_EQ(s.stitchInterval_, 3);
  EXPECT_EQ(s.coldShoeMode_, 2);
  EXPECT_TRUE(s.blendRealTimeRunning_);
  EXPECT_EQ(s.stitchModeOfDIS_, 2);
  EXPECT_TRUE(s.beltImgIntensityAdjust_);
  EXPECT_EQ(s.opticalFlowResolutionLevel_, 1);
  EXPECT_TRUE(s.isTarnSelfie_);
  EXPECT_TRUE(s.isTarnBulletTime_);
  EXPECT_EQ(s.debugLevel_, 2);
  EXPECT_EQ(s.debugDir_, "dbg");

  // An explicit type 2 is kept, unlike the 0 above.
  RenderModelType video = Base();
  video.dynamicStitchType = 2;
  EXPECT_EQ(RenderModelUtil::CreateStitcher(video, nullptr)->Impl().reqStitchType_,
            DynamicStitchType::VIDEO);
}

}  // namespace
}  // namespace zelrender
