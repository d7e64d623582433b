// Helpers of the graphics back-end tests: a recording logger, an offscreen Gfx and small
// meshes, shaders and passes made by the tests themselves.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "Core/Log.h"
#include "Gfx/Gfx.h"
#include "Gfx/private/gfxState.h"
#include "Gfx/private/gl/glTable.h"

namespace gfx_test {

class RecordingLogger : public Oryol::Logger {
 public:
  void VPrint(int level, const char* fmt, va_list args) override {
    char buf[1024];
    vsnprintf(buf, sizeof(buf), fmt, args);
    fprintf(stderr, "[oryol %d] %s", level, buf);
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back({level, buf});
  }
  // Death tests match standard error.
  void AssertMsg(const char* cond, const char* msg, const char* file, int line,
                 const char* func) override {
    fprintf(stderr, "ORYOL ASSERT: %s\n  msg=%s\n  file=%s\n  line=%d\n  func=%s\n", cond,
            msg ? msg : "none", file, line, func);
  }
  struct Line {
    int level;
    std::string text;
  };
  int Count(const std::string& part, int level = 0) {
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (const Line& l : lines) {
      if (l.text.find(part) != std::string::npos && (level == 0 || l.level == level)) n++;
    }
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    lines.clear();
  }
  std::mutex mutex;
  std::vector<Line> lines;
};

RecordingLogger& Logger();

// An offscreen Gfx of its own, set up on the calling (GUI) thread.
class GfxTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  Oryol::_priv::gfxState& state() { return *gfx.privState(); }
  Oryol::_priv::glRenderer& renderer() { return state().renderer; }

  // A colour target of the given size, and the pass drawing into it.
  Oryol::Id ColorTarget(int w, int h, int samples = 1,
                        Oryol::PixelFormat::Code depth = Oryol::PixelFormat::None);
  Oryol::Id PassFor(const Oryol::Id& color, const Oryol::Id& depth = Oryol::Id::InvalidId());
  // Position (Float3) and texcoord0 (Float2), two triangles.
  Oryol::Id QuadMesh(float x0, float y0, float x1, float y1, float z);
  Oryol::Id TexturedShader();
  Oryol::Id ColorShader();  // FSParam[0] is the colour
  Oryol::Id Pipeline(const Oryol::Id& shader);
  Oryol::Id RGBA8Texture(int w, int h, const std::vector<uint8_t>& pixels,
                         Oryol::TextureFilterMode::Code filter = Oryol::TextureFilterMode::Nearest);
  std::vector<uint8_t> Read(const Oryol::Id& pass, int w, int h, int attachment = 0);
  void DrawColorQuad(const Oryol::Id& pip, const Oryol::Id& mesh, float r, float g, float b);

  Oryol::GfxSetup setup;
  Oryol::Gfx gfx;
};

Oryol::VertexLayout QuadLayout();
// A 1 x 1 RGBA8 texture of one colour (components 0-255), sampled nearest.
Oryol::Id SolidTexture(Oryol::Gfx& gfx, const std::array<int, 4>& rgba);
// Makes the offscreen context of this Gfx current on the calling thread.
void MakeCurrent(Oryol::Gfx& gfx);

}  // namespace gfx_test
