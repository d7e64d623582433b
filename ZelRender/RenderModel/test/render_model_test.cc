// The render models' answers that need no GL: the type record (names, categories, offsets,
// model equality, the logged text of both builds, facing), layouts, content fitting, feeding,
// the texture-count warning and the composite's splitting of a frame group.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "RenderModel/CompositeRenderModel.h"
#include "RenderModel/ModelLayout.h"
#include "RenderModel/QuaternionUtil.h"
#include "RenderModel/RenderModel.h"
#include "RenderModel/RenderModelType.h"
#include "RenderModel/StabilizerFeature.h"
#include "Stabilization/Stabilizer/Stabilizer.h"
#include "Util/OffsetUtil.h"
#include "av_toolbox/MediaSample.h"
#include "av_toolbox/iosource/media_build.h"
#include "vlm_test/log_capture.h"

namespace zelrender {
namespace {

using T = RenderModelType;

// The media build is process-wide state that changes what InfoText prints. Switching it through a
// scoped object puts the old value back even when a failed ASSERT leaves the test early, so later
// tests see the build they expect.
class PlayerBuild {
 public:
  // The initialiser list runs before the body, so the old build is read before it is overwritten.
  PlayerBuild() : previous_(vlm::GetMediaBuild()) { vlm::SetMediaBuild(vlm::MediaBuild::kPlayer); }
  ~PlayerBuild() { vlm::SetMediaBuild(previous_); }

 private:
  vlm::MediaBuild previous_;
};

// Returns a new model with equal values on each call, so tests can compare two models by content
// and change one without touching the other. It also serves as the source of the expected offset
// text.
std::shared_ptr<FisheyeModel> TwoLensModel() {
  auto model = std::make_shared<FisheyeModel>();
  for (int i = 0; i < 2; i++) {
    FisheyeImageModel lens;
    // The \"lens type\" case of the same-model test sets this to 1 and expects a difference, so
    // the value here has to be something other than 1.
    lens.reserved = 7;
    // The centres come out as 0.5 and 1.5 for the two lenses.
    lens.centerX = 0.5f + float(i);
    lens.centerY = 0.5f;
    lens.radius = 0.5f;
    lens.yaw = 0.5f;
    lens.pitch = 0.5f;
    lens.roll = 0.5f;
    lens.width = 3040;
    lens.height = 3040;
    model->lenses.push_back(lens);
  }
  model->lensType = 3;
  model->lensVersion = 1;
  return model;
}

// Fills in the model, the name and the indices and leaves the other fields at their defaults. An
// empty index list means that the sub-model takes the whole frame group.
SubModelSetup SubModel(std::shared_ptr<RenderModel> model, const std::string& name,
                    std::vector<uint32_t> indices) {
  SubModelSetup setup;
  setup.renderModel = std::move(model);
  setup.name = name;
  setup.textureIndices = std::move(indices);
  return setup;
}

TEST(RenderModelType, NamesAndCategories) {
  const struct {
    int code;
    const char* name;
    int category;  // 0: a fatal check
  } cases[] = {
      {0, "AUTO", 0},
      {1, "SPHERE_AUTO", 0},
      {2, "SPHERE_STITCHING", 1},
      {3, "SPHERE_EQUIRECTANGULAR", 1},
      {4, "SPHERE_FISHEYE_DEWARP", 1},
      {10, "PLANE_AUTO", 0},
      {11, "PLANE_STITCHING", 2},
      {12, "PLANE_EQUIRECTANGULAR", 2},
      {13, "PLANE_FISHEYE_DEWARP", 2},
      {14, "Unknown: 14", 0},
      {15, "Unknown: 15", 0},
      {20, "PLANE", 3},
      {21, "Unknown: 21", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RenderModelTypeName(c.code), c.name);
    // The rows skipped are 0, 1, 10, 14 and 15, the codes the death test below goes through. Code
    // 21 shows that a category doesn't depend on a known name: it prints as unknown and still
    // answers 3.
    if (c.category != 0) {
      EXPECT_EQ(RenderModelType(c.code).GetCategory(), c.category) << c.code;
    }
  }
}

TEST(RenderModelTypeDeathTest, CategoryOfAnAutoOrUnsupportedCodeStops) {
  // In this style the child process runs the test binary afresh up to the tested statement instead
  // of going on from a bare fork, which matters once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int code : {0, 1, 10, 14, 15}) {
    // EXPECT_DEATH reads this as a regular expression. It holds no special characters, so it
    // matches literally, and its odd spelling and the missing space have to agree with the fatal
    // message.
    const std::string message = "RenderModelType::GetCategory with an unsupport type orwith an "
                                "auto type: " + RenderModelTypeName(code);
    EXPECT_DEATH(RenderModelType(code).GetCategory(), message) << code;
  }
}

// The stitching and dewarp codes print an offset part even when there is no offset, as \"empty\";
// the equirectangular code prints the bare name.
TEST(RenderModelType, ToStringNamesTheOffsetOfFisheyeCodes) {
  EXPECT_EQ(RenderModelType(T::PLANE_FISHEYE_DEWARP).ToString(),
            "PLANE_FISHEYE_DEWARP(offset: empty )");
  EXPECT_EQ(RenderModelType(T::SPHERE_STITCHING).ToString(), "SPHERE_STITCHING(offset: empty )");
  EXPECT_EQ(RenderModelType(T::SPHERE_EQUIRECTANGULAR).ToString(), "SPHERE_EQUIRECTANGULAR");
  RenderModelType fisheye(T::PLANE_STITCHING);
  fisheye.fisheyeModel = TwoLensModel();
  EXPECT_EQ(fisheye.ToString(), "PLANE_STITCHING(offset: " + TwoLensModel()->GetOffset() + " )");
}

// With the preference set, the order is override string, offset string, lens model. Without it the
// lens model comes first and the strings are fallbacks: override \"O\", offset \"S\" and a model
// give \"O\" in the first case and the model's own text in the second. With no source at all the
// answer is an empty string.
TEST(RenderModelType, OffsetInUseByPreference) {
  const std::string model = TwoLensModel()->GetOffset();
  const struct {
    bool prefer;
    bool hasModel;
    const char* override_;
    const char* offset;
    std::string expected;
  } cases[] = {
      {true, true, "O", "S", "O"},   {true, true, "", "S", "S"},
      {true, true, "", "", model},   {false, true, "O", "S", model},
      {false, false, "O", "S", "O"}, {false, false, "", "S", "S"},
      {true, false, "", "", ""},
  };
  for (const auto& c : cases) {
    RenderModelType t(T::SPHERE_STITCHING);
    t.preferOffsetStrings = c.prefer;
    // The model goes in first so that the row's two strings are the last values written before the
    // offset is read.
    if (c.hasModel) t.SetFisheyeModel(TwoLensModel());
    t.overrideOffsetString = c.override_;
    t.offsetString = c.offset;
    EXPECT_EQ(t.GetOffsetInUsed(), c.expected) << c.prefer << c.hasModel << c.override_;
    EXPECT_EQ(t.GetOffset(), c.expected);
  }
}

TEST(RenderModelType, DefaultsAndAccessors) {
  RenderModelType t(T::SPHERE_EQUIRECTANGULAR);
  EXPECT_EQ(t.GetSphereSlices(), 100);
  EXPECT_EQ(t.GetSphereStacks(), 50);
  EXPECT_FLOAT_EQ(t.GetMaxVerticalAngle(), float(M_PI / 3));
  // 0.10472 rad times 180 / pi is about 6.00001, the figure the info text prints in degrees.
  EXPECT_FLOAT_EQ(t.GetBlendAngleRad(), 0.10472f);
  EXPECT_EQ(t.GetHWAccelFlags(), 15);
  EXPECT_EQ(t.GetStitchModeOfDIS(), 1);
  EXPECT_TRUE(t.frustomCullingEnable_);
  EXPECT_EQ(t.mapWidth, 200u);
  EXPECT_EQ(t.alphaMapHeight, 800);
  t.debug = 5;
  t.debugText = "trace";
  std::string text;
  EXPECT_EQ(t.GetDebug(&text), 5);
  EXPECT_EQ(text, "trace");
  // The text pointer is optional: null skips the text and still returns the number.
  EXPECT_EQ(t.GetDebug(nullptr), 5);
}

// A layout set for the secondary stream wins. Without one the main layout is reused, except that
// side-by-side fisheye turns into a single image.
TEST(RenderModelType, SecondaryStreamLayout) {
  const struct {
    ImageLayout::Value main;
    std::optional<ImageLayout::Value> secondary;
    ImageLayout::Value expected;
  } cases[] = {
      {ImageLayout::SideBySideFisheye, std::nullopt, ImageLayout::Single},
      {ImageLayout::LeftHalf, std::nullopt, ImageLayout::LeftHalf},
      {ImageLayout::SideBySideFisheye, ImageLayout::TopHalf, ImageLayout::TopHalf},
  };
  for (const auto& c : cases) {
    RenderModelType t(T::SPHERE_STITCHING);
    t.imageLayout = c.main;
    if (c.secondary) t.secondaryStreamImageLayout = ImageLayout(*c.secondary);
    EXPECT_EQ(t.GetSecondaryStreamImageLayout(), c.expected) << int(c.main);
  }
}

// Each row changes one field of an otherwise equal record, so a failure points at that field. A
// new field in the record needs a row here that says whether it forces a different model.
TEST(RenderModelType, IsSameModelFieldByField) {
  // One float step above the default angle of pi / 3, to show that this field is compared exactly
  // and without a tolerance.
  const float next = std::nextafter(float(M_PI / 3), 1.0f);
  // Lens centres do have a tolerance. Near 1.5 a float step is about 1.2e-7, so adding 5e-7 moves
  // the centre by some 4.8e-7, within 1e-6, and adding 4e-6 moves it well beyond. The NaN row
  // differs because NaN equals no value.
  const struct {
    const char* what;
    std::function<void(RenderModelType&)> change;
    bool same;
  } cases[] = {
      {"nothing", [](T&) {}, true},
      {"stitchInterval", [](T& t) { t.stitchInterval = 3; }, true},
      {"asyncStitch", [](T& t) { t.asyncStitch = true; }, true},
      {"offsetString", [](T& t) { t.offsetString = "x"; }, true},
      {"occlusionRate", [](T& t) { t.occlusionRate = 0.5f; }, true},
      {"lens centre within 1e-6", [](T& t) { t.fisheyeModel->lenses[1].centerX += 5e-7f; }, true},
      {"lens polynomial", [](T& t) { t.fisheyeModel->lenses[0].a1 = 2; }, true},
      {"type", [](T& t) { t.type = T::SPHERE_FISHEYE_DEWARP; }, false},
      {"imageLayout", [](T& t) { t.imageLayout = ImageLayout::LeftHalf; }, false},
      {"contentMode", [](T& t) { t.contentMode = T::STRETCH; }, false},
      {"lens centre beyond 1e-6", [](T& t) { t.fisheyeModel->lenses[1].centerX += 4e-6f; }, false},
      {"lens width", [](T& t) { t.fisheyeModel->lenses[0].width = 1; }, false},
      {"lens type", [](T& t) { t.fisheyeModel->lenses[0].reserved = 1; }, false},
      {"lens count", [](T& t) { t.fisheyeModel->lenses.pop_back(); }, false},
      {"lens version", [](T& t) { t.fisheyeModel->lensVersion = 2; }, false},
      {"preferDynamicVertex", [](T& t) { t.preferDynamicVertex = true; }, false},
      {"fisheyeIndex", [](T& t) { t.fisheyeIndex = 1; }, false},
      {"dynamicStitchType", [](T& t) { t.dynamicStitchType = 1; }, false},
      {"blendAngleRad one ulp",
       [](T& t) { t.blendAngleRad = std::nextafter(t.blendAngleRad, 1.0f); }, false},
      {"blendAngleRad NaN",
       [](T& t) { t.blendAngleRad = std::numeric_limits<float>::quiet_NaN(); }, false},
      {"mapHeight", [](T& t) { t.mapHeight = 1; }, false},
      {"sphereStacks", [](T& t) { t.sphereStacks = 51; }, false},
      {"icoSphereDivideLevel", [](T& t) { t.icoSphereDivideLevel = 2; }, false},
      {"maxVerticalAngle one ulp", [next](T& t) { t.maxVerticalAngle = next; }, false},
      {"fixedBoxFilteringSize", [](T& t) { t.fixedBoxFilteringSize = 1; }, false},
      {"povMode", [](T& t) { t.povMode = T::ASPECT_4x3_TO_16x9; }, false},
  };
  for (const auto& c : cases) {
    RenderModelType a(T::SPHERE_STITCHING);
    a.fisheyeModel = TwoLensModel();
    RenderModelType b = a;
    // b gets a lens model of its own. Sharing the pointer copied from a, the lens rows would
    // change both records at once and the two would still compare equal.
    b.fisheyeModel = TwoLensModel();
    c.change(b);
    EXPECT_EQ(a.IsSameModel(b), c.same) << c.what;
  }
}

// For a code that needs an offset, a missing lens model on one side makes the records different
// and is logged, even though the types and the other fields agree.
TEST(RenderModelType, IsSameModelOfFisheyeCodesNeedsBothModels) {
  RenderModelType a(T::PLANE_STITCHING), b(T::PLANE_STITCHING);
  a.fisheyeModel = TwoLensModel();
  bool same = true;
  // CapturedLog returns the log text, so the answer of the call has to leave the lambda through a
  // captured variable.
  const std::string log = vlm_test::CapturedLog([&] { same = a.IsSameModel(b); });
  EXPECT_FALSE(same);
  EXPECT_TRUE(vlm_test::Contains(log, "RenderModelType need offset, but some fisheyeModel is "
                                      "empty."));
  // Other codes do not look at the lens model.
  EXPECT_TRUE(RenderModelType(T::PLANE_EQUIRECTANGULAR)
                  .IsSameModel(RenderModelType(T::PLANE_EQUIRECTANGULAR)));
}

// Shared by the info texts of records that keep their stitch defaults. The comparison is for the
// exact string, so the spelling, the commas and the line breaks here have to follow the printed
// text.
const char kStitchBlockOfDefaults[] =
    "\n dynamic stitch blend angle: 6.00001 degree\n image fusion: OFF,\n color adjust: OFF,"
    "\n sititch optimize:false,\n accuracyLevel: 0,\n map size: 200x100,\n Drone flag:false, "
    "hwaccel flags: 15,\n async: NO, interval: 0,\n coldshoe mode: 0,\n optical flow type: "
    "DYNAMICSTITCH\n";

TEST(RenderModelType, PrintInfoOfANewEquirectangularRecord) {
  // The text is cut where the two builds differ: the player build puts one extra line before the
  // box filtering size and another after it, between head and tail.
  const std::string head =
      "\n type:3,\n imageLayout:0,\n fisheye index:0,\n dynamicVertex:0,\n outputEquiType:0,"
      "\n inputEquiType:0,\n content model: 0,\n planeRotationDegree:0,\n slice:100,\n stack:50";
  // The angle is pi / 3 = 1.0471976, printed with six significant digits as 1.0472. With no offset
  // in use the offset part stays blank and the version reads -1.
  const std::string tail =
      ",\n maxVerticalAngle:1.0472,\n dynamicStitch Type:0,\n frustomCullingEnable_:1,"
      "\n useRotationMetaForFisheyeObjects:0,\n useExternalMap_:NO\n Offse using: , version: -1";
  RenderModelType t(T::SPHERE_EQUIRECTANGULAR);
  EXPECT_EQ(t.InfoText(),
            head + ",\n fixed box filtering size: 0" + tail + kStitchBlockOfDefaults);
  const std::string log = vlm_test::CapturedLog([&] { t.PrintInfo(); });
  EXPECT_TRUE(vlm_test::Contains(log, t.InfoText())) << log;
  {
    // The inner scope ends the player build again as soon as this one text has been checked.
    PlayerBuild player;
    EXPECT_EQ(t.InfoText(), head + ",\n icoSphereDivideLevel:1,\n fixed box filtering size: 0"
                                   ",\n use Ico Sphere:0" + tail + kStitchBlockOfDefaults);
  }
}

// Sets the fields that add optional lines: the secondary stream, the template angle and the
// occlusion rate, which the text of a default record leaves out. Both builds are then checked
// against the same shared pieces.
TEST(RenderModelType, PrintInfoOfAFisheyeRecordWithSecondaryStreamAndTemplateAngle) {
  RenderModelType t(T::SPHERE_STITCHING);
  t.fisheyeModel = TwoLensModel();
  t.imageLayout = ImageLayout::SideBySideFisheye;
  t.builtinSecondaryStreamSupportEnabled = true;
  t.secondaryStreamImageLayout = ImageLayout(ImageLayout::LeftHalf);
  t.customTemplateBlendAngle = 5.5f;
  t.dynamicStitchType = 1;
  t.stitchOptimize = true;
  t.occlusionRate = 0.25f;
  t.opticalFlowType = OpticalFlowType::DISFLOW;
  t.sphereStacks = 65;  // would print as 'A' as a character
  // Together with dynamicStitchType 1 this is the combination PrintInfo warns about, so the log
  // check below depends on both settings.
  t.povMode = T::ASPECT_4x3_TO_16x9;
  const std::string offset = TwoLensModel()->GetOffset();
  const std::string common =
      "\n type:2,\n imageLayout:2,\n fisheye index:0,\n dynamicVertex:0,\n outputEquiType:0,"
      "\n inputEquiType:0,\n content model: 0,\n planeRotationDegree:0,\n slice:100,\n stack:65";
  const std::string middle =
      ",\n maxVerticalAngle:1.0472,\n dynamicStitch Type:1,\n frustomCullingEnable_:1,"
      "\n useRotationMetaForFisheyeObjects:0,\n useExternalMap_:NO";
  // The offset and its version are computed by the same helpers and not spelled out, so a change
  // of the lens values in TwoLensModel carries through to the expected text.
  const std::string end =
      ",\n custom template stitch blend angle: 5.5 degrees\n Offse using: " + offset +
      ", version: " + std::to_string(OffsetUtil::GetOffsetVersion(offset)) +
      "\n dynamic stitch blend angle: 6.00001 degree\n image fusion: OFF,\n color adjust: OFF,"
      "\n sititch optimize:true,\n occlustion rate:0.25,\n accuracyLevel: 0,\n map size: "
      "200x100,\n Drone flag:false, hwaccel flags: 15,\n async: NO, interval: 0,\n coldshoe "
      "mode: 0,\n optical flow type: DISFLOW\n";
  EXPECT_EQ(t.InfoText(), common + ",\n fixed box filtering size: 0" + middle +
                              ",\n secStream Enabled: 3" + end);
  const std::string log = vlm_test::CapturedLog([&] { t.PrintInfo(); });
  EXPECT_TRUE(vlm_test::Contains(log, "DynamicStitch is enable, But POV mode is enable too. "
                                      "DynamicStitch will be ignored."));
  // Left without a scope of its own on purpose of order: the object lives to the end of the test,
  // so the last expectation is still evaluated in the player build.
  PlayerBuild player;
  EXPECT_EQ(t.InfoText(), common + ",\n icoSphereDivideLevel:1,\n fixed box filtering size: 0"
                                   ",\n use Ico Sphere:0" + middle + end);
  // The field was set to true above, but in the player build the accessor answers false. That
  // agrees with the text just checked, which has no secondary stream line.
  EXPECT_FALSE(t.IsBuiltinSecondaryStreamSupportEnabled());
}

TEST(RenderModelType, DefaultFacingAndItsRotation) {
  RenderModelType t(T::SPHERE_STITCHING);
  EXPECT_EQ(int(t.GetDefaultFacing()), 0);
  t.fisheyeModel = TwoLensModel();
  EXPECT_EQ(int(t.GetDefaultFacing()), 1);  // the camera table answers 1
  // A bad offset leaves a model without lenses: facing 0 with a warning, not an exception.
  t.fisheyeModel->lenses.clear();
  int facing = -1;
  const std::string log = vlm_test::CapturedLog([&] { facing = int(t.GetDefaultFacing()); });
  EXPECT_EQ(facing, 0);
  EXPECT_TRUE(vlm_test::Contains(log, "fisheye model has no lens")) << log;

  // Half a turn about y is (0, sin(pi/2), 0, cos(pi/2)). The float nearest pi/2 lies slightly
  // above the true value, so the cosine comes out as -4.371139e-8 and not 0, and the exact
  // comparison expects just that.
  const glm::quat half = t.GetFacingRoationQuatOf(VelmoraCamera::Facing(1));
  EXPECT_EQ(half.x, 0.0f);
  EXPECT_EQ(half.y, 1.0f);
  EXPECT_EQ(half.z, 0.0f);
  EXPECT_EQ(half.w, -4.371139e-8f);
  const glm::quat none = t.GetFacingRoationQuatOf(VelmoraCamera::Facing(0));
  EXPECT_EQ(none, glm::quat(1, 0, 0, 0));
  const glm::mat4 m = t.GetFacingRoationOf(VelmoraCamera::Facing(1));
  // Half a turn about y negates x and z and leaves y and the homogeneous entry alone.
  const float diagonal[] = {-1, 1, -1, 1};
  for (int i = 0; i < 4; i++) EXPECT_NEAR(m[i][i], diagonal[i], 1e-6) << i;
  EXPECT_EQ(t.GetFacingRoationOf(VelmoraCamera::Facing(0)), glm::mat4(1.0f));
}

// The trace of a rotation is 1 + 2 cos(angle): about 2.91 for the turn of 0.3, but about -0.98 for
// those of 3.0. In the near half turns the largest diagonal entry belongs to the dominant axis, so
// each input leads to a different component.
TEST(QuaternionUtil, MatrixRoundTripsThroughEveryBranch) {
  // One rotation per branch: small angle (w), and half turns about x, y and z.
  const glm::quat cases[] = {
      glm::angleAxis(0.3f, glm::normalize(glm::vec3(1, 2, 3))),
      glm::angleAxis(3.0f, glm::vec3(1, 0, 0)),
      glm::angleAxis(3.0f, glm::normalize(glm::vec3(0.1f, 1, 0.2f))),
      glm::angleAxis(3.1f, glm::normalize(glm::vec3(0.2f, 0.1f, 1))),
  };
  for (const glm::quat& q : cases) {
    const glm::mat4 m = RotationMatrixOf(q);
    const glm::mat4 reference = glm::mat4_cast(q);
    // glm indexes by column first, so c is the column and r the row. Comparing with glm's own cast
    // would expose a transposed result, which the round trip alone could miss if both directions
    // were transposed.
    for (int c = 0; c < 3; c++) {
      for (int r = 0; r < 3; r++) EXPECT_NEAR(m[c][r], reference[c][r], 1e-6);
    }
    glm::quat back = QuatFromRotationMatrix(m);
    // q and -q stand for the same rotation. A negative dot product means that the conversion
    // returned the opposite sign, so it is flipped before the components are compared.
    if (back.w * q.w + back.x * q.x + back.y * q.y + back.z * q.z < 0) back = -back;
    EXPECT_NEAR(back.x, q.x, 1e-5);
    EXPECT_NEAR(back.y, q.y, 1e-5);
    EXPECT_NEAR(back.z, q.z, 1e-5);
    EXPECT_NEAR(back.w, q.w, 1e-5);
    // The doubled quaternion has a squared length of 4. A bare conjugate would give w = 4 here, so
    // a result of 1 shows that the inverse divides by the squared length.
    const glm::quat one = InverseOf(q * 2.0f) * (q * 2.0f);
    EXPECT_NEAR(one.w, 1.0f, 1e-6);
  }
}

// The rectangles are given from the top down, so y becomes viewport height - y - height. In the
// second row a quarter of 400 is 100, giving 400 - 0 - 100 = 300. In the third, scale 2 first
// turns 20 and 50 into 40 and 100, giving 400 - 40 - 100 = 260.
TEST(ModelLayout, ResolveRenderFrameFlipsYToBottomUp) {
  const struct {
    glm::vec4 rect;
    bool normalized;
    glm::vec4 viewport;
    float scale;
    glm::vec4 expected;
  } cases[] = {
      {{0, 0, 0.5f, 1}, true, {0, 0, 800, 400}, 1, {0, 0, 400, 400}},
      {{0.5f, 0, 0.5f, 0.25f}, true, {0, 0, 800, 400}, 1, {400, 300, 400, 100}},
      {{10, 20, 100, 50}, false, {0, 0, 800, 400}, 2, {20, 260, 200, 100}},
  };
  for (const auto& c : cases) {
    const glm::vec4 got = ModelLayout(c.rect, c.normalized).ResolveRenderFrame(c.viewport, c.scale);
    EXPECT_EQ(got, c.expected) << c.rect.x << "," << c.rect.y;
  }
}

// Anchor 0 puts the box's top left corner at the point, 1 its centre and 7 its bottom right
// corner. For anchor 1 that is 500 - 500 / 2 = 250 and 400 - 200 / 2 = 300; for anchor 7 it is 500
// - 500 = 0 and 400 - 400 = 0.
TEST(ModelLayout, AnchorsAndSizes) {
  using D = ModelLayout::Dimension;
  // The scale applies to absolute values and not to relative ones: Absolute(10) becomes 20, while
  // Relative(-0.5) of 800 stays -400. The first row pins an edge case: a relative width of 0
  // resolves to 1, an absolute height of 0 stays 0.
  const struct {
    int anchor;
    D x, y, w, h;
    glm::vec4 input;  // ResolveInputFrame in a 1000 x 800 frame, scale 2
  } cases[] = {
      {0, D::Relative(0), D::Relative(0), D::Relative(0), D::Absolute(0), {0, 0, 1, 0}},
      {1, D::Relative(0.5f), D::Relative(0.5f), D::Relative(0.5f), D::Relative(0.25f),
       {250, 300, 500, 200}},
      {0, D::Absolute(10), D::Relative(-0.5f), D::Absolute(30), D::Relative(2), {20, -400, 60, 1600}},
      {7, D::Relative(0.5f), D::Relative(0.5f), D::Relative(0.5f), D::Relative(0.5f),
       {0, 0, 500, 400}},
  };
  for (const auto& c : cases) {
    ModelLayout layout;
    layout.anchor = c.anchor;
    layout.x = c.x, layout.y = c.y, layout.width = c.w, layout.height = c.h;
    // The origin (5, 5) doesn't show up in any expected value, so the results are relative to the
    // frame and depend on its size alone.
    const glm::vec4 frame(5, 5, 1000, 800);
    EXPECT_EQ(layout.ResolveInputFrame(frame, 2), c.input) << c.anchor;
    glm::vec4 render = c.input;
    // The same flip as in the test above. The box at y = -400 with height 1600 gives 800 + 400 -
    // 1600 = -400, so a box larger than the frame isn't clamped.
    render.y = 800 - c.input.y - c.input.w;
    EXPECT_EQ(layout.ResolveRenderFrame(frame, 2), render) << c.anchor;
  }
  // A default layout with a quarter of the height sits at the top, which counted from the bottom
  // is 800 - 200 = 600.
  ModelLayout top;
  top.height = D::Relative(0.25f);
  EXPECT_EQ(top.ResolveRenderFrame({0, 0, 1000, 800}, 1).y, 600);
}

// A model with a chosen texture need, aspect ratio and default mode that records its feeds.
class FedModel : public RenderModel {
 public:
  explicit FedModel(const RenderModelType& type = RenderModelType(T::PLANE), int required = 1,
                    float aspect = 0.0f)
      : RenderModel(type), required_(required), aspect_(aspect) {}
  int RequiredTextureCount(VideoStream) const override { return required_; }
  float PreferredContentAspectRatio() const override { return aspect_; }
  bool OnUpdateMediaTexture(const std::vector<std::shared_ptr<FrameTextureData>>& records,
                            const vlm::IdxTimed& position) override {
    // Keeps what the hook was handed, apart from what the base class stores, so that a test can
    // compare the two.
    calls++;
    fedRecords = records;
    fedPosition = position.time_ms;
    return answer;
  }
  int calls = 0;
  std::vector<std::shared_ptr<FrameTextureData>> fedRecords;
  double fedPosition = -1;
  // What the hook returns. Tests set it to false to see that the answer reaches the caller of the
  // update.
  bool answer = true;

 private:
  int required_;
  float aspect_;
};

// Fit keeps the content inside the viewport and fill covers it, both centred. Aspect 1 in 1000 x
// 500 gives 500 x 500 at x = 250 for fit, and 1000 x 1000 at y = (500 - 1000) / 2 = -250 for fill.
// An aspect of 0 leaves the viewport as it is.
TEST(RenderModel, ContentViewportByModeAndAspect) {
  // The row with width 1001 fixes the rounding: (1001 - 500) / 2 = 250.5 goes up to 251, and the
  // viewport's x of 10 makes it 261. The rows of type 3 show a sphere turning the plain modes into
  // its own, while type 12 keeps STRETCH.
  const struct {
    int type;
    T::ContentMode mode;
    float aspect;
    glm::vec4 viewport;
    T::ContentMode resolved;
    glm::vec4 expected;
  } cases[] = {
      {20, T::ASPECT_FIT, 1, {0, 0, 1000, 500}, T::ASPECT_FIT, {250, 0, 500, 500}},
      {20, T::ASPECT_FILL, 1, {0, 0, 1000, 500}, T::ASPECT_FILL, {0, -250, 1000, 1000}},
      {20, T::ASPECT_FIT, 2, {0, 0, 500, 1000}, T::ASPECT_FIT, {0, 375, 500, 250}},
      {20, T::ASPECT_FILL, 2, {0, 0, 500, 1000}, T::ASPECT_FILL, {-750, 0, 2000, 1000}},
      {20, T::ASPECT_FIT, 1, {10, 0, 1001, 500}, T::ASPECT_FIT, {261, 0, 500, 500}},
      {20, T::DEFAULT, 1, {0, 0, 1000, 500}, T::ASPECT_FIT, {250, 0, 500, 500}},
      {20, T::STRETCH, 1, {0, 0, 1000, 500}, T::STRETCH, {0, 0, 1000, 500}},
      {20, T::ASPECT_FIT, 0, {0, 0, 1000, 500}, T::ASPECT_FIT, {0, 0, 1000, 500}},
      {3, T::STRETCH, 1, {0, 0, 1000, 500}, T::SPHERE_FULL_VIEW, {0, 0, 1000, 500}},
      {3, T::ASPECT_FIT, 1, {0, 0, 1000, 500}, T::SPHERE_ASPECT_FIT, {250, 0, 500, 500}},
      {12, T::STRETCH, 1, {0, 0, 1000, 500}, T::STRETCH, {0, 0, 1000, 500}},
  };
  for (const auto& c : cases) {
    RenderModelType type(c.type);
    type.SetContentMode(c.mode);
    FedModel model(type, 1, c.aspect);
    EXPECT_EQ(model.GetResolvedContentMode(), c.resolved) << c.type << " " << c.mode;
    EXPECT_EQ(model.ResolveContentViewport(c.viewport), c.expected) << c.type << " " << c.mode;
  }
}

std::shared_ptr<vlm::MediaSample> Sample(int serial, double timeMs) {
  // The samples hold a null frame, since these tests read nothing but the metadata. The explicit
  // pointer type selects the constructor that takes a frame.
  auto sample = std::make_shared<vlm::MediaSample>(std::shared_ptr<AVFrame>());
  sample->meta->serial = serial;
  // The segment index is fixed at 1, unlike the indices the callers pass to the update, so a test
  // can tell the sample's position from the caller's.
  sample->meta->src_position = vlm::IdxTimed(1, timeMs);
  return sample;
}

// A record of `count` entries whose samples carry serials first, first + 1, ...
std::shared_ptr<FrameTextureData> Record(int count, int first = 0, double timeMs = 40.0) {
  // The texture pointers are null, so such records suit feeding and counting but can't be drawn.
  std::vector<TextureData> entries;
  for (int i = 0; i < count; i++) entries.push_back({nullptr, Sample(first + i, timeMs), 0});
  return std::make_shared<FrameTextureData>(entries);
}

// Flattens the serials over the records in order, so the boundaries between records are lost. A
// model without records gives an empty list.
std::vector<int> Serials(const RenderModel& model) {
  std::vector<int> serials;
  for (const auto& record : model.GetCurrentMediaTextures()) {
    for (const TextureData& entry : record->GetTextureDatas()) {
      serials.push_back(entry.mediaSample->meta->serial);
    }
  }
  return serials;
}

TEST(RenderModel, FeedsClonesOrTheCallersRecords) {
  FedModel model;
  EXPECT_FALSE(model.IsInited());
  EXPECT_EQ(model.GetScene()->Name(), "Scene");
  const auto record = Record(2, 7, 40.0);
  // A false answer from the hook is returned to the caller but doesn't undo the update: the
  // records and the position are in place in the checks that follow.
  model.answer = false;
  EXPECT_FALSE(model.UpdateMediaTextures({record}, vlm::IdxTimed(3, 90.0)));
  ASSERT_EQ(model.GetCurrentMediaTextures().size(), 1u);
  // The clone is a new record whose entries still point to the same media samples, so changing a
  // sample's metadata would show through both.
  EXPECT_NE(model.GetCurrentMediaTextures()[0], record);
  EXPECT_EQ(model.GetCurrentMediaTextures()[0]->GetTextureData(1).mediaSample,
            record->GetTextureData(1).mediaSample);
  EXPECT_EQ(model.fedRecords, model.GetCurrentMediaTextures());
  EXPECT_EQ(model.fedPosition, 90.0);  // the caller's position goes to the hook
  EXPECT_EQ(model.GetCurrentMediaTextureTimeMs(), 40.0);  // the record's is kept
  EXPECT_EQ(model.GetCurrentMediaTextureIdxTimed().segment_index, 1);
  EXPECT_EQ(model.GetCurrentMediaTextureSrcSerialId(), 7);

  model.answer = true;
  const auto shared = Record(1, 9, 80.0);
  EXPECT_TRUE(model.UpdateMediaTexturesWithoutClone({shared}, vlm::IdxTimed(0.0)));
  ASSERT_EQ(model.GetCurrentMediaTextures().size(), 1u);
  // Without cloning the model holds the caller's record itself, so later changes to that record
  // are seen by the model.
  EXPECT_EQ(model.GetCurrentMediaTextures()[0], shared);
  EXPECT_EQ(model.GetCurrentMediaTextureTimeMs(), 80.0);
  EXPECT_EQ(model.calls, 2);

  // An empty list clears the records, keeps the position and skips the hook.
  EXPECT_TRUE(model.UpdateMediaTextures({}, vlm::IdxTimed(5.0)));
  EXPECT_TRUE(model.GetCurrentMediaTextures().empty());
  EXPECT_EQ(model.GetCurrentMediaTextureTimeMs(), 80.0);
  EXPECT_EQ(model.calls, 2);
}

// A record without entries counts as a record but has no first sample to read. The position of 25
// ms from the earlier feed therefore stays, and the serial falls back to -1 with a log line.
TEST(RenderModel, RecordWithoutEntriesKeepsThePositionAndHasNoSerial) {
  FedModel model;
  model.UpdateMediaTextures({Record(1, 3, 25.0)}, vlm::IdxTimed(0.0));
  EXPECT_TRUE(model.UpdateMediaTextures({Record(0)}, vlm::IdxTimed(0.0)));
  EXPECT_EQ(model.GetCurrentMediaTextureTimeMs(), 25.0);
  int serial = 0;
  const std::string log =
      vlm_test::CapturedLog([&] { serial = model.GetCurrentMediaTextureSrcSerialId(); });
  EXPECT_EQ(serial, -1);
  EXPECT_TRUE(vlm_test::Contains(log, "current texture is empty"));
  CompositeRenderModel composite{RenderModelType(T::PLANE)};
  auto sub = std::make_shared<FedModel>();
  // With no indices the sub-model takes the whole group, so the record reaches it even though
  // there is nothing in it to pick from.
  composite.AddSubModel(SubModel(sub, "whole", {}));
  EXPECT_TRUE(composite.UpdateSubModelsInputFrames({Record(0)}, nullptr));
  EXPECT_EQ(sub->GetCurrentMediaTextures().size(), 1u);
}

TEST(RenderModel, EmptyModelAnswersNoSerialId) {
  FedModel model;
  EXPECT_EQ(model.GetCurrentMediaTextureTimeMs(), 0.0);
  int serial = 0;
  const std::string log =
      vlm_test::CapturedLog([&] { serial = model.GetCurrentMediaTextureSrcSerialId(); });
  EXPECT_EQ(serial, -1);
  EXPECT_TRUE(vlm_test::Contains(log, "current texture is empty, please check you have set it"));
  EXPECT_EQ(model.ToCompositeRenderModel(), nullptr);
  EXPECT_EQ(model.GetCamera(), nullptr);
  EXPECT_EQ(model.GetRotationStateOfMainObject(), glm::quat(1, 0, 0, 0));
  EXPECT_EQ(model.mediaTimeMs_, 0.0);
  EXPECT_EQ(model.fixedContentSize_, glm::vec2(0.0f));
}

// The model is fed once and then drawn 201 times, so the warning is counted by draw calls and not
// by new frames. Every draw still returns -1; the limit applies to the log alone.
TEST(RenderModel, TextureShortfallWarnsOnceThenEveryHundredthFrame) {
  FedModel model(RenderModelType(T::PLANE), 2);
  model.UpdateMediaTextures({Record(1)}, vlm::IdxTimed(0.0));
  const std::string text = "require texture count: 2, now have: 1";
  for (int call = 1; call <= 201; call++) {
    int result = 0;
    const std::string log = vlm_test::CapturedLog([&] { result = model.RenderScene({0, 0, 8, 8}); });
    ASSERT_EQ(result, -1) << call;
    const bool logged = vlm_test::Contains(log, text);
    const bool expected = call == 1 || call == 101 || call == 201;
    ASSERT_EQ(logged, expected) << "call " << call << ": " << log;
    if (logged) {
      // From the second logged warning on, the text carries the repeat prefix. The first has
      // nothing before it to count, so call 1 must come without it.
      EXPECT_EQ(vlm_test::Contains(log, "[repeat 100 times] " + text), call != 1);
    }
  }
}

// A model that needs two textures for the built-in secondary stream and three for the main
// one; fed one, it names the count of the stream it took the frame for (and draws nothing).
class TwoStreamModel : public FedModel {
 public:
  using FedModel::FedModel;
  int RequiredTextureCount(VideoStream stream) const override {
    return stream == VideoStream::BuiltinSecondary ? 2 : 3;
  }
};

// Stream 1 counts as the built-in secondary stream when the support is enabled; with it disabled
// the same sample is taken for the main one. The required count named in the warning, 2 or 3,
// tells which way the model decided.
TEST(RenderModel, TheFirstSampleOfAFrameTellsItsStream) {
  const struct {
    int stream;
    bool enabled;
    const char* text;
  } cases[] = {{0, true, "require texture count: 3, now have: 1"},
               {1, true, "require texture count: 2, now have: 1"},
               {1, false, "require texture count: 3, now have: 1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "stream " << c.stream << " enabled " << c.enabled);
    RenderModelType type(T::PLANE);
    type.builtinSecondaryStreamSupportEnabled = c.enabled;
    TwoStreamModel model(type);
    auto record = Record(1);
    // Has to be set on the sample the record holds before the update; the model's clone refers to
    // the same sample and so sees the value.
    record->GetTextureData(0).mediaSample->meta->stream = c.stream;
    model.UpdateMediaTextures({record}, vlm::IdxTimed(0.0));
    int result = 0;
    const std::string log = vlm_test::CapturedLog([&] { result = model.RenderScene({0, 0, 8, 8}); });
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(vlm_test::Contains(log, c.text)) << log;
  }
}

TEST(CompositeRenderModel, AnswersItselfAndNeedsOneTexturePerSubModel) {
  CompositeRenderModel composite{RenderModelType(T::PLANE)};
  EXPECT_EQ(composite.ToCompositeRenderModel(), &composite);
  // This overload hands out indices in running order from the texture counts: 2 gives {0, 1}, and
  // the next sub-model with 1 goes on at {2}. Changing the order of the calls would change which
  // textures a sub-model gets.
  for (int count : {2, 1}) {
    composite.AddSubModel(std::make_shared<FedModel>(), ModelLayout(),
                          Oryol::TextureWrapMode::Repeat, count);
  }
  // Two sub-models, though their indices cover three textures: the count is per sub-model.
  EXPECT_EQ(composite.RequiredTextureCount(VideoStream::Main), 2);
  const auto& setup = composite.GetSetup();
  EXPECT_EQ(setup[0].textureIndices, (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(setup[1].textureIndices, (std::vector<uint32_t>{2}));
  EXPECT_EQ(setup[1].model, setup[1].renderModel);
  EXPECT_EQ(setup[1].wrap, Oryol::TextureWrapMode::Repeat);
}

struct Split {
  const char* what;
  std::vector<int> streams;  // texture counts per stream
  // One list per sub-model, so its length also sets how many sub-models the case creates.
  std::vector<std::vector<uint32_t>> indices;
  bool ok;
  std::vector<std::vector<int>> serials;  // per sub-model: stream s entry i has serial 10 s + i
};

// Indices run on across the streams. With two textures in each, 0 and 1 lie in the first and 2 and
// 3 in the second, so {2, 3} yields the serials 10 and 11. A list may reorder textures but has to
// stay within one stream: {1, 2} crosses the boundary and fails.
TEST(CompositeRenderModel, SplitsTheGroupByTextureIndices) {
  const Split cases[] = {
      {"second stream", {2, 2}, {{2, 3}}, true, {{10, 11}}},
      {"one of the first", {2, 2}, {{1}}, true, {{1}}},
      {"reordered", {3}, {{2, 0}}, true, {{2, 0}}},
      {"all indices are the whole group", {2}, {{0, 1}}, true, {{0, 1}}},
      {"empty is the whole group", {2, 1}, {{}}, true, {{0, 1, 10}}},
      {"spanning both streams", {2, 2}, {{0}, {1, 2}}, false, {{}, {}}},
      {"beyond the group", {1}, {{0}, {1}}, false, {{}, {}}},
  };
  for (const auto& c : cases) {
    CompositeRenderModel composite{RenderModelType(T::PLANE)};
    std::vector<std::shared_ptr<FedModel>> subs;
    for (size_t i = 0; i < c.indices.size(); i++) {
      subs.push_back(std::make_shared<FedModel>());
      // A stale record that a failed split must clear.
      subs.back()->UpdateMediaTextures({Record(1, 99)}, vlm::IdxTimed(0.0));
      composite.AddSubModel(SubModel(subs.back(), "s" + std::to_string(i), c.indices[i]));
    }
    std::vector<std::shared_ptr<FrameTextureData>> frames;
    for (size_t s = 0; s < c.streams.size(); s++) frames.push_back(Record(c.streams[s], 10 * s));
    bool ok = true;
    const std::string log =
        vlm_test::CapturedLog([&] { ok = composite.UpdateSubModelsInputFrames(frames, nullptr); });
    EXPECT_EQ(ok, c.ok) << c.what;
    // On a failed split the expected lists are empty for both sub-models, also for the one whose
    // own index {0} was valid. So one bad list leaves no sub-model with new or stale input.
    for (size_t i = 0; i < subs.size(); i++) {
      EXPECT_EQ(Serials(*subs[i]), c.serials[i]) << c.what << " sub-model " << i;
    }
    if (!c.ok) {
      EXPECT_TRUE(vlm_test::Contains(log, "has bad texture indices: ")) << c.what;
    }
  }
}

// The indices 1 and 2 exist, but they belong to different streams of two textures each. The
// message puts a space after each index, which is why one stands before the comma.
TEST(CompositeRenderModel, BadIndicesRecordNamesTheSetupAndTheCounts) {
  CompositeRenderModel composite{RenderModelType(T::PLANE)};
  composite.AddSubModel(SubModel(std::make_shared<FedModel>(), "left", {1, 2}));
  const std::string log = vlm_test::CapturedLog(
      [&] { composite.UpdateSubModelsInputFrames({Record(2), Record(2, 10)}, nullptr); });
  EXPECT_TRUE(vlm_test::Contains(log, "left has bad texture indices: 1 2 , current input frame "
                                      "group has 2 frames. Frame sub_image counts: 2, 2"))
      << log;
}

// Two instances give the same answers in every method, so when the sharing test tells them apart
// it can be by identity alone.
class FixedStabilizer : public Stabilizer {
 public:
  glm::quat GetStabilizationQuatAt(double) override { return glm::quat(1, 0, 0, 0); }
  glm::quat GetDirectionalQuatAt(double) override { return glm::quat(1, 0, 0, 0); }
  glm::mat4 GetStabilizationMatrixAt(double) override { return glm::mat4(1.0f); }
  glm::mat4 GetDirectionalMatrixAt(double) override { return glm::mat4(1.0f); }
  double GetLensTimeMs(int, const vlm::IdxTimed& frame) override { return frame.time_ms; }
  bool CheckVersion(int64_t, int64_t*) override { return false; }
};

// A sub-model with the stabiliser feature.
class StabilizedModel : public FedModel, public StabilizerFeature {
 public:
  StabilizedModel(const RenderModelType& type, std::shared_ptr<Stabilizer> stabilizer)
      : FedModel(type) {
    state_.stabilizer = std::move(stabilizer);
  }
  // Replaces the stabiliser in the same state the constructor fills and the getter returns by
  // reference, so the change shows through a reference taken earlier.
  void SetStablizer(const std::shared_ptr<Stabilizer>& s) override { state_.stabilizer = s; }
  const StabilizerFeatureState& GetStabilizerFeatureState() const override { return state_; }

 private:
  StabilizerFeatureState state_;
};

// Sub-models that share get one common clone of the input. For that, their offsets and stabilisers
// have to agree; a null stabiliser counts the same as a model without the feature, as the last row
// shows.
TEST(CompositeRenderModel, SubModelsShareRecordsOnlyWithTheSameOffsetAndStabilizer) {
  const auto one = std::make_shared<FixedStabilizer>();
  const auto other = std::make_shared<FixedStabilizer>();
  const struct {
    const char* what;
    const char* secondOffset;
    std::shared_ptr<Stabilizer> first, second;
    bool plainSecond;  // the second sub-model has no stabiliser feature
    bool shared;
  } cases[] = {
      {"same offset, no stabilisers", "same", nullptr, nullptr, true, true},
      {"other offset", "other", nullptr, nullptr, true, false},
      {"same stabiliser", "same", one, one, false, true},
      {"different stabilisers", "same", one, other, false, false},
      {"a stabiliser against a model without the feature", "same", one, nullptr, true, false},
      {"no stabiliser against a model without the feature", "same", nullptr, nullptr, true, true},
  };
  for (const auto& c : cases) {
    CompositeRenderModel composite{RenderModelType(T::PLANE)};
    RenderModelType a(T::PLANE), b(T::PLANE);
    a.offsetString = "same";
    b.offsetString = c.secondOffset;
    // The first sub-model has the feature in every row, even with a null stabiliser; what varies
    // on the other side is whether the feature exists at all.
    auto first = std::make_shared<StabilizedModel>(a, c.first);
    std::shared_ptr<FedModel> second =
        c.plainSecond ? std::make_shared<FedModel>(b) : std::make_shared<StabilizedModel>(b, c.second);
    composite.AddSubModel(SubModel(first, "a", {}));
    composite.AddSubModel(SubModel(second, "b", {}));
    EXPECT_EQ(composite.CanShareFrameAlgoData(), c.shared) << c.what;
    const auto frame = Record(1);
    ASSERT_TRUE(composite.UpdateSubModelsInputFrames({frame}, nullptr));
    EXPECT_NE(first->GetCurrentMediaTextures()[0], frame);  // never the caller's record
    // Comparing the record pointers checks that the feeding acts on the answer of
    // CanShareFrameAlgoData: one clone for both when it is true, separate clones when it is false.
    EXPECT_EQ(first->GetCurrentMediaTextures()[0] == second->GetCurrentMediaTextures()[0],
              c.shared)
        << c.what;
  }
  CompositeRenderModel none{RenderModelType(T::PLANE)};
  EXPECT_FALSE(none.CanShareFrameAlgoData());
  // Any sub-model with indices stops the sharing.
  CompositeRenderModel indexed{RenderModelType(T::PLANE)};
  indexed.AddSubModel(SubModel(std::make_shared<FedModel>(), "a", {}));
  indexed.AddSubModel(SubModel(std::make_shared<FedModel>(), "b", {0}));
  EXPECT_FALSE(indexed.CanShareFrameAlgoData());
}

// The outer composite passes the whole group to the inner one, which then applies its own list.
// The leaf's index 1 picks the second entry of Record(2), the one with serial 1.
TEST(CompositeRenderModel, NestedCompositeAndEmptyGroups) {
  CompositeRenderModel outer{RenderModelType(T::PLANE)};
  auto inner = std::make_shared<CompositeRenderModel>(RenderModelType(T::PLANE));
  auto leaf = std::make_shared<FedModel>();
  inner->AddSubModel(SubModel(leaf, "leaf", {1}));
  outer.AddSubModel(SubModel(inner, "inner", {}));
  ASSERT_TRUE(outer.UpdateSubModelsInputFrames({Record(2)}, nullptr));
  EXPECT_EQ(Serials(*leaf), std::vector<int>{1});
  // No group changes nothing; a group without records clears every sub-model.
  EXPECT_TRUE(outer.UpdateSubModelsInputTextureGroup(nullptr));
  EXPECT_EQ(Serials(*leaf), std::vector<int>{1});
  // Called on the inner composite, the removal reaches the leaf, in contrast to the null group
  // just above, which left its records in place.
  inner->RemoveCurrentSubModelsInputTextureGroup();
  EXPECT_TRUE(leaf->GetCurrentMediaTextures().empty());
}

TEST(CompositeRenderModelDeathTest, ChecksTheSetupContract) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CompositeRenderModel outer{RenderModelType(T::PLANE)};
  // Adding a composite with indices is accepted; the process stops when frames are fed. A nested
  // composite splits the group itself, so its own sub-models are the place for indices.
  outer.AddSubModel(
      SubModel(std::make_shared<CompositeRenderModel>(RenderModelType(T::PLANE)), "inner", {0}));
  EXPECT_DEATH(outer.UpdateSubModelsInputFrames({Record(2)}, nullptr),
               "When submodel is composite, the submodel setup field texture indices must be "
               "empty");
  CompositeRenderModel plain{RenderModelType(T::PLANE)};
  // This composite has no sub-models, so the limit of two records holds for the group itself and
  // doesn't depend on who would receive it.
  EXPECT_DEATH(plain.UpdateSubModelsInputFrames({Record(1), Record(1), Record(1)}, nullptr),
               "currently only support one or two frame textures: 3");
}

}  // namespace
}  // namespace zelrender
