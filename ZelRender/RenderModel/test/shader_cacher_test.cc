// The shader cache on an offscreen graphics layer: the programs it made serve later requests
// under the same setup names; Destroy gives up the label, and a second call does nothing.
#include "RenderModel/ShaderCacher.h"

#include <gtest/gtest.h>

#include "Programs/ShaderPrograms.h"
#include "Gfx/private/gfxState.h"
#include "app_gfx_test.h"
#include "vlm_test/log_capture.h"

namespace zelrender {
namespace {

class ShaderCacherTest : public gfx_test::AppGfxTest {};

TEST_F(ShaderCacherTest, CachedProgramsServeLaterRequestsUntilDestroyed) {
  const auto freeSlots = [&] { return gfx().privState()->resourceContainer.shaders.NumFreeSlots(); };
  const int empty = freeSlots();
  ShaderCacher cacher;
  EXPECT_FALSE(cacher.label.IsValid());
  cacher.Destroy();  // nothing cached: nothing happens
  cacher.appContext = &ctx;
  const std::string log = vlm_test::CapturedLog([&] { cacher.Create(); });
  EXPECT_TRUE(vlm_test::Contains(log, "[make shader cache] in [")) << log;
  ASSERT_TRUE(cacher.label.IsValid());
  EXPECT_EQ(freeSlots(), empty - 6);

  // Requests for the cached setup names make nothing new.
  for (const Oryol::ShaderSetup& setup :
       {NV12ToRGBProgram::Setup(), YUV420PToRGBProgram::Setup(), NormalProgram::Setup(),
        NormalProgram_YUV::Setup(), NormalProgram_NV12::Setup(), Remap::Setup()}) {
    EXPECT_NE(gfx().CreateResource(setup), Oryol::Id::InvalidId());
  }
  EXPECT_EQ(freeSlots(), empty - 6);

  // The registry keeps named shaders until the Gfx goes; the label is given up.
  cacher.Destroy();
  EXPECT_FALSE(cacher.label.IsValid());
  gfx().GarbageCollect();
  EXPECT_EQ(freeSlots(), empty - 6);
  cacher.Destroy();
  EXPECT_FALSE(cacher.label.IsValid());
}

}  // namespace
}  // namespace zelrender
