/*
 * Checks the fisheye mapping against expected values for the rotation matrix, for directions on,
 * off and beyond the lens limit, and for the text form of a lens set. Lens() supplies one fixed
 * calibration and Radius() recomputes its distance polynomial, so the expected coordinates follow
 * from the same numbers. The last test also captures log output to confirm that absent lenses are
 * reported.
 */
#include "Base/FisheyeModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "vlm_test/log_capture.h"

namespace zelrender {
namespace {

// glm stores columns first, so m[c][r] is compared with rows[r][c], which lets the tests write
// matrices as they are read. The fourth row and column must add no translation.
void ExpectRows(const glm::mat4& m, const float rows[3][3]) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(m[c][r], rows[r][c], 1e-3) << r << "," << c;
    EXPECT_FLOAT_EQ(m[3][r], 0.0f);
    EXPECT_FLOAT_EQ(m[r][3], 0.0f);
  }
  EXPECT_FLOAT_EQ(m[3][3], 1.0f);
}

TEST(FisheyeImageModel, RotateMatrix) {
  FisheyeImageModel lens;
  const float level[3][3] = {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}};
  ExpectRows(lens.RotateMatrix(), level);
  // The angle is in degrees: cos 30 is 0.866 and sin 30 is 0.5, mixing the last two rows while the
  // first stays put.
  lens.yaw = 30.0f;
  const float yawed[3][3] = {{0, 0, 1}, {0.5f, 0.866f, 0}, {-0.866f, 0.5f, 0}};
  ExpectRows(lens.RotateMatrix(), yawed);
}

FisheyeImageModel Lens() {
  FisheyeImageModel lens;
  lens.a0 = 2.0f;
  lens.a1 = 10.0f;
  lens.a2 = 0.01f;
  lens.a3 = 0.001f;
  lens.a4 = 0.0001f;
  lens.fov = 200.0f;
  lens.centerX = 960.0f;
  lens.centerY = 540.0f;
  lens.radius = 2.0f;
  lens.normalizer = 4.0f;
  lens.width = 1920;
  lens.height = 1080;
  return lens;
}

// The angle t is in degrees. At 45 the sum is 973.4375, which normalizer 4 and radius 2 turn into
// 486.71875 pixels.
float Radius(const FisheyeImageModel& m, float t) {
  return (m.a0 + m.a1 * t + m.a2 * t * t + m.a3 * t * t * t + m.a4 * t * t * t * t) /
         m.normalizer * m.radius;
}

TEST(FisheyeImageModel, MapUV) {
  const FisheyeImageModel lens = Lens();
  float u = -1.0f;
  float v = -1.0f;
  lens.MapUV(glm::vec4(0, 0, 1, 0), &u, &v);
  EXPECT_FLOAT_EQ(u, (2.0f / 4.0f * 2.0f + 960.0f) / 1920.0f);
  EXPECT_FLOAT_EQ(v, 540.0f / 1080.0f);

  // 45 degrees off axis along +y.
  lens.MapUV(glm::vec4(0, 1, 1, 0), &u, &v);
  EXPECT_NEAR(u, 960.0f / 1920.0f, 1e-5);
  EXPECT_NEAR(v, (Radius(lens, 45.0f) + 540.0f) / 1080.0f, 1e-5);

  // Beyond fov / 2 (100 degrees): 120 degrees along -x lands on the 100-degree circle.
  const float a = 120.0f * 3.14159265f / 180.0f;
  const glm::vec4 beyond(-std::sin(a), 0, std::cos(a), 0);
  lens.MapUV(beyond, &u, nullptr);
  // The radius at 100 degrees is 6051, so u is about -2.65: MapUV results are not limited to 0..1.
  EXPECT_NEAR(u, (960.0f - Radius(lens, 100.0f)) / 1920.0f, 1e-4);
  lens.MapUV(beyond, nullptr, &v);
  EXPECT_NEAR(v, 0.5f, 1e-4);

  // Up to fov / 2 + margin the clamped map agrees; beyond it answers false with (0, 0).
  float cu = -1.0f;
  float cv = -1.0f;
  // Half of fov is 100, so margin 25 admits 120 degrees (limit 125) and margin 15 does not (limit
  // 115).
  EXPECT_TRUE(lens.ClampMapUV(beyond, 25.0f, &cu, &cv));
  EXPECT_FLOAT_EQ(cu, u);
  EXPECT_FALSE(lens.ClampMapUV(beyond, 15.0f, &cu, &cv));
  EXPECT_EQ(cu, 0.0f);
  EXPECT_EQ(cv, 0.0f);
  EXPECT_FALSE(lens.ClampMapUV(beyond, 15.0f, nullptr, nullptr));
}

TEST(FisheyeModel, LensesAndOffset) {
  FisheyeModel model;
  // A model with fewer lenses than asked for (the count comes from the file) maps to (0, 0)
  // with one E record instead of throwing on the render thread.
  float u = 5.0f;
  float v = 5.0f;
  std::string log = vlm_test::CapturedLog([&] { model.MapLeftUV(glm::vec4(0, 0, 1, 0), &u, &v); });
  EXPECT_EQ(u, 0.0f);
  EXPECT_EQ(v, 0.0f);
  EXPECT_TRUE(vlm_test::Contains(log, "fisheye model has 0 lens(es), no lens 0")) << log;
  std::string offset;
  log = vlm_test::CapturedLog([&] { offset = model.GetOffset(); });
  EXPECT_EQ(offset, "");
  EXPECT_TRUE(vlm_test::Contains(log, "fisheye model without lenses has no offset")) << log;
  model.lenses = {Lens(), Lens()};
  model.lenses[1].centerX = 2880.0f;
  model.lenses[1].yaw = 180.0f;
  model.lensType = 10;
  model.lensVersion = 0;
  FisheyeModel oneLens;
  oneLens.lenses = {Lens()};
  u = 5.0f;
  log = vlm_test::CapturedLog([&] { oneLens.MapRightUV(glm::vec4(0, 0, 1, 0), &u, nullptr); });
  EXPECT_EQ(u, 0.0f);
  EXPECT_TRUE(vlm_test::Contains(log, "no lens 1")) << log;
  float ul = 0.0f;
  float ur = 0.0f;
  model.MapLeftUV(glm::vec4(0, 0, 1, 0), &ul, nullptr);
  model.MapRightUV(glm::vec4(0, 0, 1, 0), &ur, nullptr);
  // The centres differ by 2880 - 960 = 1920 pixels, one full width; the yaw of 180 must not affect
  // this.
  EXPECT_NEAR(ur - ul, 1920.0f / 1920.0f, 1e-5);
  EXPECT_EQ(model.GetOffset(),
            "2_2.000_960.000_540.000_0.000_0.000_0.000_2.000_2880.000_540.000_180.000_0.000_0.000_"
            "1920_1080_10");
  model.lensVersion = 3;
  const std::string text = model.GetOffset();
  // The last field packs the version above the low eight bits: 3 * 256 + 10 = 778.
  EXPECT_EQ(text.substr(text.rfind('_') + 1), std::to_string((3 << 8) | 10));
}

}  // namespace
}  // namespace zelrender
