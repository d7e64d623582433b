// Drawing one program offscreen and reading it back: the fixture of the program tests.
#pragma once

#include <cstdint>
#include <vector>

#include "Gfx/GfxSetup.h"
#include "gfx_test_util.h"

namespace program_test {

// A column-major 4x4 matrix as four vec4 entries.
std::vector<float> Identity4();

class ProgramTest : public gfx_test::GfxTest {
 protected:
  // A texture of any format, tightly packed rows, first row at v = 0.
  Oryol::Id Texture(int w, int h, Oryol::PixelFormat::Code fmt, const void* data, int bytes,
                    Oryol::TextureFilterMode::Code filter,
                    Oryol::TextureWrapMode::Code wrap = Oryol::TextureWrapMode::ClampToEdge);
  // Creates the program, draws one full-screen quad (or `mesh`) into a fresh w x h target of `fmt`
  // with `textures` in fragment slots 0, 1, ... and `blocks[i]` fed to the setup's block i,
  // and returns the target's pixels (rows bottom first) as floats, 4 per pixel, scaled to
  // 0..255 for RGBA8.
  std::vector<float> Draw(const Oryol::ShaderSetup& setup, const std::vector<Oryol::Id>& textures,
                          const std::vector<std::vector<float>>& blocks, int w, int h,
                          Oryol::PixelFormat::Code fmt = Oryol::PixelFormat::RGBA8,
                          const Oryol::Id& mesh = Oryol::Id::InvalidId());
  // A clip-space grid of n x n cells (position Float3, texcoord0 Float2 from 0 to 1).
  Oryol::Id GridMesh(int n);
};

// Largest absolute difference over the channels in `channels` (bit mask, 1 = red ... 8 =
// alpha) between two RGBA float images, skipping pixels where `skip` says so.
template <typename Skip>
float MaxDiff(const std::vector<float>& a, const std::vector<float>& b, int w, int h, int channels,
              Skip skip) {
  float worst = 0.0f;
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      if (skip(x, y)) continue;
      for (int c = 0; c < 4; c++) {
        if (!(channels & (1 << c))) continue;
        const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(c);
        const float d = a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
        if (d > worst) worst = d;
      }
    }
  }
  return worst;
}

}  // namespace program_test
