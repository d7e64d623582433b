// The render models' answers that need no GL: supported types, aspect ratios, facing, the
// stabiliser records, the sphere rotation before Init, and the fatal checks.
#include <gtest/gtest.h>

#include <cmath>
#include <glm/gtc/matrix_transform.hpp>
#include <memory>
#include <set>
#include <thread>

#include "RenderModel/BaseCameraController.h"
#include "RenderModel/CameraController.h"
#include "RenderModel/Models/PlaneRenderModel.h"
#include "RenderModel/Models/PlaneStitchingRenderModel.h"
#include "RenderModel/Models/SphereRenderModel.h"
#include "RenderObject/Equirectangular/EquiRenderObject.h"
#include "test_support/render_object_test_support.h"
#include "vlm_test/log_capture.h"

namespace zelrender {
namespace {

using T = RenderModelType;

std::shared_ptr<BaseCameraController> Controller() {
  return std::make_shared<BaseCameraController>();
}

// Compares element by element with a tolerance. glm indexes the column first, so a failure prints
// column, then row.
void ExpectMatNear(const glm::mat4& a, const glm::mat4& b, float tolerance = 1e-5f) {
  for (int c = 0; c < 4; c++) {
    for (int r = 0; r < 4; r++) EXPECT_NEAR(a[c][r], b[c][r], tolerance) << c << "," << r;
  }
}

TEST(RenderModels, SupportedTypes) {
  std::set<int> sphere, plane, stitching;
  SphereRenderModel sphereModel(T(T::SPHERE_EQUIRECTANGULAR), Controller(), false);
  PlaneRenderModel planeModel{T(T::PLANE)};
  PlaneStitchingRenderModel stitchingModel{T(T::PLANE_EQUIRECTANGULAR)};
  // Each model is asked about every code from 0 to 22. The three sets share no code, so no type is
  // claimed by two models.
  for (int code = 0; code <= 22; code++) {
    if (sphereModel.SupportModel(T(code))) sphere.insert(code);
    if (planeModel.SupportModel(T(code))) plane.insert(code);
    if (stitchingModel.SupportModel(T(code))) stitching.insert(code);
  }
  EXPECT_EQ(sphere, (std::set<int>{2, 3, 4}));
  // Code 21 is absent although a PlaneRenderModel can be built with it: SupportModel is narrower
  // than the constructor.
  EXPECT_EQ(plane, (std::set<int>{20}));
  EXPECT_EQ(stitching, (std::set<int>{11, 12, 13, 14, 15}));
  EXPECT_EQ(sphereModel.GetDefaultContentMode(), T::SPHERE_FULL_VIEW);
}

TEST(RenderModels, SphereAspectByPovMode) {
  auto controller = Controller();
  // Without a pov mode the model hands on the controller's aspect, so 1.25 is chosen to differ
  // from 16 / 9. With ASPECT_4x3_TO_16x9 the controller's value no longer matters.
  controller->SetAspect(1.25f);
  T type(T::SPHERE_EQUIRECTANGULAR);
  SphereRenderModel none(type, controller, false);
  EXPECT_FLOAT_EQ(none.PreferredContentAspectRatio(), 1.25f);
  type.povMode = T::ASPECT_4x3_TO_16x9;
  SphereRenderModel pov(type, controller, false);
  EXPECT_FLOAT_EQ(pov.PreferredContentAspectRatio(), 16.0f / 9.0f);
}

TEST(RenderModels, PlaneStitchingAspect) {
  // The argument is pi / 3, a latitude of 60 degrees. The Mercator rows divide the panorama's
  // width in radians by this height: 2 pi for a full one, pi when the input type is 1.
  const float mercatorY = MercatorPlaneRenderObject::GetYSize(1.04719755f);
  // While the box is the square from -1 to 1, the equi types decide: type 12 goes by the input,
  // type 11 by the output. In the last three rows the box differs, and the answer is 2 * width /
  // height whatever the types say: 2 * 2 / 1 = 4 for the half-high box, even with half a panorama
  // or Mercator, and 2 * 4 / 2 = 4 for the wide one.
  struct Case {
    int type;
    int inputEqui;
    int outputEqui;
    glm::vec4 box;  // left, right, bottom, top
    float aspect;
  } cases[] = {
      {12, 0, 0, {-1, 1, -1, 1}, 2.0f},
      {12, 1, 0, {-1, 1, -1, 1}, 1.0f},  // half a panorama
      {12, 0, 1, {-1, 1, -1, 1}, 2.0f},  // the output type is not asked for type 12
      {15, 0, 0, {-1, 1, -1, 1}, 6.2831855f / mercatorY},
      {15, 1, 0, {-1, 1, -1, 1}, 3.1415927f / mercatorY},
      {11, 0, 0, {-1, 1, -1, 1}, 2.0f},
      {11, 0, 1, {-1, 1, -1, 1}, 1.0f},
      {11, 1, 0, {-1, 1, -1, 1}, 2.0f},
      {12, 1, 0, {-1, 1, -0.5f, 0.5f}, 4.0f},
      {15, 0, 0, {-1, 1, -0.5f, 0.5f}, 4.0f},
      {13, 0, 1, {-2, 2, -1, 1}, 4.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " in " << c.inputEqui << " out " << c.outputEqui
                                    << " top " << c.box.w);
    T type(c.type);
    type.inputEquiType = c.inputEqui;
    type.outputEquiType = c.outputEqui;
    PlaneStitchingRenderModel model(type);
    // The camera exists from construction on, so the box can be set and the ratio asked for
    // without Init.
    auto& camera = *model.GetOrthographicCamera();
    camera.left_ = c.box.x, camera.right_ = c.box.y, camera.bottom_ = c.box.z,
    camera.top_ = c.box.w;
    EXPECT_FLOAT_EQ(model.PreferredContentAspectRatio(), c.aspect);
  }
}

TEST(RenderModels, DefaultFacingTurnsHalfATurnAndKeepsTheUserRotation) {
  const glm::mat4 u = glm::rotate(glm::mat4(1.0f), 0.3f, glm::vec3(1, 0, 0));
  const glm::mat4 half = glm::rotate(glm::mat4(1.0f), 3.1415927f, glm::vec3(0, 1, 0));
  PlaneStitchingRenderModel plane{T(T::PLANE_EQUIRECTANGULAR)};
  plane.SetSphereRotation(u);
  EXPECT_EQ(static_cast<int>(plane.GetCurrentDefaultFacing()), 0);
  ExpectMatNear(plane.GetLogoTransform(), u);
  plane.UpdateDefaultFacing(VelmoraCamera::Facing(1));
  EXPECT_EQ(static_cast<int>(plane.GetCurrentDefaultFacing()), 1);
  EXPECT_EQ(plane.GetSphereRotation(), u);
  // The half turn acts first and the user rotation after it. u turns about x and half about y, so
  // the order matters: half * u would equal the half turn followed by -0.3 instead of 0.3, and the
  // comparison would fail.
  ExpectMatNear(plane.GetLogoTransform(), u * half);
  // The logo feature got the new transform too.
  ExpectMatNear(plane.GetLogoFeature().GetLogoTransform(), u * half);

  auto controller = Controller();
  SphereRenderModel sphere(T(T::SPHERE_EQUIRECTANGULAR), controller, false);
  EXPECT_EQ(controller->GetFacingRotation(), glm::quat(1, 0, 0, 0));
  sphere.UpdateDefaultFacing(VelmoraCamera::Facing(1));
  EXPECT_EQ(static_cast<int>(sphere.GetCurrentDefaultFacing()), 1);
  const glm::quat f = controller->GetFacingRotation();
  // A half turn about y is the quaternion with y = sin(90 degrees) = 1 and w = 0. The sign is
  // dropped because q and -q are the same rotation.
  EXPECT_NEAR(std::fabs(f.y), 1.0f, 1e-6);
  EXPECT_NEAR(f.w, 0.0f, 1e-6);
}

TEST(RenderModels, SphereStabilizerRecords) {
  auto controller = Controller();
  SphereRenderModel model(T(T::SPHERE_EQUIRECTANGULAR), controller, false);
  auto stabilizer = std::make_shared<test::ScriptedStabilizer>();
  std::string log = vlm_test::CapturedLog([&] { model.SetStablizer(stabilizer); });
  EXPECT_TRUE(vlm_test::Contains(log, "set stabilizer: ")) << log;
  EXPECT_FALSE(vlm_test::Contains(log, "multi thread")) << log;
  EXPECT_FALSE(vlm_test::Contains(log, "tip:usually")) << log;  // not started
  EXPECT_EQ(model.GetStabilizerFeatureState().stabilizer, stabilizer);

  // A call from another thread is logged but still takes effect. The join comes before the state
  // is read, so the checks below do not race with the setter.
  log = vlm_test::CapturedLog([&] { std::thread([&] { model.SetStablizer(nullptr); }).join(); });
  EXPECT_TRUE(vlm_test::Contains(log, "set stabilizer in multi thread")) << log;
  EXPECT_TRUE(vlm_test::Contains(log, "set stabilizer: null")) << log;
  EXPECT_EQ(model.GetStabilizerFeatureState().stabilizer, nullptr);
  // Not a sequence stabiliser, and then none: the controller keeps its gyro filter.
  EXPECT_EQ(controller->GetGyroFilter(), nullptr);
}

TEST(RenderModels, SphereRotationBeforeInitIsKept) {
  PlaneStitchingRenderModel model{T(T::PLANE_EQUIRECTANGULAR)};
  EXPECT_EQ(model.GetSphereRotation(), glm::mat4(1.0f));
  const glm::mat4 u = glm::rotate(glm::mat4(1.0f), 1.0f, glm::vec3(0, 1, 0));
  // Set from another thread before Init, the rotation is readable as soon as the thread has ended,
  // with no frame drawn in between.
  std::thread([&] { model.SetSphereRotation(u); }).join();
  EXPECT_EQ(model.GetSphereRotation(), u);
  // The rotate controller reaches the same rotation.
  SphereRotationModel& rotation = model;
  EXPECT_EQ(rotation.GetSphereRotation(), u);
  // The controller is made with the model but stays inactive until ActivateInteraction is called.
  EXPECT_FALSE(model.GetRotateController()->IsActivated());
  model.ActivateInteraction();
  EXPECT_TRUE(model.GetRotateController()->IsActivated());
}

TEST(RenderModels, TheTypeOnlyConstructorMakesAnInteractiveController) {
  SphereRenderModel model{T(T::SPHERE_EQUIRECTANGULAR)};
  // The cast gives null for a plain BaseCameraController, the kind the other tests hand in, so it
  // tells the two apart.
  EXPECT_NE(dynamic_cast<CameraController*>(model.GetCameraController().get()), nullptr);
}

TEST(RenderModelsDeathTest, FatalChecks) {
  // The expected messages are regular expressions, which is why the parentheses in them are
  // escaped.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(SphereRenderModel(T(T::SPHERE_EQUIRECTANGULAR), nullptr, false),
               "cameraController_ != nullptr");
  EXPECT_DEATH(SphereRenderModel(T(T::PLANE_EQUIRECTANGULAR), Controller(), false),
               "SupportModel\\(type\\)");
  EXPECT_DEATH(PlaneStitchingRenderModel{T(T::SPHERE_EQUIRECTANGULAR)}, "SupportModel\\(type\\)");
  EXPECT_DEATH(
      {
        SphereRenderModel model(T(T::SPHERE_EQUIRECTANGULAR), Controller(), false);
        model.UpdateModel(T(T::SPHERE_EQUIRECTANGULAR));
      },
      "IsInited\\(\\)");
  EXPECT_DEATH(
      {
        PlaneStitchingRenderModel model{T(T::PLANE_EQUIRECTANGULAR)};
        model.UpdateModel(T(T::PLANE_EQUIRECTANGULAR));
      },
      "IsInited\\(\\)");
  // This model is not initialised either, yet the message is about the type: the remap type is
  // refused even though the model was built with it.
  EXPECT_DEATH(
      {
        PlaneRenderModel model{T(T::PLANE_REMAP)};
        model.UpdateModel(T(T::PLANE_REMAP));
      },
      "SupportModel\\(type\\)");
  EXPECT_DEATH(
      {
        T type(T::SPHERE_EQUIRECTANGULAR);
        type.povMode = T::PovMode(2);
        SphereRenderModel(type, Controller(), false).PreferredContentAspectRatio();
      },
      "modelType_.GetPovMode\\(\\) == PovMode::ASPECT_4x3_TO_16x9");
  // Both directions of the view mapping need Init, but each stops at a check of its own, so this
  // message and the next one differ.
  EXPECT_DEATH(
      {
        PlaneStitchingRenderModel model{T(T::PLANE_EQUIRECTANGULAR)};
        glm::vec3 d;
        model.ViewPointToSpherePos({0.5f, 0.5f}, d);
      },
      "Init MUST be called before.");
  EXPECT_DEATH(
      {
        PlaneStitchingRenderModel model{T(T::PLANE_EQUIRECTANGULAR)};
        glm::vec2 p;
        model.SpherePosToViewPoint({0, 0, -1}, p);
      },
      "ActiveObject\\(\\) != nullptr");
}

}  // namespace
}  // namespace zelrender
