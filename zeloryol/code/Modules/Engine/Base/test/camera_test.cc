/*
 * Checks camera projection matrices, their caching and the view matrix, then the culling planes
 * built from such matrices. Expected numbers are worked out by hand or taken from glm's own
 * perspective and ortho functions. The last tests join both halves by passing projection * view to
 * Frustum, and confirm that a matrix without usable planes stops the program.
 */
#include "Engine/Base/Camera.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include <glm/gtc/matrix_transform.hpp>

#include "Engine/Base/Frustum.h"

using namespace Oryol;

namespace {

const float kHalfPi = float(M_PI / 2);

// With a 90 degree field of view tan(45) is 1, so m11 is 1 and m00 is 1 / aspect = 0.5. Zoom
// multiplies both, while the x and y scales multiply one each.
TEST(PerspectiveCameraTest, ProjectionTable) {
  struct Case {
    const char* what;
    float zoom, xScale, yScale;
    float m00, m11;
  };
  const Case cases[] = {
      {"fov 90, aspect 2", 1, 1, 1, 0.5f, 1.0f},
      {"zoom 2 narrows", 2, 1, 1, 1.0f, 2.0f},
      {"x scale 2", 1, 2, 1, 1.0f, 1.0f},
      {"y scale 2", 1, 1, 2, 0.5f, 2.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PerspectiveCamera cam(kHalfPi, 2.0f, "cam", {0, 1, 0});
    cam.SetZoom(c.zoom);
    cam.SetXScale(c.xScale);
    cam.SetYScale(c.yScale);
    const glm::mat4 p = cam.GetProjectionMatrix();
    EXPECT_NEAR(p[0][0], c.m00, 1e-5f);
    EXPECT_NEAR(p[1][1], c.m11, 1e-5f);
    EXPECT_NEAR(p[2][0], 0.0f, 1e-6f);
    EXPECT_NEAR(p[2][1], 0.0f, 1e-6f);
    // The depth terms are -(far + near) / (far - near) and -2 * far * near / (far - near), here
    // with near 0.01 and far 2000.
    EXPECT_FLOAT_EQ(p[2][2], -2000.01f / 1999.99f);
    EXPECT_EQ(p[2][3], -1.0f);
    EXPECT_FLOAT_EQ(p[3][2], -2.0f * 2000.0f * 0.01f / 1999.99f);
    EXPECT_EQ(p[3][3], 0.0f);
  }
  // Same as the GL frustum of the same planes.
  PerspectiveCamera cam(1.0f, 1.5f, "cam", {0, 1, 0});
  cam.SetNear(0.5f);
  cam.SetFar(100.0f);
  const glm::mat4 ref = glm::perspective(1.0f, 1.5f, 0.5f, 100.0f);
  const glm::mat4 p = cam.GetProjectionMatrix();
  for (int c = 0; c < 4; c++) {
    for (int r = 0; r < 4; r++) EXPECT_NEAR(p[c][r], ref[c][r], 1e-5f);
  }
}

TEST(PerspectiveCameraTest, EffectiveFovAndCopy) {
  PerspectiveCamera cam(kHalfPi, 2.0f, "cam", {0, 1, 0});
  EXPECT_NEAR(cam.GetEffectFov(), kHalfPi, 1e-6f);
  cam.SetYScale(2.0f);
  // The y scale of 2 halves the tangent: 2 * atan(1 / 2) is 53.1301 degrees.
  EXPECT_NEAR(cam.GetEffectFov() * 180.0f / float(M_PI), 53.1301f, 1e-3f);
  cam.SetZoom(0.5f);
  // Zoom 0.5 cancels the y scale of 2, which brings back the full 90 degrees.
  EXPECT_NEAR(cam.GetEffectFov(), kHalfPi, 1e-6f);

  PerspectiveCamera other(0.3f, 1.0f, "other", {0, 1, 0});
  // Fills the cache of the target first, so a copy that failed to mark it dirty would show up in
  // the matrix comparison at the end.
  other.GetProjectionMatrix();
  cam.SetNear(1.0f);
  cam.SetFar(10.0f);
  cam.SetXScale(3.0f);
  cam.CopyProjectionTo(other);
  EXPECT_EQ(other.GetFov(), kHalfPi);
  EXPECT_EQ(other.GetAspect(), 2.0f);
  EXPECT_EQ(other.GetNear(), 1.0f);
  EXPECT_EQ(other.GetFar(), 10.0f);
  EXPECT_EQ(other.GetZoom(), 0.5f);
  EXPECT_EQ(other.GetXScale(), 3.0f);
  EXPECT_EQ(other.GetYScale(), 2.0f);
  EXPECT_EQ(other.GetProjectionMatrix(), cam.GetProjectionMatrix());
}

// Projection caches are visible through a changed member that the next call ignores until
// the dirty flag is set again.
TEST(CameraTest, ProjectionRecomputedOnlyWhenDirty) {
  OrthographicCamera ortho;
  const glm::mat4 first = ortho.GetProjectionMatrix();
  ortho.zoom_ = 2.0f;
  EXPECT_EQ(ortho.GetProjectionMatrix(), first);
  ortho.projectionDirty_ = true;
  // Zoom 2 shrinks the window from -1..1 to -0.5..0.5, and 2 / width gives 2.
  EXPECT_NEAR(ortho.GetProjectionMatrix()[0][0], 2.0f, 1e-6f);
  EXPECT_FALSE(ortho.projectionDirty_);

  PerspectiveCamera cam(kHalfPi, 2.0f, "cam", {0, 1, 0});
  EXPECT_NEAR(cam.GetProjectionMatrix()[0][0], 0.5f, 1e-6f);
  // Unlike the direct write to zoom_ above, the setter has to mark the projection dirty itself: 1
  // / aspect goes from 0.5 to 1.
  cam.SetAspect(1.0f);
  EXPECT_NEAR(cam.GetProjectionMatrix()[0][0], 1.0f, 1e-6f);
  EXPECT_NEAR(cam.GetProjectionMatrix()[0][0], 1.0f, 1e-6f);
}

TEST(OrthographicCameraTest, Defaults) {
  OrthographicCamera cam;
  EXPECT_EQ(cam.Name(), "OrthographicCamera");
  EXPECT_EQ(cam.UpAxis(), glm::vec3(0, 1, 0));
  EXPECT_TRUE(cam.IsCamera());
  EXPECT_FALSE(cam.IsRenderObject());
  EXPECT_EQ(cam.GetLeft(), -1.0f);
  EXPECT_EQ(cam.GetRight(), 1.0f);
  EXPECT_EQ(cam.GetTop(), 1.0f);
  EXPECT_EQ(cam.GetBottom(), -1.0f);
  const glm::mat4 p = cam.GetProjectionMatrix();
  EXPECT_EQ(p[0][0], 1.0f);
  EXPECT_EQ(p[1][1], 1.0f);
  // These are -2 / (far - near) and -(far + near) / (far - near) with near 0.1 and far 2000.
  EXPECT_FLOAT_EQ(p[2][2], -2.0f / 1999.9f);
  EXPECT_FLOAT_EQ(p[3][2], -2000.1f / 1999.9f);
  EXPECT_EQ(p[3][3], 1.0f);
  EXPECT_EQ(p[3][0], 0.0f);
  EXPECT_EQ(p[3][1], 0.0f);

  // An off-centre window matches the GL orthographic matrix.
  cam.left_ = 0;
  cam.right_ = 4;
  cam.bottom_ = 1;
  cam.top_ = 3;
  cam.zoom_ = 2;
  cam.projectionDirty_ = true;
  // The window 0..4 by 1..3 has its centre at (2, 2) and half sizes 2 and 1. Zoom 2 halves those
  // around the centre, giving 1..3 by 1.5..2.5.
  const glm::mat4 ref = glm::ortho(1.0f, 3.0f, 1.5f, 2.5f, 0.1f, 2000.0f);
  const glm::mat4 q = cam.GetProjectionMatrix();
  for (int c = 0; c < 4; c++) {
    for (int r = 0; r < 4; r++) EXPECT_NEAR(q[c][r], ref[c][r], 1e-5f);
  }
}

TEST(CameraTest, ViewMatrixIsTheInverseWorldMatrix) {
  PerspectiveCamera cam(kHalfPi, 1.0f, "cam", {0, 1, 0});
  cam.SetPosition({0, 0, 5});
  // The camera stands at z = 5 and looks down its negative z axis, so the world origin lies 5
  // units in front of it, at z = -5.
  const glm::vec4 origin = cam.GetInverseWorldMatrix() * glm::vec4(0, 0, 0, 1);
  EXPECT_NEAR(origin.z, -5.0f, 1e-6f);
}

// The identity matrix bounds the cube from -1 to 1 on each axis. For x = 2 the right plane gives a
// signed distance of -1, within a tolerance of 1.5; x = 2.6 gives -1.6 and falls outside.
TEST(FrustumTest, Containment) {
  const Frustum identity(glm::mat4(1.0f));
  struct Case {
    const char* what;
    glm::vec3 point;
    float tolerance;  // negative: Contains
    bool inside;
  };
  const Case cases[] = {
      {"origin", {0, 0, 0}, -1, true},
      {"outside the right plane", {2, 0, 0}, -1, false},
      {"on the right plane", {1, 0, 0}, -1, true},
      {"inside the tolerance", {2, 0, 0}, 1.5f, true},
      {"outside the tolerance", {2.6f, 0, 0}, 1.5f, false},
      {"behind the near plane", {0, 0, -1.5f}, -1, false},
      {"below", {0, -1.01f, 0}, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool inside = c.tolerance < 0 ? identity.Contains(c.point)
                                        : identity.ContainsWithTolerance(c.point, c.tolerance);
    EXPECT_EQ(inside, c.inside);
  }
  // Row 3 plus row 0 is (1, 0, 0, 1): the normal points inwards along x, and the constant 1 is
  // stored as distance -1.
  EXPECT_EQ(identity.planes[Frustum::Left].normal, glm::vec3(1, 0, 0));
  EXPECT_EQ(identity.planes[Frustum::Left].distance, -1.0f);

  // A perspective camera's frustum holds what lies in front of it within the view.
  PerspectiveCamera cam(kHalfPi, 1.0f, "cam", {0, 1, 0});
  // Including the inverse world matrix puts the planes in world space, so world points can be
  // tested directly.
  const Frustum view(cam.GetProjectionMatrix() * cam.GetInverseWorldMatrix());
  EXPECT_TRUE(view.Contains({0, 0, -10}));
  // At 90 degrees and aspect 1 the half width equals the depth: at depth 10, x = 9 is inside and x
  // = 11 is not.
  EXPECT_TRUE(view.Contains({9, 0, -10}));
  EXPECT_FALSE(view.Contains({11, 0, -10}));
  EXPECT_FALSE(view.Contains({0, 0, 10}));
  EXPECT_FALSE(view.Contains({0, 0, -2001}));
}

TEST(FrustumDeathTest, ADegeneratePlaneStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // EXPECT_DEATH matches stderr only, so the child process sends its stdout there. A zero matrix
  // yields a plane normal of length 0, which PlaneT::Set asserts against.
  EXPECT_DEATH(
      {
        std::fflush(stdout);
        dup2(2, 1);
        Frustum f(glm::mat4(0.0f));
      },
      "ORYOL ASSERT: length != 0\n");
}

}  // namespace
