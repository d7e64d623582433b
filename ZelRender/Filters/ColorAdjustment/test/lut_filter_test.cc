// The 3-D LUT filter on an offscreen graphics layer (llvmpipe): both program set-ups, identity
// tables of 2, 17 and 33 against a CPU trilinear lookup that uses the colour as coordinate
// without the half-texel correction (so not the input), a test-written table, the intensity
// blend, alpha kept, the registry's own-pass form, the in-pass form this renderer cannot draw,
// and the tables `UpdateLutTexture` refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ColorAdjustment/LutFilter.h"
#include "Gfx/private/gfxState.h"
#include "app_gfx_test.h"
#include "color_test_util.h"
#include "vlm_test/log_capture.h"

namespace zelrender {
namespace {

using namespace filter_test;

// Builds colour tables on the CPU, uploads them through the 3-D LUT filter and compares the drawn
// pixels with a trilinear lookup done here. The table functions share one byte order, red fastest,
// which is also the order handed to the filter, so a change to it has to be made in all of them. A
// table set before Init is uploaded by Init; one set afterwards needs UpdateLutTexture. The later
// tests cover the in-pass form and check that a refused table leaves the previous texture in use.
struct Table {
  int n;
  std::vector<uint8_t> bytes;  // RGBA, r fastest, then g, then b
  // Indices must lie in 0 to n - 1, as nothing is checked here; Trilinear clamps before calling.
  // For n = 17, entry (1, 2, 3) is 3 x 289 + 2 x 17 + 1 = 902, at byte 3608. Alpha is left out.
  cv::Vec3b at(int r, int g, int b) const {
    const size_t i = (size_t(b) * n * n + size_t(g) * n + size_t(r)) * 4;
    return cv::Vec3b(bytes[i], bytes[i + 1], bytes[i + 2]);
  }
};

// Calls colour with indices 0 to n - 1, not with colour values, and stores its three bytes with
// alpha 255. The offset must stay the same as in Table::at.
template <typename F>
Table MakeTable(int n, F colour) {
  Table t{n, std::vector<uint8_t>(size_t(n) * n * n * 4)};
  for (int b = 0; b < n; b++) {
    for (int g = 0; g < n; g++) {
      for (int r = 0; r < n; r++) {
        const cv::Vec3b c = colour(r, g, b);
        const size_t i = (size_t(b) * n * n + size_t(g) * n + size_t(r)) * 4;
        t.bytes[i] = c[0];
        t.bytes[i + 1] = c[1];
        t.bytes[i + 2] = c[2];
        t.bytes[i + 3] = 255;
      }
    }
  }
  return t;
}

// Needs n of at least 2, because the levels are spread over n - 1 steps. For n = 17 a step is
// 15.94, so entry 1 is 16; for n = 2 the levels are 0 and 255.
Table Identity(int n) {
  auto level = [n](int i) { return uchar(std::lround(i * 255.0 / (n - 1))); };
  return MakeTable(n, [&](int r, int g, int b) { return cv::Vec3b(level(r), level(g), level(b)); });
}

// GL's linear read of the 3-D texture at the colour itself (clamp to edge), 0-255.
cv::Vec3f Trilinear(const Table& t, const cv::Vec3f& c) {
  int i0[3];
  float f[3];
  for (int k = 0; k < 3; k++) {
    // Texel centres sit at (i + 0.5) / n, hence the half subtracted. With n = 2, colour 0.25 gives
    // x = 0, which is entry 0 alone, so an identity table returns 0 where the input was 63.75.
    const float x = c[k] * t.n - 0.5f;
    const float fl = std::floor(x);
    i0[k] = int(fl);
    f[k] = x - fl;
  }
  // At colour 0 the lower neighbour is -1 and at colour 1 the upper one is n. Clamping makes both
  // neighbours the edge entry, as clamp to edge does.
  auto clampi = [&](int v) { return std::min(std::max(v, 0), t.n - 1); };
  cv::Vec3f out(0, 0, 0);
  // The three bits of corner choose the lower or upper neighbour in red, green and blue. The eight
  // weights add up to 1.
  for (int corner = 0; corner < 8; corner++) {
    const int dr = corner & 1, dg = (corner >> 1) & 1, db = (corner >> 2) & 1;
    const float w = (dr ? f[0] : 1 - f[0]) * (dg ? f[1] : 1 - f[1]) * (db ? f[2] : 1 - f[2]);
    const cv::Vec3b v = t.at(clampi(i0[0] + dr), clampi(i0[1] + dg), clampi(i0[2] + db));
    out += cv::Vec3f(v[0], v[1], v[2]) * w;
  }
  return out;
}

// The own-pass program: (L, a) k + o (1 - k).
double DiffToReference(const cv::Mat& out, const cv::Mat& input, const Table& t, float k) {
  double worst = 0.0;
  for (int y = 0; y < input.rows; y++) {
    for (int x = 0; x < input.cols; x++) {
      const cv::Vec4b in = input.at<cv::Vec4b>(y, x);
      // The table is addressed with colours of 0-1, while the value read back is 0-255 and can be
      // blended with the input bytes directly.
      const cv::Vec3f l = Trilinear(t, cv::Vec3f(in[0], in[1], in[2]) / 255.0f);
      const cv::Vec4b got = out.at<cv::Vec4b>(y, x);
      for (int c = 0; c < 3; c++) {
        worst = std::max(worst, double(std::fabs(got[c] - (l[c] * k + in[c] * (1 - k)))));
      }
      // Alpha is compared with the input rather than with the table, whose alpha of 255 must not
      // reach the result.
      worst = std::max(worst, double(std::abs(int(got[3]) - int(in[3]))));
    }
  }
  return worst;
}

class LutFilterTest : public gfx_test::AppGfxTest {
 protected:
  // Collects first, because the slots of destroyed textures become free only then; without it a
  // replaced table would look like a leak.
  int FreeTextureSlots() {
    gfx().GarbageCollect();
    return gfx().privState()->resourceContainer.textures.NumFreeSlots();
  }
};

// The own-pass program samples the picture as texture 0 and the table as texture 1. The in-pass
// program fetches the colour already in the framebuffer, so it has no picture texture and its
// table moves to slot 0.
TEST(LutProgramTest, OwnPassAndInPassSetUps) {
  LutFilter own(false), inPass(true);
  EXPECT_EQ(own.GetName(), "LutFilter");
  EXPECT_EQ(own.GetNickname(), "Lut");
  EXPECT_FALSE(own.InPass());
  EXPECT_TRUE(inPass.InPass());
  EXPECT_EQ(own.GetIntensity(), 1.0f);
  EXPECT_EQ(own.GetLutSize(), glm::vec3(0.0f));
  EXPECT_TRUE(own.GetLutData().empty());

  const Oryol::ShaderSetup s = own.GetShaderSetup();
  EXPECT_EQ(s.Locator.Location, "LutProgram");
  EXPECT_FALSE(s.VertexShaderSource(Oryol::ShaderLang::GLSL330).Empty());
  ASSERT_EQ(s.NumUniformBlocks(), 1);
  EXPECT_EQ(s.UniformBlockType(0), "FSParams");
  EXPECT_EQ(s.UniformBlockName(0), "_36");
  EXPECT_EQ(s.UniformBlockByteSize(0), 16u);
  EXPECT_EQ(s.UniformBlockLayoutHash(0), 57683234u);
  ASSERT_EQ(s.NumTextures(), 2);
  EXPECT_EQ(s.TexName(0), "inputTexture");
  EXPECT_EQ(s.TexType(0), Oryol::TextureType::Texture2D);
  EXPECT_EQ(s.TexName(1), "lutTexture");
  EXPECT_EQ(s.TexType(1), Oryol::TextureType::Texture3D);
  EXPECT_EQ(s.TexBindSlot(1), 1);

  const Oryol::ShaderSetup g = inPass.GetShaderSetup();
  EXPECT_EQ(g.Locator.Location, "LutProgramGL");
  // The in-pass form has no desktop GLSL source, which is why this renderer cannot draw it.
  EXPECT_TRUE(g.VertexShaderSource(Oryol::ShaderLang::GLSL330).Empty());
  const std::string fs = g.FragmentShaderSource(kShaderLangGLSLES3).AsCStr();
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix;
  // GLSL wants the version line first.
  EXPECT_EQ(fs.rfind("#version 300 es", 0), 0u);
  EXPECT_NE(fs.find("GL_EXT_shader_framebuffer_fetch"), std::string::npos);
  EXPECT_NE(fs.find("GL_ARM_shader_framebuffer_fetch"), std::string::npos);
  EXPECT_NE(fs.find("precision mediump float"), std::string::npos);
  EXPECT_NE(fs.find("precision highp int"), std::string::npos);
  ASSERT_EQ(g.NumUniformBlocks(), 1);
  EXPECT_EQ(g.UniformBlockName(0), "_24");
  EXPECT_EQ(g.UniformBlockByteSize(0), 16u);
  EXPECT_EQ(g.UniformBlockLayoutHash(0), 57683297u);
  ASSERT_EQ(g.NumTextures(), 1);
  EXPECT_EQ(g.TexName(0), "lutTexture");
  EXPECT_EQ(g.TexType(0), Oryol::TextureType::Texture3D);
  EXPECT_EQ(g.TexBindSlot(0), 0);
}

TEST_F(LutFilterTest, IdentityTablesGiveTheTrilinearReadWithoutHalfTexelCorrection) {
  const cv::Mat input = Noise(64, 64, 51);
  const Oryol::Id tex = TextureFromMat(gfx(), input);
  // Two entries make the offset largest, while 17 and 33 are odd sizes whose cells become finer,
  // so the offset shrinks but stays measurable.
  for (int n : {2, 17, 33}) {
    SCOPED_TRACE(n);
    const Table t = Identity(n);
    LutFilter f(false);
    f.SetLutTable(glm::vec3(n), t.bytes);
    f.Init(&ctx);
    EXPECT_TRUE(f.GetLutTexture().IsValid());
    EXPECT_TRUE(f.GetLutData().empty());  // consumed by the upload
    const cv::Mat out = DrawFilter(f, gfx(), tex, 64, 64);
    // The lower bound below complements this one: a filter that returned its input untouched would
    // fail there. The offset peaks at half a cell, about 64 steps for n = 2, 7.5 for 17 and 3.9
    // for 33.
    EXPECT_LE(DiffToReference(out, input, t, 1.0f), 1.0);
    // Without the correction the table is read off by up to half a cell: not the input.
    EXPECT_GT(MaxDiff(out, input), n == 2 ? 60.0 : 2.0);
  }
}

TEST_F(LutFilterTest, TestWrittenTableAndIntensityBlendKeepAlpha) {
  cv::RNG rng(61);
  std::vector<uint8_t> noise(17 * 17 * 17 * 3);
  // The upper limit is exclusive, so the bytes cover 0-255.
  rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
  const Table t = MakeTable(17, [&](int r, int g, int b) {
    // Three bytes per entry here, as MakeTable adds the alpha; 289 is 17 x 17.
    const size_t i = (size_t(b) * 289 + size_t(g) * 17 + size_t(r)) * 3;
    return cv::Vec3b(noise[i], noise[i + 1], noise[i + 2]);
  });
  const cv::Mat input = Noise(64, 64, 52);
  const Oryol::Id tex = TextureFromMat(gfx(), input);
  for (float k : {0.0f, 0.25f, 1.0f}) {
    SCOPED_TRACE(k);
    LutFilter f(false);
    f.SetIntensity(k);
    f.SetLutTable(glm::vec3(17), t.bytes);
    f.Init(&ctx);
    const cv::Mat out = DrawFilter(f, gfx(), tex, 64, 64);
    // Twice the identity tables' bound, since neighbouring noise entries can be far apart and
    // small differences in the filter weights then weigh more.
    EXPECT_LE(DiffToReference(out, input, t, k), 2.0);
    if (k == 0.0f) {
      // With k = 0 the table has no share in the result, so not even a rounding step is allowed.
      EXPECT_EQ(MaxDiff(out, input), 0.0);
    }
  }
}

TEST_F(LutFilterTest, RegistryFormDrawsInItsOwnPassWithoutATable) {
  LutFilter f(false);
  // Init must get by without table data: it leaves the texture id invalid and does not fail.
  const std::string log = vlm_test::CapturedLog([&] { f.Init(&ctx); });
  EXPECT_TRUE(vlm_test::Contains(log, "filter in pass: 0")) << log;
  EXPECT_FALSE(f.GetLutTexture().IsValid());
  // A table given later is uploaded by an explicit update.
  const Table t = Identity(2);
  f.SetLutTable(glm::vec3(2), t.bytes);
  EXPECT_TRUE(f.UpdateLutTexture());
  const cv::Mat input = Noise(16, 16, 53);
  EXPECT_LE(
      DiffToReference(DrawFilter(f, gfx(), TextureFromMat(gfx(), input), 16, 16), input, t, 1.0f),
      1.0);
}

TEST_F(LutFilterTest, InPassFormIsSetUpButThisRendererCannotDrawIt) {
  LutFilter f(true);
  f.SetLutTable(glm::vec3(2), Identity(2).bytes);
  const std::string log = vlm_test::CapturedLog([&] { f.Init(&ctx); });
  EXPECT_TRUE(vlm_test::Contains(log, "filter in pass: 1")) << log;
  EXPECT_TRUE(vlm_test::Contains(log, "cannot draw")) << log;
  EXPECT_TRUE(f.GetLutTexture().IsValid());  // bound as texture 0 for the fetch program
  // The draw begins no pass and draws nothing: the open pass keeps its clear colour.
  const cv::Mat input = Noise(8, 8, 54);
  // Green is the clear colour so that a target which was cleared can be told from one that was
  // not: a pass that had begun would read back green.
  const cv::Mat out =
      DrawFilter(f, gfx(), TextureFromMat(gfx(), input), 8, 8, glm::vec4(0.0f, 1.0f, 0.0f, 1.0f));
  EXPECT_EQ(out.at<cv::Vec4b>(4, 4), cv::Vec4b(0, 0, 0, 0)) << "a pass that was never begun";
}

TEST_F(LutFilterTest, RefusedTablesKeepThePreviousOne) {
  const Table good = Identity(17);
  LutFilter f(false);
  f.SetLutTable(glm::vec3(17), good.bytes);
  f.Init(&ctx);
  const Oryol::Id kept = f.GetLutTexture();
  ASSERT_TRUE(kept.IsValid());
  const cv::Mat input = Noise(16, 16, 55);
  const Oryol::Id tex = TextureFromMat(gfx(), input);
  // Counted once the good table and the input texture exist, so any slot missing later belongs to
  // a refused table.
  const int freeSlots = FreeTextureSlots();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    glm::vec3 size;
    size_t bytes;
  };
  // The byte counts are chosen so that the size check alone cannot catch the bad sides: 2.5 cut to
  // 2 would fit 32 bytes, and -2 x -2 x 2 is a positive 8 entries. The first two cases have valid
  // sides and wrong byte counts, 18496 for 19652 and 260 for 256.
  const Case cases[] = {
      {"bytes short of the sides", glm::vec3(17), 17 * 17 * 16 * 4},
      {"bytes beyond the sides", glm::vec3(4), 4 * 4 * 4 * 4 + 4},
      {"fractional side", glm::vec3(2.5f, 2, 2), 2 * 2 * 2 * 4},
      {"side of one", glm::vec3(1, 4, 4), 1 * 4 * 4 * 4},
      {"side beyond 256", glm::vec3(257, 1, 1), 257 * 4},
      {"negative side", glm::vec3(-2, -2, 2), 8 * 4},
      {"not a number", glm::vec3(nan, 2, 2), 2 * 2 * 2 * 4},
      {"no data", glm::vec3(2), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // This replaces the pending data but not the texture. The filler 7 is nearly black, so a table
    // uploaded by mistake would also show in the picture.
    f.SetLutTable(c.size, std::vector<uint8_t>(c.bytes, 7));
    // Starts as true so that the false expected below must come from the call.
    bool ok = true;
    const std::string log = vlm_test::CapturedLog([&] { ok = f.UpdateLutTexture(); });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(vlm_test::Contains(log, "refused")) << log;
    EXPECT_EQ(f.GetLutTexture(), kept);
    EXPECT_EQ(FreeTextureSlots(), freeSlots);
    // Draws after each refusal, to show that the kept id still refers to a usable table and not
    // just to an unchanged number.
    EXPECT_LE(DiffToReference(DrawFilter(f, gfx(), tex, 16, 16), input, good, 1.0f), 1.0);
  }
  // The largest table accepted, beside it.
  f.SetLutTable(glm::vec3(256, 2, 2), std::vector<uint8_t>(256 * 2 * 2 * 4, 9));
  EXPECT_TRUE(f.UpdateLutTexture());
  EXPECT_NE(f.GetLutTexture(), kept);
  // The new texture took a slot and the old one gave its slot back, so the count is unchanged
  // after a successful replacement as well.
  EXPECT_EQ(FreeTextureSlots(), freeSlots);
}

}  // namespace
}  // namespace zelrender
