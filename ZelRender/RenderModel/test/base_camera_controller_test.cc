// The sphere camera controller over real gyro filters set up by hand: the rotation order, the
// old directional mode, the tracked-orientation exchange, the projection, the engine camera and
// picking.
#include "RenderModel/BaseCameraController.h"
#include "lens/test/two_lens_offset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <glm/gtc/matrix_transform.hpp>
#include <memory>
#include <string>

#include "Engine/Base/Camera.h"
#include "Stabilization/Stabilizer/GyroFilter.h"
#include "lens/offset.h"
#include "stabilizer/footage/adaptive_viewport_filter.h"
#include "vlm_test/log_capture.h"

namespace zelrender {
namespace {

const glm::vec3 kX(1, 0, 0), kY(0, 1, 0), kZ(0, 0, 1);

glm::quat R(float a, const glm::vec3& axis) { return glm::angleAxis(a, axis); }

// Same rotation: q and -q are one.
void ExpectSameRotation(const glm::quat& got, const glm::quat& want, float tol = 1e-5f) {
  EXPECT_NEAR(std::fabs(glm::dot(got, want)), 1.0f, tol)
      << "got (" << got.x << ", " << got.y << ", " << got.z << ", " << got.w << ") want ("
      << want.x << ", " << want.y << ", " << want.z << ", " << want.w << ")";
}

void ExpectQuat(const glm::quat& got, const glm::quat& want, float tol = 1e-6f) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
  EXPECT_NEAR(got.w, want.w, tol);
}

std::string TwoLensOffset() { return vlm::test::MakeTwoLensOffset(); }

// A fixed-orientation filter whose answer, in the renderer's axes, is `view`.
std::shared_ptr<GyroFilter> FixedFilter(const glm::quat& view, bool twoLens,
                                        vlm::Stabilizer::STABTYPE type) {
  auto f = std::make_shared<GyroFilter>();
  f->category = GyroFilter::kCategoryFixed;
  f->stabType = type;
  // Undoes the axis change of Stabilizer::QuatFromWendrellib.
  f->fixedOrientation = Eigen::Quaterniond(view.w, -view.z, -view.x, view.y);
  f->timeConverter = std::make_shared<GyroTimeConverter>();
  f->timeConverter->segmentTimeOffsets = {0.0};
  if (twoLens) f->lensOffset = TwoLensOffset();
  return f;
}

// A filter that tracks the user's orientation, over 1 s of still samples.
std::shared_ptr<GyroFilter> TrackingFilter(bool withAdaptive = true) {
  auto f = std::make_shared<GyroFilter>();
  f->category = GyroFilter::kCategoryOffline;
  f->stabType = vlm::Stabilizer::kFullDirectional;
  f->footageFilterType = vlm::Stabilizer::kAdaptiveViewportFilter;
  f->timeConverter = std::make_shared<GyroTimeConverter>();
  f->timeConverter->segmentTimeOffsets = {0.0};
  if (withAdaptive) {
    auto adaptive = std::make_shared<vlm::AdaptiveViewPortFilter>();
    for (int i = 0; i <= 10; ++i) adaptive->feed(Eigen::Quaterniond::Identity(), i * 0.1, -1.0);
    EXPECT_EQ(adaptive->commit(), 0);
    f->footageFilter = adaptive;
  }
  return f;
}

TEST(CameraProjection, DefaultsAndMatrix) {
  BaseCameraController c;
  const CameraProjection p = c.GetProjection();
  EXPECT_FLOAT_EQ(p.fov, 1.658063f);
  EXPECT_FLOAT_EQ(p.aspect, 1.0f);
  EXPECT_FLOAT_EQ(p.near, 0.01f);
  EXPECT_FLOAT_EQ(p.far, 2000.0f);
  EXPECT_EQ(c.GetLastFramePosition().time_ms, -1.0);
  EXPECT_EQ(c.GetLastFramePosition().segment_index, -1);

  const struct {
    CameraProjection p;
    float m00, m11, m22, m32;
  } cases[] = {
      {{float(M_PI / 2), 2, 1, 3, 1, 1, 1}, 0.5f, 1.0f, -2.0f, -3.0f},
      // Zoom 2 halves the frustum: the scale doubles.
      {{float(M_PI / 2), 2, 1, 3, 2, 1, 1}, 1.0f, 2.0f, -2.0f, -3.0f},
      // x and y scales multiply the matching axis.
      {{float(M_PI / 2), 1, 1, 3, 1, 2, 0.5f}, 2.0f, 0.5f, -2.0f, -3.0f},
  };
  for (const auto& c2 : cases) {
    const glm::mat4 m = c2.p.ToMat();
    EXPECT_FLOAT_EQ(m[0][0], c2.m00);
    EXPECT_FLOAT_EQ(m[1][1], c2.m11);
    EXPECT_FLOAT_EQ(m[2][2], c2.m22);
    EXPECT_FLOAT_EQ(m[3][2], c2.m32);
    EXPECT_EQ(m[2][3], -1.0f);
    EXPECT_EQ(m[2][0], 0.0f);
    EXPECT_EQ(m[2][1], 0.0f);
    EXPECT_EQ(m[3][3], 0.0f);
  }
  // The standard frustum of a symmetric view.
  const CameraProjection p2(1.0f, 1.5f, 0.1f, 100.0f, 1, 1, 1);
  const glm::mat4 want = glm::perspective(1.0f, 1.5f, 0.1f, 100.0f);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(p2.ToMat()[i][j], want[i][j], 1e-5f);
}

TEST(BaseCameraController, RotationOrderWithoutOldDirectional) {
  BaseCameraController c;
  c.SetYaw(0.3f);
  ExpectQuat(c.GetCameraRotation(), glm::quat(std::cos(0.15f), 0, std::sin(0.15f), 0));

  // G ⊗ F ⊗ Y ⊗ X ⊗ Z with a gyro answer from a one-lens filter.
  const glm::quat g = R(0.4f, glm::normalize(glm::vec3(1, 2, 3)));
  const glm::quat f = R(0.7f, kZ);
  c.SetGyroFilter(FixedFilter(g, false, vlm::Stabilizer::kFullDirectional));
  c.SetFacingRotation(f);
  c.SetTransformState(CameraTransform(0.3f, -0.2f, 0.1f, 0.0f));
  c.UpdateFrame(vlm::IdxTimed(0, 40.0));
  EXPECT_FALSE(c.UsingBuggyOldDirectional());
  ExpectQuat(c.GetGyroOrientation(), g);
  ExpectSameRotation(c.GetCameraRotation(), g * f * R(0.3f, kY) * R(-0.2f, kX) * R(0.1f, kZ));
  EXPECT_EQ(c.GetLastFramePosition().time_ms, 40.0);
}

TEST(BaseCameraController, OldDirectionalKeepsHeadingAndBank) {
  const float s = std::sqrt(0.5f);
  const struct {
    const char* name;
    glm::quat g;
    float yaw, pitch, roll;
    glm::quat want;  // the whole camera rotation, F identity
  } cases[] = {
      // No roll in M: the same as the full product.
      {"plain", R(0.5f, kY), 0.2f, 0.3f, 0.0f, R(0.7f, kY) * R(0.3f, kX)},
      // The gyro's own roll is dropped; the user's roll comes after B.
      {"gyro roll", R(0.3f, kZ), 0.0f, 0.0f, 0.25f, R(0.25f, kZ)},
      // test = +0.5: a full turn of heading and bank 2 atan2(x, w).
      {"north pole", glm::quat(s, 0, 0, s), 0.0f, 0.4f, 0.1f, R(0.4f, kX) * R(0.1f, kZ)},
      // test = -0.5: bank -2 atan2(x, w).
      {"south pole", glm::quat(s, 0, 0, -s), 0.0f, 0.4f, 0.0f, R(-0.4f, kX)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    BaseCameraController c;
    c.SetGyroFilter(FixedFilter(k.g, true, vlm::Stabilizer::kFullDirectional));
    EXPECT_FALSE(c.UsingBuggyOldDirectional());  // G still identity
    c.SetTransformState(CameraTransform(k.yaw, k.pitch, k.roll, 0.0f));
    c.UpdateFrame(vlm::IdxTimed(0, 10.0));
    ASSERT_TRUE(c.UsingBuggyOldDirectional());
    ExpectSameRotation(c.GetCameraRotation(), k.want);
  }

  // F is conjugated into M and multiplied back in front of B.
  BaseCameraController c;
  const glm::quat f = R(0.6f, kX);
  c.SetFacingRotation(f);
  c.SetGyroFilter(FixedFilter(R(0.5f, kY), true, vlm::Stabilizer::kFullDirectional));
  c.UpdateFrame(vlm::IdxTimed(0, 10.0));
  const glm::quat m = glm::inverse(f) * R(0.5f, kY) * f;
  const float heading = std::atan2(2 * (m.y * m.w - m.x * m.z), 1 - 2 * m.y * m.y - 2 * m.z * m.z);
  const float bank = std::atan2(2 * (m.x * m.w - m.y * m.z), 1 - 2 * m.x * m.x - 2 * m.z * m.z);
  ExpectSameRotation(c.GetCameraRotation(), f * R(heading, kY) * R(bank, kX));

  // A pure roll change leaves B alone.
  const glm::quat before = c.GetCameraRotation();
  c.SetRoll(0.3f);
  ExpectSameRotation(c.GetCameraRotation(), before * R(0.3f, kZ));
}

TEST(BaseCameraController, OldDirectionalOnlyForItsCase) {
  const glm::quat g = R(0.5f, kY);
  const struct {
    const char* name;
    bool twoLens;
    vlm::Stabilizer::STABTYPE type;
    bool want;
  } cases[] = {
      {"two lenses, full directional", true, vlm::Stabilizer::kFullDirectional, true},
      {"one lens", false, vlm::Stabilizer::kFullDirectional, false},
      {"z directional", true, vlm::Stabilizer::kZDirectional, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    BaseCameraController c;
    c.SetGyroFilter(FixedFilter(g, k.twoLens, k.type));
    c.UpdateFrame(vlm::IdxTimed(0, 10.0));
    EXPECT_EQ(c.UsingBuggyOldDirectional(), k.want);
  }
  // A tracking filter never uses it.
  BaseCameraController c;
  auto tracking = TrackingFilter();
  tracking->lensOffset = TwoLensOffset();
  c.SetGyroFilter(tracking);
  EXPECT_FALSE(c.UsingBuggyOldDirectional());
  GyroFilter::Lock lock(tracking->mutex);
  EXPECT_TRUE(c.IsGyroFilterTrackOrientation(lock));
}

TEST(BaseCameraController, TrackedOrientationExchange) {
  BaseCameraController c;
  auto filter = TrackingFilter();
  c.SetGyroFilter(filter);

  std::string log = vlm_test::CapturedLog([&] {
    c.SetYaw(0.3f);
    c.SetPitch(0.1f);
  });
  EXPECT_NE(log.find("set yaw without frame timestamp given, this may cause camera rotation "
                     "unexpected"),
            std::string::npos);
  EXPECT_NE(log.find("set pitch without frame timestamp given"), std::string::npos);
  EXPECT_FLOAT_EQ(c.GetYaw(), 0.3f);

  // The first frame feeds the user's view back, then reads it from the filter.
  log = vlm_test::CapturedLog([&] { c.UpdateFrame(vlm::IdxTimed(0, 500.0)); });
  EXPECT_NE(log.find("reset euler angle, frame segment: 0 pts: 500ms, gyro time: 0.5s"),
            std::string::npos)
      << log;
  EXPECT_NEAR(c.GetYaw(), 0.3f, 1e-5f);
  EXPECT_NEAR(c.GetPitch(), 0.1f, 1e-5f);
  ExpectQuat(c.GetGyroOrientation(), glm::quat(1, 0, 0, 0));
  const float synced = c.GetYaw();

  // Within 0.01: not fed back, the filter's angle wins.
  c.SetYaw(synced + 0.005f);
  log = vlm_test::CapturedLog([&] { c.UpdateFrame(vlm::IdxTimed(0, 500.0)); });
  EXPECT_FALSE(vlm_test::Contains(log, "reset euler angle"));
  EXPECT_NEAR(c.GetYaw(), synced, 1e-6f);

  // Beyond 0.01: fed back first.
  c.SetYaw(synced + 0.02f);
  c.UpdateFrame(vlm::IdxTimed(0, 500.0));
  EXPECT_NEAR(c.GetYaw(), synced + 0.02f, 1e-5f);

  // A new frame without a view change reads the filter only.
  log = vlm_test::CapturedLog([&] { c.UpdateFrame(vlm::IdxTimed(0, 540.0)); });
  EXPECT_FALSE(vlm_test::Contains(log, "reset euler angle"));
  EXPECT_EQ(c.GetLastFramePosition().time_ms, 540.0);
}

TEST(BaseCameraController, FailuresKeepTheView) {
  BaseCameraController c;
  c.SetYaw(0.2f);
  EXPECT_TRUE(vlm_test::Contains(
      vlm_test::CapturedLog([&] { c.UpdateFrame(vlm::IdxTimed(0, 10.0)); }),
      "update frame, but no filter set yet"));
  EXPECT_EQ(c.GetLastFramePosition().time_ms, -1.0);

  // Tracking, but the adaptive filter is not there yet.
  c.SetGyroFilter(TrackingFilter(false));
  const std::string log = vlm_test::CapturedLog([&] { c.UpdateFrame(vlm::IdxTimed(1, 10.0)); });
  EXPECT_NE(log.find("failed get angle from filter, gyro time: "), std::string::npos) << log;
  EXPECT_NE(log.find(" (segment: 1, pts: 10) ms"), std::string::npos) << log;
  EXPECT_FLOAT_EQ(c.GetYaw(), 0.2f);
  EXPECT_EQ(c.GetLastFramePosition().time_ms, -1.0);
}

TEST(BaseCameraController, AppliesToTheEngineCamera) {
  BaseCameraController c;
  c.SetFov(1.2f);
  c.SetAspect(1.5f);
  Oryol::PerspectiveCamera camera(0.5f, 1.0f, "PerspectiveCamera", kY);
  c.ApplyToCamera(camera);
  EXPECT_FLOAT_EQ(camera.GetFov(), 1.2f);
  EXPECT_FLOAT_EQ(camera.GetAspect(), 1.5f);
  EXPECT_FLOAT_EQ(camera.GetNear(), 0.01f);
  EXPECT_FLOAT_EQ(camera.GetFar(), 2000.0f);
  EXPECT_FLOAT_EQ(camera.GetZoom(), 1.0f);
  EXPECT_EQ(camera.GetWorldMatrix()[3], glm::vec4(0, 0, 0, 1));

  // Outside the sphere the camera sits at `distance` along its own +z.
  c.SetTransformState(CameraTransform(0.5f, 0.2f, 0.0f, 2.0f));
  c.ApplyToCamera(camera);
  const glm::vec3 back = glm::mat3_cast(c.GetCameraRotation()) * glm::vec3(0, 0, 2);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(camera.GetWorldMatrix()[3][i], back[i], 1e-5f);
}

TEST(BaseCameraController, PickingRoundTrips) {
  BaseCameraController c;
  c.SetTransformState(CameraTransform(0.8f, -0.3f, 0.2f, 0.0f));
  c.SetFacingRotation(R(0.4f, kY));
  c.SetAspect(16.0f / 9.0f);
  const glm::vec2 points[] = {{0.5f, 0.5f}, {0.1f, 0.2f}, {0.9f, 0.75f}, {0.0f, 1.0f}};
  for (const glm::vec2& p : points) {
    glm::vec3 dir;
    ASSERT_TRUE(c.ScreenToSpherePoint(p, dir));
    EXPECT_NEAR(glm::length(dir), 1.0f, 1e-4f);
    glm::vec2 back;
    ASSERT_TRUE(c.SphereToScreenPoint(dir, back));
    EXPECT_NEAR(back.x, p.x, 1e-4f);
    EXPECT_NEAR(back.y, p.y, 1e-4f);
  }
  // The view centre is the camera's -z.
  glm::vec3 dir;
  ASSERT_TRUE(c.ScreenToSpherePoint({0.5f, 0.5f}, dir));
  const glm::vec3 forward = glm::mat3_cast(c.GetCameraRotation()) * glm::vec3(0, 0, -1);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(dir[i], forward[i], 1e-4f);
  // Behind the camera: refused.
  glm::vec2 point;
  EXPECT_FALSE(c.SphereToScreenPoint(-forward, point));
}

}  // namespace
}  // namespace zelrender
