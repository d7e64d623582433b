// The fisheye set-up record, its lens rules, the content angle and CreateObject row by row.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "RenderObject/Fisheye/DualFisheyeObjects.h"
#include "RenderObject/Fisheye/DynamicVertexSingleFisheyeRenderObject.h"
#include "RenderObject/Fisheye/DynamicVertexSingleFisheyeStitchObject.h"
#include "RenderObject/Fisheye/FisheyeRenderObject.h"
#include "RenderObject/Fisheye/PovFisheyeObjects.h"
#include "fisheye_test_support.h"
#include "iosource/test/media_test_support.h"
#include "lens/lens_type.h"

namespace zelrender {
namespace {

using test::TwoLensModel;
using vlm::test::LogCapture;

// Shares the model rather than copying it: the by-value shared_ptr is moved into the record, so a
// caller that keeps its own pointer can still change the lenses behind a set-up it has already
// built. Fields other than the model and the layout keep their initial values.
FisheyeObjectSetup SetupWith(std::shared_ptr<FisheyeModel> model, ImageLayout layout) {
  FisheyeObjectSetup s;
  s.fisheyeModel = std::move(model);
  s.imageLayout = layout;
  return s;
}

// Pins the values a set-up has before anyone fills it in. Tests that build one through SetupWith
// rely on them, for example on oneSidedContentAngle being false.
TEST(FisheyeObjectSetupTest, InitialValues) {
  const FisheyeObjectSetup s;
  EXPECT_EQ(s.sphereRadius, 1.0f);
  EXPECT_FALSE(s.useIcoSphere);
  EXPECT_EQ(s.sphereSlices, 100);
  EXPECT_EQ(s.sphereStacks, 50);
  EXPECT_EQ(s.icoSphereDivideLevel, 1);
  EXPECT_TRUE(s.preferDynamicVertex);
  EXPECT_EQ(s.mapWidth, 200);
  EXPECT_EQ(s.mapHeight, 100);
  EXPECT_TRUE(s.stabilizerEnabled);
  // 0.10472 rad is 6 degrees. The decimal literal has no exact float form, hence the tolerant
  // comparison here and the exact one for 1.0f above.
  EXPECT_FLOAT_EQ(s.blendAngleRad, 0.10472f);
  EXPECT_EQ(s.hwAccelFlags, 15);
  EXPECT_EQ(s.povMode, 0);
  EXPECT_EQ(s.alphaMapWidth, 800);
  EXPECT_EQ(s.alphaMapHeight, 800);
  EXPECT_FALSE(s.oneSidedContentAngle);
}

TEST(FisheyeObjectSetupTest, SingleLensModelAndZRange) {
  // With two lenses and layout Single, both circles share one 5760 wide picture. The lens model is
  // then reported relative to its own half: width 5760 / 2 = 2880, and lens 1 moves from centre
  // 4320 to 4320 - 2880 = 1440. Lens 0 already lies in the left half, so only its width changes.
  const FisheyeObjectSetup sideBySide = SetupWith(TwoLensModel(), ImageLayout::Single);
  const FisheyeImageModel l1 = sideBySide.SingleFisheyeImageModel(1);
  EXPECT_EQ(l1.width, 2880);
  EXPECT_EQ(l1.centerX, 1440.0f);
  EXPECT_EQ(sideBySide.SingleFisheyeImageModel(0).centerX, 1440.0f);
  EXPECT_EQ(sideBySide.SingleFisheyeImageModel(0).width, 2880);

  // This layout leaves the lens numbers as the model holds them, so lens 1 keeps the full width
  // 5760 and its centre 4320.
  const FisheyeObjectSetup twoTextures = SetupWith(TwoLensModel(), ImageLayout::SideBySideFisheye);
  EXPECT_EQ(twoTextures.SingleFisheyeImageModel(1).width, 5760);
  EXPECT_EQ(twoTextures.SingleFisheyeImageModel(1).centerX, 4320.0f);

  // Halving depends on the lens count as well as on the layout. With a single lens left, width
  // 5760 and centre 1440 come back unchanged for all three layouts tried.
  auto one = TwoLensModel();
  one->lenses.resize(1);
  for (ImageLayout layout : {ImageLayout::Single, ImageLayout::Layout1, ImageLayout::LeftHalf}) {
    const FisheyeImageModel m = SetupWith(one, layout).SingleFisheyeImageModel(0);
    EXPECT_EQ(m.width, 5760);
    EXPECT_EQ(m.centerX, 1440.0f);
  }

  // The ranges are angles in radians measured from the front axis. Lens 0 covers 0 to 100 degrees
  // and lens 1 covers 80 to 180, so the two overlap by 20 degrees around the seam.
  const auto z0 = sideBySide.SingleFisheyeZRange(0);
  const auto z1 = sideBySide.SingleFisheyeZRange(1);
  EXPECT_EQ(z0.first, 0.0f);
  EXPECT_NEAR(z0.second, 1.7453293f, 1e-6f);
  EXPECT_NEAR(z1.first, 1.3962634f, 1e-6f);
  EXPECT_NEAR(z1.second, 3.1415927f, 1e-6f);
  // Lens type 32 changes the rule for index 1: its range starts at the front axis and ends at 100
  // degrees, just like that of lens 0 above.
  const auto front = SetupWith(TwoLensModel(32), ImageLayout::Single).SingleFisheyeZRange(1);
  EXPECT_EQ(front.first, 0.0f);
  EXPECT_NEAR(front.second, 1.7453293f, 1e-6f);

  // The model has two lenses, so 2 is the first index past the end. Negative indexes must be
  // refused in the same way rather than wrap around.
  for (int bad : {-1, 2, 100}) {
    EXPECT_THROW(sideBySide.SingleFisheyeImageModel(bad), std::out_of_range) << bad;
    EXPECT_THROW(sideBySide.SingleFisheyeZRange(bad), std::out_of_range) << bad;
  }
  // A set-up without a model reports even index 0 as out of range, where GetContentMaxAngle aborts
  // the process instead.
  EXPECT_THROW(FisheyeObjectSetup().SingleFisheyeZRange(0), std::out_of_range);
}

// Inherits the constructors and overrides nothing, so the angles measured through it come from the
// real render object code.
class ProbeObject : public DynamicVertexSingleFisheyeRenderObject {
 public:
  using DynamicVertexSingleFisheyeRenderObject::DynamicVertexSingleFisheyeRenderObject;
};

// Walks through the cases of GetContentMaxAngle. Expected values come from ContentHalfAngle, which
// takes lens type, radius and a distance from the centre in pixels and answers in degrees, hence
// the factor M_PI / 180.
TEST(FisheyeContentAngleTest, FitsOneSidedAndNoRoot) {
  auto model = TwoLensModel(12);
  model->lenses[0].radius = 1000.0f;
  model->lenses[0].centerY = 1440.0f;
  // Radius 1000 is smaller than the 1440 pixels from the centre to the picture edge, so the whole
  // circle is visible and the full 200 degree field is returned.
  ProbeObject fits(SetupWith(model, ImageLayout::Single), 0, "probe");
  EXPECT_NEAR(fits.GetContentMaxAngle(), 200.0 * M_PI / 180.0, 1e-5);

  // Layout 1, H = 1000 below the centre 1200: the log line and the distance to the centre.
  auto cut = TwoLensModel(12);
  cut->lenses[0].height = 1000;
  cut->lenses[0].centerY = 1200.0f;
  cut->lenses[0].radius = 1400.0f;
  ProbeObject layout1(SetupWith(cut, ImageLayout::Layout1), 0, "probe");
  LogCapture capture;
  const float a = layout1.GetContentMaxAngle();
  const std::string log = capture.Stop();
  // The number logged as radius is the centre distance 1200, not the lens radius 1400. The
  // spelling of the message is matched literally, so correcting it in the code breaks this check.
  EXPECT_NE(log.find("Invalid height and radiius. height:1000 radius:1200"), std::string::npos)
      << log;
  // Layout 1 yields a single half angle, without the doubling seen in the two-sided case below.
  EXPECT_NEAR(a, ContentHalfAngle(12, 1400.0f, 1200.0f) * M_PI / 180.0, 1e-6);
  // These bounds guard the helper itself. At 1200 of 1400 pixels the ray must lie inside the 100
  // degree half field, yet well away from the axis.
  EXPECT_LT(ContentHalfAngle(12, 1400.0f, 1200.0f), 100.0);
  EXPECT_GT(ContentHalfAngle(12, 1400.0f, 1200.0f), 60.0);

  // Two-sided, circle cut: twice the half angle up to the centre's distance.
  cut->lenses[0].height = 2880;
  ProbeObject twoSided(SetupWith(cut, ImageLayout::Single), 0, "probe");
  EXPECT_NEAR(twoSided.GetContentMaxAngle(), 2 * ContentHalfAngle(12, 1400.0f, 1200.0f) * M_PI / 180.0,
              1e-6);
  // One-sided mode measures from the centre down to the bottom edge, 2880 - 1200 = 1680 pixels,
  // and does not double the result. The two-sided case uses the nearer edge at 1200.
  FisheyeObjectSetup oneSided = SetupWith(cut, ImageLayout::Single);
  oneSided.oneSidedContentAngle = true;
  ProbeObject bottom(oneSided, 0, "probe");
  EXPECT_NEAR(bottom.GetContentMaxAngle(), ContentHalfAngle(12, 1400.0f, 1680.0f) * M_PI / 180.0,
              1e-6);

  // No root in range (lens type 4 starts above 0): half the field of view, never negative.
  LogCapture warn;
  // A distance of 0.01 pixels is below the smallest radius this lens curve produces, so no angle
  // solves the equation and the fallback applies.
  const double half = ContentHalfAngle(4, 1000.0f, 0.01f);
  const std::string text = warn.Stop();
  EXPECT_DOUBLE_EQ(half, static_cast<float>(getLensFov(4)) * 0.5);
  EXPECT_NE(text.find("using half the field of view"), std::string::npos) << text;
  auto tiny = TwoLensModel(4);
  tiny->lenses[0].radius = 1000.0f;
  tiny->lenses[0].centerY = 0.01f;
  ProbeObject noRoot(SetupWith(tiny, ImageLayout::Single), 0, "probe");
  EXPECT_GT(noRoot.GetContentMaxAngle(), 0.0f);
}

// The object is built outside EXPECT_DEATH, which shows that construction accepts a missing model
// and that only the angle query aborts.
TEST(FisheyeContentAngleDeathTest, NoModel) {
  ProbeObject object(FisheyeObjectSetup(), 0, "probe");
  EXPECT_DEATH(object.GetContentMaxAngle(),
               "setup_.fisheyeModel != nullptr.*did you forget call RenderModelType.SetFisheyeModel");
}

// Switches the optional features on and picks a recognisable filter size, so the row checks can
// tell a setting that CreateObject passes on from one it drops for a given class.
RenderModelType Model(RenderModelType::Type t, const std::string& offset) {
  RenderModelType type(t);
  type.fisheyeModel = TwoLensModel();
  type.offsetString = offset;
  type.fixedBoxFilteringSize = 3.5f;
  type.fractionalFilteringBox = 1;
  type.imageFusionEnable = true;
  type.colorAdjustEnable = true;
  type.useExternalMap_ = true;
  return type;
}

enum class Cls { SingleSphere, SinglePlane, DualStitchSphere, DualStitchPlane, DualVertexSphere,
                 DualVertexPlane, PovVertex, PovStitch };

// Order matters, because dynamic_cast also succeeds for a base class: a derived type must be tried
// before its base, so keep the Pov checks first. The last return is a fallthrough that also
// catches a null pointer or an unknown class, so callers check for null beforehand.
Cls ClassOf(FisheyeRenderObject* o) {
  if (dynamic_cast<PovDynamicVertexSingleFisheyeRenderObject*>(o)) return Cls::PovVertex;
  if (dynamic_cast<PovDynamicStitchSingleFisheyeRenderObject*>(o)) return Cls::PovStitch;
  if (dynamic_cast<DynamicVertexSingleFisheyeRenderObject*>(o)) return Cls::SingleSphere;
  if (dynamic_cast<DynamicVertexSingleFisheyeStitchObject*>(o)) return Cls::SinglePlane;
  if (dynamic_cast<DynamicStatichDoubleFisheyeRenderObject*>(o)) return Cls::DualStitchSphere;
  if (dynamic_cast<DynamicStitchDoubleFisheyeStitchObject*>(o)) return Cls::DualStitchPlane;
  if (dynamic_cast<DynamicVertexDoubleFisheyeRenderObject*>(o)) return Cls::DualVertexSphere;
  return Cls::DualVertexPlane;
}

TEST(CreateObjectTest, RowByRow) {
  using T = RenderModelType;
  // Each row is one decision. For SPHERE_STITCHING without pov, a version 2 offset or a nonzero
  // dynamicStitch alone is enough for the stitch class, and with neither the vertex class is
  // chosen. Class and name are both listed because the pov vertex object reports the same name as
  // the plain single-lens one.
  const struct {
    T::Type type;
    bool pov;
    bool v2;
    int dynamicStitch;
    Cls cls;
    const char* name;
    bool stitcher;
  } rows[] = {
      {T::SPHERE_STITCHING, true, false, 0, Cls::PovStitch, "PovDynamicStitchObject", false},
      {T::SPHERE_FISHEYE_DEWARP, true, true, 0, Cls::PovStitch, "PovDynamicStitchObject", true},
      {T::PLANE_FISHEYE_DEWARP, true, false, 0, Cls::PovVertex,
       "DynamicVertexSingleFisheyeRenderObject", false},
      {T::PLANE_STITCHING, true, false, 0, Cls::PovVertex, "DynamicVertexSingleFisheyeRenderObject",
       false},
      {T::SPHERE_FISHEYE_DEWARP, false, true, 0, Cls::DualStitchSphere,
       "DynamicStitchDoubleFisheyeRenderObject", false},
      {T::SPHERE_FISHEYE_DEWARP, false, false, 0, Cls::SingleSphere,
       "DynamicVertexSingleFisheyeRenderObject", false},
      {T::PLANE_FISHEYE_DEWARP, false, true, 0, Cls::DualStitchPlane,
       "DynamicStitchDoubleFisheyeStitchObject", false},
      {T::PLANE_FISHEYE_DEWARP, false, false, 0, Cls::SinglePlane,
       "DynamicVertexSingleFisheyeStitchObject", false},
      {T::SPHERE_STITCHING, false, false, 1, Cls::DualStitchSphere,
       "DynamicStitchDoubleFisheyeRenderObject", false},
      {T::SPHERE_STITCHING, false, true, 0, Cls::DualStitchSphere,
       "DynamicStitchDoubleFisheyeRenderObject", false},
      {T::SPHERE_STITCHING, false, false, 0, Cls::DualVertexSphere,
       "DynamicVertexDoubleFisheyeRenderObject", false},
      {T::PLANE_STITCHING, false, false, 2, Cls::DualStitchPlane,
       "DynamicStitchDoubleFisheyeStitchObject", false},
      {T::PLANE_STITCHING, false, false, 0, Cls::DualVertexPlane,
       "DynamicVertexDoubleFisheyeStitchObject", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << RenderModelTypeName(r.type) << " pov " << r.pov << " v2 "
                                    << r.v2 << " d " << r.dynamicStitch);
    RenderModelType type = Model(r.type, r.v2 ? test::OffsetV2() : test::OffsetV1());
    type.povMode = r.pov ? T::ASPECT_4x3_TO_16x9 : T::NONE;
    type.dynamicStitchType = r.dynamicStitch;
    LogCapture capture;
    auto object = FisheyeRenderObject::CreateObject(type, false, VideoStream::Main);
    const std::string log = capture.Stop();
    // Ends the whole test on null, so later rows do not run. The checks below dereference the
    // object.
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(ClassOf(object.get()), r.cls);
    EXPECT_EQ(object->Name(), r.name);
    EXPECT_EQ(object->fixedBoxFilteringSize_, 3.5f);
    EXPECT_EQ(object->preciseBoxFiltering_, 1);
    EXPECT_TRUE(object->IsFisheyeObject());
    // Follows the false passed as second argument to CreateObject, overriding the initial value
    // true.
    EXPECT_FALSE(object->ObjectSetup().stabilizerEnabled);
    EXPECT_TRUE(object->ignorePictureRotation_);
    // Compares two booleans, so the message must appear for the pov PLANE_STITCHING row and must
    // be absent for the others.
    EXPECT_EQ(log.find("Planestitching cannot use pov!!") != std::string::npos,
              r.pov && r.type == T::PLANE_STITCHING);
    if (r.cls == Cls::PovStitch) {
      // Dual-lens settings only for SPHERE_STITCHING.
      const bool on = r.type == T::SPHERE_STITCHING;
      auto* pov = static_cast<PovDynamicStitchSingleFisheyeRenderObject*>(object.get());
      EXPECT_EQ(pov->IsImageFusionEnabled(), on);
      EXPECT_EQ(pov->IsColorAdjustEnabled(), on);
      EXPECT_EQ(pov->UsesExternalMap(), on);
      // The external map requested by Model removes the need for a stitcher. For
      // SPHERE_FISHEYE_DEWARP that request is dropped, so the stitcher is needed again.
      EXPECT_EQ(pov->RequiresDynamicStitcher(), !on);
    }
    if (r.cls == Cls::DualStitchSphere || r.cls == Cls::DualStitchPlane) {
      EXPECT_TRUE(object->IsImageFusionEnabled());
      EXPECT_FALSE(object->RequiresDynamicStitcher());  // external map
    }
    if (r.cls == Cls::SingleSphere || r.cls == Cls::SinglePlane || r.cls == Cls::DualVertexSphere ||
        r.cls == Cls::DualVertexPlane || r.cls == Cls::PovVertex) {
      EXPECT_FALSE(object->RequiresDynamicStitcher());
      // Model asks for image fusion in these rows too, but the vertex classes leave it off.
      EXPECT_FALSE(object->IsImageFusionEnabled());
    }
  }
}

TEST(CreateObjectTest, SetupColumnsSpanAndStreams) {
  RenderModelType type = Model(RenderModelType::PLANE_FISHEYE_DEWARP, test::OffsetV1());
  type.useExternalMap_ = false;
  type.outputEquiType = 1;
  type.sphereSlices = 100;
  type.sphereStacks = 40;
  type.fisheyeIndex = 1;
  type.useRotationMetaForFisheyeObjects = true;
  type.secondaryStreamImageLayout = ImageLayout::TopHalf;
  type.debug = 2;
  type.debugText = "folder";
  // The secondary stream takes its layout from secondaryStreamImageLayout, here TopHalf. The main
  // stream further down ignores that field and gets Single.
  auto object = FisheyeRenderObject::CreateObject(type, true, VideoStream::BuiltinSecondary);
  auto* plane = dynamic_cast<DynamicVertexSingleFisheyeStitchObject*>(object.get());
  ASSERT_NE(plane, nullptr);
  // outputEquiType 1 draws half the panorama, so the 100 slices are halved to 50 while the 40
  // stacks stay. Column density per degree is therefore unchanged.
  EXPECT_EQ(plane->ObjectSetup().sphereSlices, 50);
  EXPECT_EQ(plane->ObjectSetup().sphereStacks, 40);
  EXPECT_EQ(plane->ObjectSetup().imageLayout, ImageLayout::TopHalf);
  EXPECT_TRUE(plane->ObjectSetup().stabilizerEnabled);
  EXPECT_EQ(plane->ObjectSetup().debug, 2);
  EXPECT_EQ(plane->ObjectSetup().debugString, "folder");
  // Set by useRotationMetaForFisheyeObjects. The rows in the previous test leave that flag alone
  // and get true.
  EXPECT_FALSE(plane->ignorePictureRotation_);
  ASSERT_TRUE(plane->SetupDynamicSingleFisheyePlane());
  EXPECT_EQ(plane->Columns(), 50);
  plane->FillLensParams();
  // x is the horizontal span and y its start angle: a half panorama spans pi from pi / 2, and the
  // full one below spans 2 pi from 0.
  EXPECT_FLOAT_EQ(plane->VSParam()[7].x, 3.1415927f);
  EXPECT_FLOAT_EQ(plane->VSParam()[7].y, 3.1415927f / 2.0f);

  type.outputEquiType = 0;
  auto full = FisheyeRenderObject::CreateObject(type, true, VideoStream::Main);
  auto* plane2 = dynamic_cast<DynamicVertexSingleFisheyeStitchObject*>(full.get());
  ASSERT_NE(plane2, nullptr);
  EXPECT_EQ(plane2->ObjectSetup().sphereSlices, 100);
  EXPECT_EQ(plane2->ObjectSetup().imageLayout, ImageLayout::Single);
  plane2->SetupDynamicSingleFisheyePlane();
  plane2->FillLensParams();
  EXPECT_FLOAT_EQ(plane2->VSParam()[7].x, 6.2831855f);
  EXPECT_NEAR(plane2->VSParam()[7].y, 0.0f, 1e-6f);

  RenderModelType dual = Model(RenderModelType::SPHERE_STITCHING, test::OffsetV1());
  dual.frustomCullingEnable_ = false;
  auto d = FisheyeRenderObject::CreateObject(dual, true, VideoStream::Main);
  auto* dv = dynamic_cast<DynamicVertexDoubleFisheyeRenderObject*>(d.get());
  ASSERT_NE(dv, nullptr);
  EXPECT_FALSE(dv->IsFrustumCullingEnabled());
}

TEST(CreateObjectDeathTest, FatalChecks) {
  // The version 1 offset matters here, since it selects the single-lens object, which needs a
  // model. With a version 2 offset the same type is created without one.
  RenderModelType noModel(RenderModelType::SPHERE_FISHEYE_DEWARP);
  noModel.offsetString = test::OffsetV1();
  EXPECT_DEATH(FisheyeRenderObject::CreateObject(noModel, true, VideoStream::Main),
               "type.GetFisheyeModel\\(\\) != nullptr.*Fisheye model not set!!!");
  // A model is present in this case, so the abort can only come from the render type.
  RenderModelType equi = Model(RenderModelType::SPHERE_EQUIRECTANGULAR, test::OffsetV1());
  EXPECT_DEATH(FisheyeRenderObject::CreateObject(equi, true, VideoStream::Main),
               "RenderModelType is Not fisheye object !!!");
}

TEST(CreateObjectTest, DualLensRowsNeedNoModel) {
  RenderModelType type(RenderModelType::SPHERE_FISHEYE_DEWARP);
  type.offsetString = test::OffsetV2();
  auto object = FisheyeRenderObject::CreateObject(type, true, VideoStream::Main);
  EXPECT_NE(dynamic_cast<DynamicStatichDoubleFisheyeRenderObject*>(object.get()), nullptr);
  // Nothing asked for an external map, so the dual-lens stitch object needs the stitcher, unlike
  // in the row test where Model sets that flag.
  EXPECT_TRUE(object->RequiresDynamicStitcher());
}

}  // namespace
}  // namespace zelrender
