// Helpers of the render-object tests over the graphics tests' environment and logger: one
// offscreen Gfx in an application context per test, and lookups of the resources it holds.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "Core/App/AppContext.h"
#include "Core/Log.h"
#include "Gfx/Gfx.h"
#include "Resource/Id.h"
#include "gfx_test_util.h"

namespace render_test {

using RecordingLogger = gfx_test::RecordingLogger;
RecordingLogger& Lines();

// An application context whose core and offscreen Gfx are set up on the calling thread.
std::unique_ptr<Oryol::AppContext> OffscreenContext();
// Current again on the calling thread, then discarded.
void DiscardGfx(Oryol::AppContext& ctx);
// The Gfx, then the core.
void DiscardContext(Oryol::AppContext& ctx);
// Whether the Gfx still holds the texture or pass, after a garbage collection.
bool Holds(Oryol::Gfx& gfx, const Oryol::Id& id);

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  Oryol::Gfx& gfx() { return *ctx->gfx(); }
  std::unique_ptr<Oryol::AppContext> ctx;
};

}  // namespace render_test
