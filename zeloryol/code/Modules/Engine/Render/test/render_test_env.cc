// The render-object tests' helpers of render_test_util.h, over the graphics tests' Qt
// environment (gfx_test_env.cc, compiled into the same program).
#include "Gfx/private/gfxState.h"
#include "render_test_util.h"

using namespace Oryol;

namespace render_test {

RecordingLogger& Lines() { return gfx_test::Logger(); }

// The core is set up first because Gfx::Setup registers a callback on the core's run loop.
std::unique_ptr<AppContext> OffscreenContext() {
  auto ctx = std::make_unique<AppContext>();
  ctx->core()->Setup();
  GfxSetup setup = GfxSetup::Offscreen(nullptr, nullptr);
  setup.Width = 64;
  setup.Height = 64;
  ctx->gfx()->Setup(setup);
  EXPECT_TRUE(ctx->gfx()->IsValid());
  return ctx;
}

// Does nothing on a Gfx already discarded, so a test may discard early and TearDown can still run.
void DiscardGfx(AppContext& ctx) {
  if (!ctx.gfx()->IsValid()) return;
  gfx_test::MakeCurrent(*ctx.gfx());
  ctx.gfx()->Discard();
}

bool Holds(Gfx& gfx, const Id& id) {
  // Destruction by label is deferred; collecting first makes the lookup reflect it.
  gfx.GarbageCollect();
  auto& rc = gfx.privState()->resourceContainer;
  if (id.Type == GfxResourceType::Texture) return rc.textures.Lookup(id) != nullptr;
  if (id.Type == GfxResourceType::RenderPass) return rc.renderPasses.Lookup(id) != nullptr;
  ADD_FAILURE() << "not a texture or pass";
  return false;
}

void RenderTest::SetUp() {
  Lines().Clear();
  ctx = OffscreenContext();
}

// The Gfx goes first, since its Discard removes its callback from the core.
void DiscardContext(AppContext& ctx) {
  DiscardGfx(ctx);
  if (ctx.core()->IsValid()) ctx.core()->Discard();
}

void RenderTest::TearDown() {
  // A test that destroyed its context leaves the pointer null.
  if (ctx) DiscardContext(*ctx);
}

}  // namespace render_test
