// The event on a real offscreen context: a fence after submitted draws passes.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <clocale>

#include "Core/private/qt/PlatformSetup.h"
#include "Gfx/private/gfxState.h"
#include "Util/GPUSyncEvent.h"
#include "vlm_test/qt_sanitizer_defaults.h"

using namespace Oryol;

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    PlatformSetupStage0();
    static int argc = 1;
    static char name[] = "zelrender_gpu_sync_gl_test";
    static char* argv[] = {name, nullptr};
    app = new QGuiApplication(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    PlatformSetupStage1(app);
  }
  QGuiApplication* app = nullptr;  // kept: the surface pool belongs to it
};
const auto* const registered = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

TEST(GPUSyncEventGLTest, AFenceAfterDrawsPasses) {
  Gfx gfx;
  GfxSetup setup = GfxSetup::Offscreen(nullptr, nullptr);
  setup.Width = 256;
  setup.Height = 256;
  gfx.Setup(setup);
  ASSERT_TRUE(gfx.IsValid());
  {
    zelrender::GPUSyncEvent event(true);
    for (int frame = 0; frame < 3; frame++) {
      SCOPED_TRACE(frame);
      gfx.BeginFrame();
      PassAction clear = PassAction::Clear(glm::vec4(frame * 0.3f, 0.2f, 0.1f, 1.0f));
      gfx.BeginPass(clear);
      gfx.EndPass();
      event.Singal(&gfx);
      gfx.CommitFrame();
      EXPECT_TRUE(event.WaitSubmitedDraw(5000));
    }
    // Finished work passes a poll too.
    gfx.BeginFrame();
    gfx.BeginPass();
    gfx.EndPass();
    event.Singal(&gfx);
    gfx.CommitFrame();
    gfx.WaitFinish();
    EXPECT_TRUE(event.WaitSubmitedDraw(0));
    // Left pending: the event's fence is deleted with it, while the context is current.
    event.Singal(&gfx);
  }
  auto& dm = gfx.privState()->displayManager;
  ASSERT_TRUE(dm.OffscreenContext()->makeCurrent(dm.OffscreenSurface()));
  gfx.Discard();
}

}  // namespace
