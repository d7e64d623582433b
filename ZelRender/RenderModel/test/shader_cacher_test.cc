// The shader cache on an offscreen graphics layer: the 38 programs it makes serve later
// requests under the same setup names, from the filters and objects that use them too, until
// Destroy releases them; then the next request compiles its program again.
#include "RenderModel/ShaderCacher.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "Filters/ColorAdjustment/BeautifyFilters.h"
#include "Filters/ColorAdjustment/LutFilter.h"
#include "Filters/Composite/BlendFilters.h"
#include "Filters/Effect/EffectFilters.h"
#include "Gfx/private/gfxState.h"
#include "MediaTexture/FrameTextureData.h"
#include "MediaTexture/MediaTexture.h"
#include "RenderObject/PlaneRenderObject.h"
#include "app_gfx_test.h"
#include "test_support/render_object_test_support.h"
#include "vlm_test/log_capture.h"

namespace zelrender {
namespace {

// Creation order, the three-member families as RGB, _YUV, _NV12.
std::vector<std::string> TableNames() {
  std::vector<std::string> names = {"NV12ToRGBProgram",   "YUV420PToRGBProgram",
                                    "NormalProgram",      "NormalProgram_YUV",
                                    "NormalProgram_NV12", "NormalProgramSingleFetch",
                                    "Remap"};
  for (const char* family :
       {"DynamicVertexDoubleFisheyeRenderProgram",
        "DynamicVertexDoubleFisheye2TexturesRenderProgram",
        "DynamicVertexSingleFisheyeRenderProgram", "DynamicStitchDoubleFisheyeRenderProgram",
        "DynamicStitchDoubleFisheye2TextureRenderProgram",
        "DynamicStitchDoubleFisheyeStitchProgram",
        "DynamicStitchDoubleFisheye2TextureStitchProgram"}) {
    for (const char* suffix : {"", "_YUV", "_NV12"}) names.push_back(std::string(family) + suffix);
  }
  for (int level = 1; level <= 5; level++) {
    names.push_back("BeautifyLevel" + std::to_string(level) + "Program");
  }
  for (const char* name : {"LutProgram", "AlphaBlendProgram", "AlphaMaskBlendProgram",
                           "WatermarkProgram", "LottieProgram"}) {
    names.push_back(name);
  }
  return names;
}

TEST(ShaderCacherSetupsTest, AreTheTableInOrderEachUnderItsProgramsName) {
  std::vector<std::string> names;
  for (const Oryol::ShaderSetup& setup : ShaderCacher::Setups()) {
    EXPECT_TRUE(setup.Locator.IsShared()) << setup.Locator.Location.AsCStr();
    names.push_back(setup.Locator.Location.AsCStr());
  }
  EXPECT_EQ(names.size(), 38u);
  EXPECT_EQ(names, TableNames());
}

class ShaderCacherTest : public gfx_test::AppGfxTest {
 protected:
  Oryol::_priv::shaderPool& Shaders() { return gfx().privState()->resourceContainer.shaders; }
  int FreeShaderSlots() { return Shaders().NumFreeSlots(); }
  // Requests every cached set-up again; the ids they are served.
  std::vector<Oryol::Id> RequestAll() {
    std::vector<Oryol::Id> ids;
    for (const Oryol::ShaderSetup& setup : ShaderCacher::Setups()) {
      ids.push_back(gfx().CreateResource(setup));
    }
    return ids;
  }
  void TearDown() override {
    TearDownGfx([this] {
      filters.clear();
      scene.reset();
    });
  }
  std::vector<std::shared_ptr<FilterObject>> filters;
  std::unique_ptr<test::OffscreenScene> scene;
};

TEST_F(ShaderCacherTest, CachedProgramsServeLaterRequestsUntilDestroyed) {
  const int empty = FreeShaderSlots();
  ShaderCacher cacher;
  EXPECT_FALSE(cacher.label.IsValid());
  cacher.Destroy();  // nothing cached: nothing happens
  EXPECT_FALSE(cacher.label.IsValid());
  cacher.appContext = &ctx;
  const std::string log = vlm_test::CapturedLog([&] { cacher.Create(); });
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(\[make shader cache\] in \[[0-9]+ ms\])")))
      << log;
  ASSERT_TRUE(cacher.label.IsValid());
  EXPECT_EQ(FreeShaderSlots(), empty - 38);

  // Requests for the cached setup names make nothing new: 38 compiled shaders, one per name.
  const std::vector<Oryol::Id> ids = RequestAll();
  EXPECT_EQ(FreeShaderSlots(), empty - 38);
  std::set<Oryol::Id> distinct;
  for (size_t i = 0; i < ids.size(); i++) {
    SCOPED_TRACE(TableNames()[i]);
    EXPECT_TRUE(ids[i].IsValid());
    distinct.insert(ids[i]);
  }
  EXPECT_EQ(distinct.size(), 38u);

  // Destroy releases every program it made: once collected, their slots are free again.
  cacher.Destroy();
  EXPECT_FALSE(cacher.label.IsValid());
  gfx().GarbageCollect();
  EXPECT_EQ(FreeShaderSlots(), empty);
  for (size_t i = 0; i < ids.size(); i++) {
    SCOPED_TRACE(TableNames()[i]);
    EXPECT_EQ(Shaders().Lookup(ids[i]), nullptr);
  }
  cacher.Destroy();  // a second call does nothing
  EXPECT_FALSE(cacher.label.IsValid());
  EXPECT_EQ(FreeShaderSlots(), empty);
}

TEST_F(ShaderCacherTest, AfterDestroyTheNextRequestsCompileTheirProgramsAgain) {
  const int empty = FreeShaderSlots();
  ShaderCacher cacher;
  cacher.appContext = &ctx;
  cacher.Create();
  const std::vector<Oryol::Id> cached = RequestAll();
  cacher.Destroy();

  // A new object asking for a cached program compiles it, before and after the collection.
  filters = {std::make_shared<LutFilter>(false)};
  filters.back()->Init(&ctx);
  ASSERT_TRUE(filters.back()->HasInited());
  EXPECT_EQ(FreeShaderSlots(), empty - 38 - 1);
  gfx().GarbageCollect();
  EXPECT_EQ(FreeShaderSlots(), empty - 1);

  // A later Create compiles the other 37 again and finds the filter's.
  cacher.Create();
  EXPECT_EQ(FreeShaderSlots(), empty - 38);
  const std::vector<Oryol::Id> again = RequestAll();
  ASSERT_EQ(again.size(), cached.size());
  for (size_t i = 0; i < again.size(); i++) {
    SCOPED_TRACE(TableNames()[i]);
    EXPECT_TRUE(again[i].IsValid());
    EXPECT_NE(again[i], cached[i]);
  }
  // Its Destroy releases only what it made: the filter's program stays.
  cacher.Destroy();
  gfx().GarbageCollect();
  EXPECT_EQ(FreeShaderSlots(), empty - 1);
}

TEST_F(ShaderCacherTest, FiltersAndObjectsOfTheTableCompileNothingOnceCached) {
  ShaderCacher cacher;
  cacher.appContext = &ctx;
  cacher.Create();
  const int cached = FreeShaderSlots();
  filters = {std::make_shared<BeautifyLevel3Filter>(), std::make_shared<LutFilter>(false),
             std::make_shared<AlphaBlendFilter>(), std::make_shared<AlphaMaskBlendFilter>(),
             std::make_shared<WatermarkFilter>(), std::make_shared<LottieFilter>()};
  for (const auto& filter : filters) {
    SCOPED_TRACE(filter->GetName());
    filter->Init(&ctx);
    EXPECT_TRUE(filter->HasInited());
    EXPECT_EQ(FreeShaderSlots(), cached);
  }
  // A plain texture object sets up its RGB, YUV and NV12 programs with its first frame.
  scene = std::make_unique<test::OffscreenScene>(&ctx);
  auto plane = std::make_shared<PlaneRenderObject>(1.0f, 1.0f, ImageLayout(), "CachedPlane");
  ASSERT_EQ(scene->Add(plane), 0);
  auto texture = test::MediaTextureFromMat(gfx(), test::GradientRgb(16, 8), "RGB");
  ASSERT_TRUE(plane->UpdateMediaTextures(test::FrameOf({texture}), vlm::IdxTimed(0, 0.0)));
  scene->Render(16, 16);
  EXPECT_EQ(FreeShaderSlots(), cached);
  // A filter whose program is not cached compiles it: the count above does see compiles.
  filters.push_back(std::make_shared<GrayScaleFilter>());
  filters.back()->Init(&ctx);
  EXPECT_EQ(FreeShaderSlots(), cached - 1);
  cacher.Destroy();
}

TEST_F(ShaderCacherTest, NewGraphicsLayerCompilesTheProgramsAgain) {
  ShaderCacher cacher;
  cacher.appContext = &ctx;
  cacher.Create();
  cacher.Destroy();
  TearDownGfx();
  SetUpGfx();
  ASSERT_TRUE(gfx().IsValid());
  const int empty = FreeShaderSlots();
  RequestAll();
  EXPECT_EQ(FreeShaderSlots(), empty - 38);
  // And the cache of the new layer finds them made.
  cacher.Create();
  EXPECT_EQ(FreeShaderSlots(), empty - 38);
  cacher.Destroy();
}

}  // namespace
}  // namespace zelrender
