// Helpers of the render-object tests: a recording engine logger, one offscreen Gfx in an
// application context per test, and lookups of the resources it holds.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include "Core/App/AppContext.h"
#include "Core/Log.h"
#include "Gfx/Gfx.h"
#include "Resource/Id.h"

namespace render_test {

class RecordingLogger : public Oryol::Logger {
 public:
  void VPrint(int level, const char* fmt, va_list args) override;
  void AssertMsg(const char* cond, const char* msg, const char* file, int line,
                 const char* func) override;
  // Lines holding the text (at the level; 0: any).
  int Count(const std::string& part, int level = 0) const;
  void Clear() { lines.clear(); }

 private:
  std::vector<std::pair<int, std::string>> lines;
};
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
