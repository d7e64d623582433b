// The feature probe on a real offscreen context (the platform set-up is the event test's
// environment in this program).
#include <gtest/gtest.h>

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <thread>
#include <vector>

#include "Core/App/AppContext.h"
#include "Gfx/Gfx.h"
#include "Gfx/private/gfxState.h"
#include "Util/GPULimits.h"

using namespace Oryol;

namespace {

TEST(GPULimitsGLTest, AnswersAsTheEngineOnceProbed) {
  AppContext ctx;
  ctx.core()->Setup();
  GfxSetup setup = GfxSetup::Offscreen(nullptr, nullptr);
  setup.Width = 16;
  setup.Height = 16;
  ctx.gfx()->Setup(setup);
  ASSERT_TRUE(ctx.gfx()->IsValid());
  auto& dm = ctx.gfx()->privState()->displayManager;
  ASSERT_TRUE(dm.OffscreenContext()->makeCurrent(dm.OffscreenSurface()));
  QOpenGLContext* mine = QOpenGLContext::currentContext();

  // Concurrent first callers wait for the one probe.
  std::vector<std::thread> callers;
  std::vector<char> first(4, 0);
  for (size_t i = 0; i < first.size(); i++) {
    callers.emplace_back([&first, i] {
      first[i] = zelrender::GPULimits::IsFeatureSupport(GfxFeature::Code(0)) ? 1 : 2;
    });
  }
  for (std::thread& t : callers) t.join();
  for (char answer : first) EXPECT_EQ(answer, first[0]);

  for (int round = 0; round < 2; round++) {
    for (int code = 0; code <= 16; code++) {
      SCOPED_TRACE(code);
      const auto feature = GfxFeature::Code(code);
      EXPECT_EQ(zelrender::GPULimits::IsFeatureSupport(feature), ctx.gfx()->QueryFeature(feature));
    }
  }
  EXPECT_FALSE(zelrender::GPULimits::IsFeatureSupport(GfxFeature::YUVTarget));
  EXPECT_EQ(zelrender::GPULimits::ProbeCount(), 1);
  // The probe ran on a thread of its own: this thread's context is still current.
  EXPECT_EQ(QOpenGLContext::currentContext(), mine);
  ctx.gfx()->Discard();
  ctx.core()->Discard();
}

}  // namespace
