/*
 * Exercises the render pass pool against a real offscreen Gfx: a pass is fetched by size, depth,
 * multisampling and wrap mode, goes back to the free list, and is then handed out again, evicted
 * or purged. The tests watch this through pass ids, the pool's list of free passes, and lookups of
 * what the Gfx still holds. The fixture gives each test its own context, so no resource carries
 * over. A pool destroys only passes on its free list, so some tests destroy a fetched item's label
 * themselves.
 */
#include "Engine/Render/RenderPassPool.h"

#include <gtest/gtest.h>

#include "Gfx/private/gl/glCaps.h"
#include "render_test_util.h"

using namespace Oryol;
using render_test::Holds;
using render_test::Lines;
using render_test::RenderTest;

namespace {

using RenderPassPoolTest = RenderTest;
using RenderPassPoolDeathTest = RenderTest;

Id ColorTexture(const RenderPassItem& item) { return item.passSetup.ColorAttachments[0].Texture; }

TEST_F(RenderPassPoolTest, AReturnedPassIsReusedForTheSameKindOnly) {
  RenderPassPool pool(ctx.get(), 10);
  const RenderPassItem first =
      pool.FetchRenderPass(640, 360, true, false, TextureWrapMode::ClampToEdge);
  ASSERT_TRUE(first.passId.IsValid());
  EXPECT_TRUE(first.label.IsValid());
  EXPECT_EQ(first.textureSetup.Width, 640);
  EXPECT_EQ(first.textureSetup.Height, 360);
  EXPECT_EQ(first.textureSetup.ColorFormat, PixelFormat::RGBA8);
  EXPECT_EQ(first.textureSetup.DepthFormat, PixelFormat::DEPTH);
  EXPECT_EQ(first.textureSetup.SampleCount, 1);
  EXPECT_EQ(first.textureSetup.Sampler.MinFilter, TextureFilterMode::Linear);
  EXPECT_EQ(first.textureSetup.Sampler.MagFilter, TextureFilterMode::Linear);
  // One texture id serves as both colour and depth attachment, which is why a single texture setup
  // carries both formats.
  EXPECT_EQ(first.passSetup.DepthStencilTexture, ColorTexture(first));
  EXPECT_TRUE(Holds(gfx(), first.passId));
  EXPECT_TRUE(Holds(gfx(), ColorTexture(first)));

  pool.ReturnRenderPass(first);
  EXPECT_EQ(pool.FetchRenderPass(640, 360, true, false, TextureWrapMode::ClampToEdge).passId,
            first.passId);
  // A hit takes the entry off the list, so a pass in use can't be handed out twice.
  EXPECT_TRUE(pool.FreePasses().empty());

  struct Miss {
    const char* what;
    int width, height;
    bool depth;
    TextureWrapMode::Code wrap;
  };
  const Miss misses[] = {
      {"without depth", 640, 360, false, TextureWrapMode::ClampToEdge},
      {"other width", 641, 360, true, TextureWrapMode::ClampToEdge},
      {"other height", 640, 361, true, TextureWrapMode::ClampToEdge},
      {"other wrap", 640, 360, true, TextureWrapMode::Repeat},
  };
  for (const Miss& m : misses) {
    SCOPED_TRACE(m.what);
    // The fetch that ends each round takes the first pass out again, so this is never a second
    // return of a free pass. With it on the list, a match that ignored the changed property would
    // hand it out and fail the check on the ids.
    pool.ReturnRenderPass(first);
    const RenderPassItem other = pool.FetchRenderPass(m.width, m.height, m.depth, false, m.wrap);
    EXPECT_NE(other.passId, first.passId);
    EXPECT_EQ(other.textureSetup.Sampler.WrapU, m.wrap);
    EXPECT_EQ(other.textureSetup.Sampler.WrapV, m.wrap);
    EXPECT_EQ(other.passSetup.DepthStencilTexture.IsValid(), m.depth);
    EXPECT_EQ(pool.FetchRenderPass(640, 360, true, false, TextureWrapMode::ClampToEdge).passId,
              first.passId);
    // This item was not returned, so the pool won't purge it.
    gfx().DestroyResources(other.label);
  }
}

TEST_F(RenderPassPoolTest, AMissOnAFullListEvictsTheOldestOnly) {
  RenderPassPool pool(ctx.get(), 1);
  const RenderPassItem small = pool.FetchRenderPass(100, 100, false, false, TextureWrapMode::ClampToEdge);
  pool.ReturnRenderPass(small);
  const RenderPassItem big = pool.FetchRenderPass(200, 200, false, false, TextureWrapMode::ClampToEdge);
  EXPECT_NE(big.passId, small.passId);
  EXPECT_TRUE(pool.FreePasses().empty());
  // Holds collects garbage before it looks, so an eviction that only queued the destruction still
  // shows as gone.
  EXPECT_FALSE(Holds(gfx(), small.passId));
  EXPECT_FALSE(Holds(gfx(), ColorTexture(small)));
  EXPECT_TRUE(Holds(gfx(), big.passId));

  // Returns are not bounded; a miss trims one item, the oldest.
  RenderPassPool two(ctx.get(), 2);
  RenderPassItem items[3];
  for (int i = 0; i < 3; i++) {
    // The widths 10, 11 and 12 make three kinds, which lets the later fetch of 12 by 10 match the
    // last item alone.
    items[i] = two.FetchRenderPass(10 + i, 10, false, false, TextureWrapMode::ClampToEdge);
  }
  for (const RenderPassItem& item : items) two.ReturnRenderPass(item);
  ASSERT_EQ(two.FreePasses().size(), 3u);
  // Three free entries against a limit of two: the miss drops the 10 wide item and leaves those of
  // width 11 and 12, in that order.
  const RenderPassItem fresh = two.FetchRenderPass(50, 50, false, false, TextureWrapMode::ClampToEdge);
  ASSERT_EQ(two.FreePasses().size(), 2u);
  EXPECT_FALSE(Holds(gfx(), items[0].passId));
  EXPECT_TRUE(Holds(gfx(), items[1].passId));
  EXPECT_EQ(two.FreePasses().front().passId, items[1].passId);
  // A hit evicts nothing.
  EXPECT_EQ(two.FetchRenderPass(12, 10, false, false, TextureWrapMode::ClampToEdge).passId,
            items[2].passId);
  // Taking the 12 wide item leaves only the 11 wide one.
  EXPECT_EQ(two.FreePasses().size(), 1u);
  gfx().DestroyResources(fresh.label);
  gfx().DestroyResources(items[2].label);
  gfx().DestroyResources(big.label);
}

// Two returns of one pass must not let two fetches of one frame draw into the same texture.
TEST_F(RenderPassPoolTest, ReturningAFreePassAgainKeepsOneEntry) {
  RenderPassPool pool(ctx.get(), 10);
  const RenderPassItem item = pool.FetchRenderPass(64, 64, false, false, TextureWrapMode::ClampToEdge);
  pool.ReturnRenderPass(item);
  pool.ReturnRenderPass(item);
  EXPECT_EQ(pool.FreePasses().size(), 1u);
  // The count is exact because the fixture clears the log before each test: the first return is
  // silent and the second warns once.
  EXPECT_EQ(Lines().Count("RenderPassPool ReturnRenderPass", Log::Level::Warn), 1);
  const RenderPassItem a = pool.FetchRenderPass(64, 64, false, false, TextureWrapMode::ClampToEdge);
  // The list held a single entry, which the fetch before took, so this one has to create a new
  // pass and texture.
  const RenderPassItem b = pool.FetchRenderPass(64, 64, false, false, TextureWrapMode::ClampToEdge);
  EXPECT_EQ(a.passId, item.passId);
  EXPECT_NE(b.passId, a.passId);
  EXPECT_NE(ColorTexture(b), ColorTexture(a));
  pool.ReturnRenderPass(a);
  pool.ReturnRenderPass(b);
  EXPECT_EQ(pool.FreePasses().size(), 2u);
}

TEST_F(RenderPassPoolTest, MultisamplingFollowsTheFeature) {
  RenderPassPool pool(ctx.get(), 10);
  // A reference into the global capability table, so the value has to be put back for whatever
  // runs later in the same process.
  bool& msaa = _priv::glCaps::state.features[_priv::glCaps::MSAARenderTargets];
  const bool had = msaa;
  msaa = false;
  ASSERT_FALSE(gfx().QueryFeature(GfxFeature::MSAARenderTargets));
  const RenderPassItem plain = pool.FetchRenderPass(32, 32, false, true, TextureWrapMode::ClampToEdge);
  EXPECT_EQ(plain.textureSetup.SampleCount, 1);
  pool.ReturnRenderPass(plain);
  // Without the feature, the request for multisampling produced an ordinary single-sample pass, so
  // a plain request matches it.
  EXPECT_EQ(pool.FetchRenderPass(32, 32, false, false, TextureWrapMode::ClampToEdge).passId,
            plain.passId);
  pool.ReturnRenderPass(plain);
  msaa = had;
  // The multisampled half needs real support from the driver. The plain pass is still free at that
  // point and must be passed over, which keeps the list at one entry.
  if (had) {
    const RenderPassItem ms = pool.FetchRenderPass(32, 32, false, true, TextureWrapMode::ClampToEdge);
    EXPECT_EQ(ms.textureSetup.SampleCount, 4);
    EXPECT_NE(ms.passId, plain.passId);
    EXPECT_EQ(pool.FreePasses().size(), 1u);
    pool.ReturnRenderPass(ms);
  }
}

TEST_F(RenderPassPoolTest, PurgeDestroysOnlyFreePasses) {
  RenderPassItem kept;
  RenderPassItem freed;
  {
    RenderPassPool pool(ctx.get(), 10);
    kept = pool.FetchRenderPass(16, 16, false, false, TextureWrapMode::ClampToEdge);
    // The first pass is still out, so the same request yields a second, distinct pass.
    freed = pool.FetchRenderPass(16, 16, false, false, TextureWrapMode::ClampToEdge);
    pool.ReturnRenderPass(freed);
    pool.PurgeUnusedRenderPasses();
    EXPECT_TRUE(pool.FreePasses().empty());
    EXPECT_FALSE(Holds(gfx(), freed.passId));
    EXPECT_TRUE(Holds(gfx(), kept.passId));
    // Returned now so that the destructor finds it on the free list.
    pool.ReturnRenderPass(kept);
  }
  // The destructor purges.
  EXPECT_FALSE(Holds(gfx(), kept.passId));

  // After the Gfx is gone there is nothing left to destroy.
  RenderPassPool late(ctx.get(), 10);
  late.ReturnRenderPass(late.FetchRenderPass(8, 8, false, false, TextureWrapMode::ClampToEdge));
  // The application context stays alive here and only its Gfx is discarded; the purge must still
  // empty the list.
  render_test::DiscardGfx(*ctx);
  late.PurgeUnusedRenderPasses();
  EXPECT_TRUE(late.FreePasses().empty());
}

// A pool its owner keeps past the whole context (a filter's, after the render loop has gone):
// its destructor purges nothing of the freed context.
TEST_F(RenderPassPoolTest, APoolKeptPastItsContextFreesNothing) {
  auto pool = std::make_unique<RenderPassPool>(ctx.get(), 10);
  pool->ReturnRenderPass(pool->FetchRenderPass(8, 8, false, false, TextureWrapMode::ClampToEdge));
  ASSERT_EQ(pool->FreePasses().size(), 1u);
  render_test::DiscardContext(*ctx);
  // Leaves the fixture's pointer empty, so TearDown skips the discard.
  ctx.reset();
  // The list still has its entry here. Nothing is checked afterwards: the test passes if the
  // destructor returns without touching the freed context.
  pool.reset();
}

TEST_F(RenderPassPoolDeathTest, WithoutAContextItStops) {
  // This style runs the test program anew for the child process instead of continuing from a bare
  // fork, which matters once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        RenderPassPool pool(nullptr, 1);
        pool.FetchRenderPass(8, 8, false, false, TextureWrapMode::ClampToEdge);
      },
      "this->appContext_.*Oryol::RenderPassPool::gfx\\(\\)");
}

}  // namespace
