// The render model base on an offscreen graphics layer: Init once per context, the texture
// check before drawing (more textures than needed still draw), the rounded content viewport
// given to the scene, and the unresolved viewport handed to the model's hook.
#include <gtest/gtest.h>

#include "RenderModel/RenderModel.h"
#include "app_gfx_test.h"
#include "av_toolbox/MediaSample.h"
#include "vlm_test/log_capture.h"

namespace zelrender {
namespace {

class CountingModel : public RenderModel {
 public:
  CountingModel() : RenderModel(RenderModelType(RenderModelType::PLANE)) {}
  int RequiredTextureCount(VideoStream) const override { return 2; }
  float PreferredContentAspectRatio() const override { return 1.0f; }
  void OnInit() override { inits++; }
  void OnBeforeRender(const glm::vec4& viewport) override { before.push_back(viewport); }
  void OnAfterRender() override { after++; }
  int inits = 0;
  int after = 0;
  std::vector<glm::vec4> before;
};

std::shared_ptr<FrameTextureData> Record(int count) {
  std::vector<TextureData> entries(static_cast<size_t>(count));
  return std::make_shared<FrameTextureData>(entries);
}

class RenderModelGlTest : public gfx_test::AppGfxTest {};

TEST_F(RenderModelGlTest, InitOnceThenDrawWhenTheTexturesSuffice) {
  CountingModel model;
  model.Init(&ctx);
  model.Init(&ctx);
  EXPECT_TRUE(model.IsInited());
  EXPECT_EQ(model.inits, 1);
  EXPECT_EQ(model.GetAppContext(), &ctx);

  // Before any frame the scene draws without the check.
  EXPECT_EQ(model.RenderScene({0, 0, 16, 8}), 0);
  const struct {
    int textures;
    int result;
    bool warned;
  } cases[] = {{2, 0, false}, {3, 0, true}, {1, -1, false}};  // the third is within 100 frames
  for (const auto& c : cases) {
    model.UpdateMediaTextures({Record(c.textures)}, vlm::IdxTimed(0.0));
    int result = 1;
    const std::string log =
        vlm_test::CapturedLog([&] { result = model.RenderScene({0.4f, 0, 16.6f, 8}); });
    EXPECT_EQ(result, c.result) << c.textures;
    EXPECT_EQ(vlm_test::Contains(log, "require texture count: 2, now have: "), c.warned)
        << c.textures << ": " << log;
  }
  // Drawn three times; the hook sees the viewport as given, the scene the fitted one rounded.
  EXPECT_EQ(model.after, 3);
  ASSERT_EQ(model.before.size(), 3u);
  EXPECT_EQ(model.before[2], glm::vec4(0.4f, 0, 16.6f, 8));
  const int* v = model.GetScene()->renderViewport_;
  // Fit: 8 wide, x = 0.4 + nearest((16.6 - 8) / 2) = 4.4, stored as 4.
  EXPECT_EQ((std::vector<int>{v[0], v[1], v[2], v[3]}), (std::vector<int>{4, 0, 8, 8}));
}

}  // namespace
}  // namespace zelrender
