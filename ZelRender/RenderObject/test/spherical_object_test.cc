// The spherical base: stabilisation queries at the bound frame's time, the once-per-change
// stabiliser sync, and the perspective box-filter size.
#include <gtest/gtest.h>

#include <cmath>
#include <glm/gtc/matrix_transform.hpp>
#include <memory>

#include "Engine/Base/Camera.h"
#include "probe_objects.h"
#include "test_support/render_object_test_support.h"

using namespace Oryol;
using namespace zelrender;
using zelrender::test::ScriptedStabilizer;
using zelrender::test::SphereProbe;

TEST(SphericalObject, StabilisationAtTheBoundFramesTime) {
  SphereProbe object;
  // glm's constructor takes w first, so this is the identity rotation. Without a stabiliser each
  // query falls back to a neutral value, and the content's maximum angle to pi.
  EXPECT_EQ(object.GetStablizationQuat(), glm::quat(1, 0, 0, 0));
  EXPECT_EQ(object.GetDirectionalQuat(), glm::quat(1, 0, 0, 0));
  EXPECT_EQ(object.GetStablizationMatrix(), glm::mat4(1.0f));
  EXPECT_FALSE(object.IsStabilizerEnabled());
  EXPECT_FLOAT_EQ(object.GetContentMaxAngle(), 3.1415927f);

  auto stab = std::make_shared<ScriptedStabilizer>();
  // The offset is added to the bound frame's time: 40 + 5 gives the 45 ms expected below.
  stab->lensTimeOffsetMs = 5.0;
  stab->stabilization = glm::angleAxis(0.5f, glm::normalize(glm::vec3(1, 2, 3)));
  stab->directional = glm::angleAxis(0.25f, glm::vec3(0, 1, 0));
  object.SetStabilizer(stab);
  object.SetIdxTimed(vlm::IdxTimed(0, 40.0));
  EXPECT_EQ(object.GetStablizationQuat(), stab->stabilization);
  EXPECT_EQ(object.GetDirectionalQuat(), stab->directional);
  // Compared before the matrix is asked for, so the list holds just the two quaternion queries,
  // one entry each.
  EXPECT_EQ(stab->askedTimesMs, (std::vector<double>{45.0, 45.0}));
  // The matrix is the rotation of the quaternion.
  const glm::mat4 m = object.GetStablizationMatrix(), ref = glm::mat4_cast(stab->stabilization);
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(m[c][r], ref[c][r], 1e-6f);
  }
  EXPECT_TRUE(object.IsStabilizerEnabled());
  // The stabiliser stays linked; its type of -1 alone makes it count as disabled.
  stab->stabType = -1;
  EXPECT_FALSE(object.IsStabilizerEnabled());
}

// One object goes through all the steps, so each expected answer depends on those before it. A
// check that answers true also consumes the change. After the first enabling, two checks answer
// true, one for the link and one for the data not yet seen, and the third answers false.
TEST(SphericalObject, StabilizerSyncAnswersOncePerChange) {
  auto a = std::make_shared<ScriptedStabilizer>();
  auto b = std::make_shared<ScriptedStabilizer>();
  SphereProbe object;
  enum Op { Check, Link, LinkB, Unlink, Enable, Disable, Data };
  struct Step {
    Op op;
    // Other operations carry a false that is not read.
    bool expected;  // for Check
  };
  const Step steps[] = {
      {Check, true},  {Check, false},                    // first call, then nothing
      {Link, false},  {Check, false},                    // linked but disabled
      {Enable, false}, {Check, true}, {Check, true},     // the link, then unseen data
      {Check, false}, {Data, false},  {Check, true},     // data changes once
      {Check, false}, {LinkB, false}, {Check, true},     // another stabiliser,
      {Check, true},  {Check, false},                    // whose data is unseen too
      {Disable, false}, {Check, true},                   // enabled flag changed
      {Check, false}, {Data, false},  {Check, false},    // disabled: data ignored
      {Enable, false}, {Check, true}, {Unlink, false},   // unlinked while enabled
      {Check, true},  {Check, false},
  };
  // Data changes must reach the stabiliser linked last. Ownership stays with a and b, which live
  // for the whole test.
  ScriptedStabilizer* current = nullptr;
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(i++);
    switch (s.op) {
      case Check:
        EXPECT_EQ(object.CheckAndSyncStabilizerState(), s.expected);
        break;
      case Link:
        object.SetStabilizer(a);
        current = a.get();
        break;
      case LinkB:
        object.SetStabilizer(b);
        current = b.get();
        break;
      case Unlink:
        object.SetStabilizer(nullptr);
        break;
      case Enable:
        object.EnableStabilizer(true);
        break;
      case Disable:
        object.EnableStabilizer(false);
        break;
      case Data:
        current->ChangeData();
        break;
    }
  }
}

TEST(SphericalObject, PerspectiveBoxSizes) {
  struct Case {
    const char* name;
    float fovDeg, distance, rollDeg;
    int w, h;
    float expected;
  };
  // At distance 1.8 the tangent rays lie at 33.75 degrees, inside the half fov of 37.5. The number
  // matches the 112.5 degree cap between them, 1200 rows, spread over tan(33.75) / tan(37.5) =
  // 0.871 of the 1000 pixels: 1.378. The rolled 1:1 cases come to 0.705, where an upright camera
  // would get 0.5.
  const Case cases[] = {
      {"centre, fov 90", 90, 0, 0, 3840, 1920, 0.96f},
      {"distance 0.5", 90, 0.5f, 0, 3840, 1920, 1.4017f},
      {"edge ray misses, fov 75 at 1.8", 75, 1.8f, 0, 3840, 1920, 1.3781f},
      {"rolled 2:1 keeps the height", 90, 0, 90, 3840, 1920, 0.96f},
      // 1:1 rolled: the horizontal fov (2 atan(aspect)) over the width.
      {"rolled 1:1 uses the width", 90, 0, 90, 1000, 1000,
       float(2 * std::atan(2.0) * 0.5 * 1000 / (3.1415927 * 0.5) / 1000)},
      {"rolled 1:1 within 5 degrees", 90, 0, 94, 1000, 1000,
       float(2 * std::atan(2.0) * 0.5 * 1000 / (3.1415927 * 0.5) / 1000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto scene = std::make_shared<Scene>("scene", glm::vec3(0, 1, 0));
    scene->renderViewport_[3] = 1000;
    auto object = std::make_shared<SphereProbe>();
    scene->AddChild(object);
    // The aspect of 2 gives a horizontal fov of 2 atan(2) when the vertical one is 90 degrees; the
    // rolled 1:1 cases rely on it.
    PerspectiveCamera camera(glm::radians(c.fovDeg), 2.0f, "camera", glm::vec3(0, 1, 0));
    camera.position_ = glm::vec3(0, 0, c.distance);
    // A roll of 94 is 4 degrees off a quarter turn and still counts as rolled.
    camera.rotation_ = glm::angleAxis(glm::radians(c.rollDeg), glm::vec3(0, 0, 1));
    object->SetCamera(&camera);
    const glm::vec2 s = object->GetFilteringBoxSize(c.w, c.h);
    EXPECT_NEAR(s.x, c.expected, 2e-4f);
    EXPECT_EQ(s.x, s.y);
  }
  // The stabilisation is taken out of the camera's roll: a stabiliser rolled with the camera
  // leaves it upright.
  auto scene = std::make_shared<Scene>("scene", glm::vec3(0, 1, 0));
  scene->renderViewport_[3] = 1000;
  auto object = std::make_shared<SphereProbe>();
  scene->AddChild(object);
  auto stab = std::make_shared<ScriptedStabilizer>();
  stab->stabilization = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 0, 1));
  object->SetStabilizer(stab);
  PerspectiveCamera camera(glm::radians(90.0f), 2.0f, "camera", glm::vec3(0, 1, 0));
  // Both rotations are the same quarter turn, so they cancel and the result is the upright 0.5
  // instead of the rolled 0.705.
  camera.rotation_ = stab->stabilization;
  object->SetCamera(&camera);
  EXPECT_NEAR(object->GetFilteringBoxSize(1000, 1000).x, 1000 * (3.1415927f / 4) / (3.1415927f / 2) / 1000,
              1e-4f);
  // A fixed size wins; an orthographic camera takes the base's form.
  object->fixedBoxFilteringSize_ = 3.5f;
  EXPECT_EQ(object->GetFilteringBoxSize(1000, 1000), glm::vec2(3.5f));
  // The fixed size has to be cleared first, or it would win over the orthographic form as well.
  object->fixedBoxFilteringSize_ = 0;
  OrthographicCamera ortho;
  object->SetCamera(&ortho);
  // 4000 texels over the viewport's 1000 pixels at the default zoom.
  EXPECT_NEAR(object->GetFilteringBoxSize(4000, 4000).x, 4.0f, 1e-6f);
}

// Unlike the plane base, which answers zero without a camera, the spherical form ends the process.
TEST(SphericalObjectDeathTest, SizingOutsideAPassIsAFailedCheck) {
  SphereProbe object;
  EXPECT_DEATH(object.GetFilteringBoxSize(100, 100), "camera != nullptr");
}
