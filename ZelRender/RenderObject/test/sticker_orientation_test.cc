// Sticker orientations: the shortest arc and the upright form, and the rotation about the
// sticker's own axis.
#include <gtest/gtest.h>

#include <cmath>

#include "RenderObject/StickerRenderObject.h"

using namespace zelrender;

namespace {

glm::vec3 Apply(const glm::mat4& m, const glm::vec3& v) { return glm::vec3(m * glm::vec4(v, 0.0f)); }

void ExpectVec(const glm::vec3& a, const glm::vec3& b) {
  EXPECT_NEAR(a.x, b.x, 1e-5f);
  EXPECT_NEAR(a.y, b.y, 1e-5f);
  EXPECT_NEAR(a.z, b.z, 1e-5f);
}

}  // namespace

TEST(StickerOrientation, TakesTheRestDirectionOntoThePosition) {
  struct Case {
    const char* name;
    glm::vec3 position;
    bool shortestArc;
  };
  const float h = std::sqrt(0.5f);
  const Case cases[] = {
      {"rest, shortest", {0, -1, 0}, true},    {"rest, upright", {0, -1, 0}, false},
      {"opposite, shortest", {0, 1, 0}, true}, {"x, upright", {1, 0, 0}, false},
      {"x, shortest", {1, 0, 0}, true},        {"diagonal, upright", {h, 0, -h}, false},
      {"-z, shortest", {0, 0, -1}, true},      {"-z, upright", {0, 0, -1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const glm::mat4 r = StickerRenderObject::Orientation(c.position, c.shortestArc);
    ExpectVec(Apply(r, {0, -1, 0}), c.position);
    EXPECT_NEAR(glm::determinant(glm::mat3(r)), 1.0f, 1e-5f);
  }
  // The rest position gives the identity; the opposite one the half turn about x.
  const glm::mat4 rest = StickerRenderObject::Orientation({0, -1, 0}, true);
  ExpectVec(Apply(rest, {1, 0, 0}), {1, 0, 0});
  ExpectVec(Apply(rest, {0, 0, 1}), {0, 0, 1});
  const glm::mat4 opposite = StickerRenderObject::Orientation({0, 1, 0}, true);
  ExpectVec(Apply(opposite, {1, 0, 0}), {1, 0, 0});
  ExpectVec(Apply(opposite, {0, 0, 1}), {0, 0, -1});
  // Upright: the sticker's up (z) keeps pointing up the sphere (+y) at the equator.
  ExpectVec(Apply(StickerRenderObject::Orientation({1, 0, 0}, false), {0, 0, 1}), {0, -1, 0});
}
