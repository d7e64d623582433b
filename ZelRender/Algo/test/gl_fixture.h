// The shared set-up of the wrapper and queue tests: an offscreen engine current on the test's
// thread, seeded RGBA pictures, render targets filled with them, and read-back helpers.
#pragma once

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Gfx/Gfx.h"
#include "app_gfx_test.h"

namespace algo_test {

using Bytes = std::vector<uint8_t>;

inline Bytes RandomRgba(int w, int h, unsigned seed) {
  Bytes b(size_t(w) * h * 4);
  std::mt19937 rng(seed);
  for (uint8_t& v : b) v = uint8_t(rng() & 255);
  return b;
}

// Rows in the reverse order (rows of w RGBA pixels).
inline Bytes FlipRows(const Bytes& b, int w, int h) {
  Bytes out(b.size());
  const size_t pitch = size_t(w) * 4;
  for (int y = 0; y < h; y++) {
    std::copy_n(b.begin() + y * pitch, pitch, out.begin() + (h - 1 - y) * pitch);
  }
  return out;
}

inline Bytes MirrorColumns(const Bytes& b, int w, int h) {
  Bytes out(b.size());
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      std::copy_n(b.begin() + (size_t(y) * w + x) * 4, 4,
                  out.begin() + (size_t(y) * w + (w - 1 - x)) * 4);
  return out;
}

class AlgoGlTest : public gfx_test::AppGfxTest {
 protected:
  AlgoGlTest() : AppGfxTest(64) {}

  // An RGBA8 render target holding `pixels` (row 0 at the bottom), and its pass.
  struct Target {
    Oryol::Id texture, pass;
  };
  Target FilledTarget(int w, int h, const Bytes& pixels) {
    Target t;
    t.texture = gfx().CreateResource(Oryol::TextureSetup::RenderTarget2D(
        w, h, Oryol::PixelFormat::RGBA8, Oryol::PixelFormat::None));
    t.pass = gfx().CreateResource(Oryol::PassSetup::From(t.texture));
    const GLuint name = gfx().QueryResourceNativeInfo(t.texture).Texture;
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    gfx().ResetStateCache();
    return t;
  }

  Bytes Read(const Oryol::Id& pass, int w, int h) {
    Bytes out(size_t(w) * h * 4);
    gfx().ReadFrame(0, 0, w, h, Oryol::PixelFormat::RGBA8, out.data(), pass);
    return out;
  }

  // The level-0 pixels of a 2D texture (its current slot), row 0 at the bottom.
  Bytes ReadTexture(const Oryol::Id& texture, int w, int h) {
    Bytes out(size_t(w) * h * 4);
    glBindTexture(GL_TEXTURE_2D, gfx().QueryResourceNativeInfo(texture).Texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    gfx().ResetStateCache();
    return out;
  }
};

}  // namespace algo_test
