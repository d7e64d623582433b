// View points and sphere points: the documented examples, misses and points behind or beside
// the view, and seeded random round trips checked beside glm::project.
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>
#include <random>

#include "RenderModel/ProjectionUtil.h"

using namespace zelrender;

namespace {

const float kPi = 3.1415927f;

// A camera at `position` looking at the origin (camera-to-world).
glm::mat4 LookingAtCentre(const glm::vec3& position) {
  return glm::inverse(glm::lookAt(position, glm::vec3(0.0f), glm::vec3(0, 1, 0)));
}

void ExpectVec(const glm::vec3& a, const glm::vec3& b, float eps = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

}  // namespace

TEST(ProjectionUtil, ViewPointToSphereExamples) {
  glm::vec3 p(9.0f);
  ASSERT_TRUE(ProjectionUtil::ViewPointToSpherePos({0.5f, 0.5f}, p, glm::mat4(1.0f), kPi / 2, 1));
  ExpectVec(p, {0, 0, -1});
  // The right edge at fov 90 and aspect 1: 45 degrees to the right.
  ASSERT_TRUE(ProjectionUtil::ViewPointToSpherePos({1.0f, 0.5f}, p, glm::mat4(1.0f), kPi / 2, 1));
  ExpectVec(p, {0.70710677f, 0, -0.70710677f});
  // Top of the view is +y.
  ASSERT_TRUE(ProjectionUtil::ViewPointToSpherePos({0.5f, 0.0f}, p, glm::mat4(1.0f), kPi / 2, 1));
  EXPECT_GT(p.y, 0.5f);

  // Outside at distance 1.8: the centre ray meets the far side; a ray beside the sphere misses.
  const glm::mat4 outside = LookingAtCentre({0, 0, 1.8f});
  ASSERT_TRUE(ProjectionUtil::ViewPointToSpherePos({0.5f, 0.5f}, p, outside, kPi / 2, 1));
  ExpectVec(p, {0, 0, -1});
  p = glm::vec3(9.0f);
  EXPECT_FALSE(ProjectionUtil::ViewPointToSpherePos({0.0f, 0.0f}, p, outside, kPi / 2, 1));
  EXPECT_EQ(p, glm::vec3(9.0f));
  // Outside and looking away.
  const glm::mat4 away = glm::inverse(glm::lookAt(glm::vec3(0, 0, 1.8f), glm::vec3(0, 0, 5),
                                                  glm::vec3(0, 1, 0)));
  EXPECT_FALSE(ProjectionUtil::ViewPointToSpherePos({0.5f, 0.5f}, p, away, kPi / 2, 1));
  // Inside, off centre, looking away from the centre: the near hit ahead.
  const glm::mat4 inside = glm::inverse(glm::lookAt(glm::vec3(0, 0, 0.5f), glm::vec3(0, 0, 5),
                                                    glm::vec3(0, 1, 0)));
  ASSERT_TRUE(ProjectionUtil::ViewPointToSpherePos({0.5f, 0.5f}, p, inside, kPi / 2, 1));
  ExpectVec(p, {0, 0, 1});
}

TEST(ProjectionUtil, SphereToViewPointExamples) {
  glm::vec2 v(7.0f);
  ASSERT_TRUE(ProjectionUtil::SpherePosToViewPoint({0, 0, -1}, v, glm::mat4(1.0f), kPi / 2, 1));
  EXPECT_NEAR(v.x, 0.5f, 1e-6f);
  EXPECT_NEAR(v.y, 0.5f, 1e-6f);
  // Behind the camera: false, untouched.
  v = glm::vec2(7.0f);
  EXPECT_FALSE(ProjectionUtil::SpherePosToViewPoint({0, 0, 1}, v, glm::mat4(1.0f), kPi / 2, 1));
  EXPECT_EQ(v, glm::vec2(7.0f));
  // In front but outside the view: false, written.
  const glm::vec3 wide = glm::normalize(glm::vec3(-2, 0, -1));
  EXPECT_FALSE(ProjectionUtil::SpherePosToViewPoint(wide, v, glm::mat4(1.0f), kPi / 2, 1));
  EXPECT_LT(v.x, 0.0f);
  EXPECT_NEAR(v.y, 0.5f, 1e-6f);
}

TEST(ProjectionUtil, RandomRoundTripsBesideGlmProject) {
  std::mt19937 rng(20261227);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f), angle(-kPi, kPi);
  int checked = 0;
  for (int i = 0; i < 500; ++i) {
    const float fov = 0.5f + unit(rng) * 1.5f, aspect = 0.5f + unit(rng) * 1.5f;
    // A camera inside the sphere, turned at random.
    glm::mat4 camera = glm::translate(glm::mat4(1.0f), glm::vec3(unit(rng), unit(rng), unit(rng)) * 0.5f);
    camera = glm::rotate(camera, angle(rng), glm::normalize(glm::vec3(unit(rng), unit(rng), unit(rng)) + 0.1f));
    const glm::vec2 view(unit(rng), unit(rng));
    glm::vec3 p;
    ASSERT_TRUE(ProjectionUtil::ViewPointToSpherePos(view, p, camera, fov, aspect));
    EXPECT_NEAR(glm::length(p), 1.0f, 1e-4f);
    glm::vec2 back;
    if (!ProjectionUtil::SpherePosToViewPoint(p, back, camera, fov, aspect)) {
      // Only the edges may fall outside by rounding.
      EXPECT_TRUE(view.x < 1e-3f || view.x > 1 - 1e-3f || view.y < 1e-3f || view.y > 1 - 1e-3f);
      continue;
    }
    EXPECT_NEAR(back.x, view.x, 1e-3f);
    EXPECT_NEAR(back.y, view.y, 1e-3f);
    // glm::project with the same projection and a unit viewport, y down.
    const glm::vec3 win = glm::project(p, glm::inverse(camera),
                                       glm::perspective(fov, aspect, 0.01f, 2000.0f),
                                       glm::vec4(0, 0, 1, 1));
    EXPECT_NEAR(back.x, win.x, 1e-4f);
    EXPECT_NEAR(back.y, 1.0f - win.y, 1e-4f);
    checked++;
  }
  EXPECT_GT(checked, 450);
}
