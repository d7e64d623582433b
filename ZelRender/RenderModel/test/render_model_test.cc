// The render models' answers that need no GL: type categories, layouts, content fitting and
// the serial id of an empty model.
#include <gtest/gtest.h>

#include "RenderModel/ModelLayout.h"
#include "RenderModel/RenderModel.h"
#include "RenderModel/RenderModelType.h"
#include "vlm_test/log_capture.h"

namespace zelrender {
namespace {

TEST(RenderModelType, CategoryByType) {
  const struct {
    int type;
    int category;
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 0}, {10, 0},
               {11, 2}, {12, 2}, {13, 2}, {14, 0}, {20, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(RenderModelType(c.type).GetCategory(), c.category) << c.type;
  }
}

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

TEST(RenderModel, ResolveContentViewportByModeAndAspect) {
  const struct {
    ContentMode mode;
    float aspect;
    glm::vec4 viewport;
    glm::vec4 expected;
  } cases[] = {
      {ContentMode::FILL, 2, {0, 0, 800, 800}, {0, 0, 800, 800}},
      {ContentMode::ASPECT_FIT, 0, {0, 0, 800, 800}, {0, 0, 800, 800}},
      {ContentMode::ASPECT_FIT, 2, {0, 0, 800, 800}, {0, 200, 800, 400}},
      {ContentMode::ASPECT_FIT, 0.5f, {10, 0, 800, 800}, {210, 0, 400, 800}},
      {ContentMode::ASPECT_FILL, 2, {0, 0, 800, 800}, {-400, 0, 1600, 800}},
  };
  for (const auto& c : cases) {
    RenderModel model{RenderModelType(20)};
    model.contentMode_ = c.mode;
    model.preferredAspectRatio_ = c.aspect;
    EXPECT_EQ(model.ResolveContentViewport(c.viewport), c.expected) << c.aspect;
  }
}

TEST(RenderModel, EmptyModelAnswersNoSerialIdAndDrawsNothing) {
  RenderModel model{RenderModelType(20)};
  EXPECT_EQ(model.GetCurrentMediaTextureTimeMs(), 0.0);
  int serial = 0;
  const std::string log =
      vlm_test::CapturedLog([&] { serial = model.GetCurrentMediaTextureSrcSerialId(); });
  EXPECT_EQ(serial, -1);
  EXPECT_TRUE(vlm_test::Contains(log, "current texture is empty, please check you have set it"));
  EXPECT_EQ(model.ToCompositeRenderModel(), nullptr);
  EXPECT_EQ(model.mediaTimeMs_, 0.0);
  EXPECT_EQ(model.fixedContentSize_, glm::vec2(0.0f));
}

}  // namespace
}  // namespace zelrender
