// A test with an application context of its own and a small offscreen Gfx in it, current on
// the test's thread: the set-up the render core's GL tests share.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "Core/App/AppContext.h"
#include "Core/Core.h"
#include "Gfx/Gfx.h"
#include "gfx_test_util.h"

namespace gfx_test {

class AppGfxTest : public ::testing::Test {
 protected:
  explicit AppGfxTest(int size = 16) : size_(size) {}

  void SetUp() override { SetUpGfx(); }
  void TearDown() override { TearDownGfx(); }

  // The core (the graphics layer hooks its per-frame work into it) and a size x size
  // offscreen Gfx, made current here.
  void SetUpGfx() {
    ctx.core()->Setup();
    Oryol::GfxSetup s = Oryol::GfxSetup::Offscreen(nullptr, nullptr);
    s.Width = size_;
    s.Height = size_;
    gfx().Setup(s);
    ASSERT_TRUE(gfx().IsValid());
    MakeCurrent(gfx());
  }
  // Runs `withContext` with the context current (what must go before the Gfx), then discards
  // the Gfx and the core.
  void TearDownGfx(const std::function<void()>& withContext = {}) {
    if (gfx().IsValid()) {
      MakeCurrent(gfx());
      if (withContext) withContext();
      gfx().Discard();
    }
    ctx.core()->Discard();
  }
  Oryol::Gfx& gfx() { return *ctx.gfx(); }

  Oryol::AppContext ctx;

 private:
  int size_;
};

}  // namespace gfx_test
