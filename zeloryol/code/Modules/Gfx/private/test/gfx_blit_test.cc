// The blitter through Gfx::Blit: path choice, flips, magnification against OpenCV, the
// sub-rectangle source, the GL-error fallback, GL state around a blit, and the transient
// texture cache.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <random>

#include "gfx_test_util.h"

using namespace Oryol;
using namespace Oryol::_priv;
using gfx_test::GfxTest;

namespace {

// PassWith draws a picture into a pass, a test blits it, ReadMat fetches the result and MaxDiff
// compares. Pictures keep GL's row order throughout, so an unflipped blit compares directly with
// its source.
class GfxBlitTest : public GfxTest {
 protected:
  // A pass whose colour texture holds the picture (rows bottom first, RGBA8).
  Id PassWith(const cv::Mat& rgba) {
    // Reads total() * 4 bytes in one run, so the Mat must be continuous with 4 bytes a pixel; a
    // region of a larger Mat would bring in neighbouring pixels.
    const std::vector<uint8_t> px(rgba.data, rgba.data + rgba.total() * 4);
    const Id tex = RGBA8Texture(rgba.cols, rgba.rows, px);
    const Id pass = PassFor(ColorTarget(rgba.cols, rgba.rows));
    // Pipeline and quad are made on first use and shared by the later pictures of the same test.
    if (!pip.IsValid()) {
      pip = Pipeline(TexturedShader());
      quad = gfx.CreateResource(MeshSetup::FullScreenQuad());
    }
    gfx.BeginPass(pass);
    DrawState ds;
    ds.Pipeline = pip;
    ds.Mesh[0] = quad;
    ds.FSTexture[0] = tex;
    gfx.ApplyDrawState(ds);
    gfx.Draw(0);
    gfx.EndPass();
    return pass;
  }
  cv::Mat ReadMat(const Id& pass, int w, int h) {
    const auto px = Read(pass, w, h);
    // The Mat merely wraps px, which dies on return; clone() gives the result its own pixels.
    return cv::Mat(h, w, CV_8UC4, const_cast<uint8_t*>(px.data())).clone();
  }
  // A fixed seed repeats the same picture on each run. Alpha, byte 3 of each pixel, is then forced
  // to 255 to make it opaque.
  static cv::Mat Random(int w, int h, unsigned seed) {
    cv::Mat m(h, w, CV_8UC4);
    std::mt19937 rng(seed);
    for (size_t i = 0; i < m.total() * 4; i++) m.data[i] = uint8_t(rng() & 0xFF);
    for (int i = 0; i < w * h; i++) m.data[i * 4 + 3] = 255;
    return m;
  }
  static double MaxDiff(const cv::Mat& a, const cv::Mat& b) {
    double maxVal = 0;
    cv::minMaxLoc(cv::abs(a.reshape(1) - b.reshape(1)) , nullptr, &maxVal);
    cv::Mat d;
    // reshape(1) turns the four channels into one, as minMaxLoc with no mask needs, so the result
    // is the worst single channel. absdiff ignores the sign: 10 against 13 and 13 against 10 both
    // give 3.
    cv::absdiff(a.reshape(1), b.reshape(1), d);
    cv::minMaxLoc(d, nullptr, &maxVal);
    return maxVal;
  }
  // A buffer in the blitter's first cache slot is taken as the trace of a drawn blit.
  bool DrawnPathUsed() const { return renderer().Blitter().cachedBuffer(0) != 0; }
  // The cast drops const so that the const DrawnPathUsed can reach the base fixture's accessor.
  const glRenderer& renderer() const { return const_cast<GfxBlitTest*>(this)->GfxTest::renderer(); }

  Id pip, quad;
};

}  // namespace

// Equal sizes must stay off the drawn path, mirrored or not, and must copy each byte exactly,
// hence a tolerance of 0.
TEST_F(GfxBlitTest, PathChoiceAndFlip) {
  const cv::Mat src = Random(200, 100, 1);
  const Id a = PassWith(src);
  const Id b = PassFor(ColorTarget(200, 100));
  gfx.Blit(0, 0, 200, 100, 0, 0, 200, 100, a, b);
  EXPECT_FALSE(DrawnPathUsed());
  EXPECT_EQ(MaxDiff(ReadMat(b, 200, 100), src), 0);
  // The destination's y runs from 100 down to 0, which mirrors the rows; cv::flip with code 0 does
  // the same to the expected picture.
  gfx.Blit(0, 0, 200, 100, 0, 100, 200, 0, a, b);  // upside down
  EXPECT_FALSE(DrawnPathUsed());
  cv::Mat flipped;
  cv::flip(src, flipped, 0);
  EXPECT_EQ(MaxDiff(ReadMat(b, 200, 100), flipped), 0);
}

TEST_F(GfxBlitTest, MagnificationMatchesLinearResize) {
  const cv::Mat src = Random(32, 16, 2);
  const Id a = PassWith(src);
  const Id b = PassFor(ColorTarget(64, 32));
  // Doubling 32x16 to 64x32 has to take the drawn path.
  gfx.Blit(0, 0, 32, 16, 0, 0, 64, 32, a, b);
  EXPECT_TRUE(DrawnPathUsed());
  cv::Mat want;
  cv::resize(src, want, cv::Size(64, 32), 0, 0, cv::INTER_LINEAR);
  // Two levels of 255 are allowed, since GL and OpenCV may round their linear weights differently.
  EXPECT_LE(MaxDiff(ReadMat(b, 64, 32), want), 2);
}

TEST_F(GfxBlitTest, SubRectangleSourceDrawsOnlyThatRectangle) {
  const cv::Mat src = Random(64, 64, 3);
  const Id a = PassWith(src);
  const Id b = PassFor(ColorTarget(64, 64));
  // The corners 16 and 48 span 32 texels, stretched to 64 pixels, a scale of 2.
  gfx.Blit(16, 16, 48, 48, 0, 0, 64, 64, a, b);
  EXPECT_TRUE(DrawnPathUsed());
  cv::Mat want;
  cv::resize(src(cv::Rect(16, 16, 32, 32)), want, cv::Size(64, 64), 0, 0, cv::INTER_LINEAR);
  // The border rows sample texels just outside the rectangle; compare the inside.
  const cv::Rect inner(2, 2, 60, 60);
  // Output column 0 samples at 16 + 0.5 / 2 = 16.25, between the texel centres 15.5 and 16.5, and
  // so mixes in column 15. OpenCV sees the cropped picture alone and can't do that. Column 1
  // samples at 16.75 and stays inside, so a margin of 2 is enough.
  EXPECT_LE(MaxDiff(ReadMat(b, 64, 64)(inner), want(inner)), 2);
}

TEST_F(GfxBlitTest, PendingGLErrorFallsBackToTheDrawnPath) {
  const cv::Mat src = Random(16, 16, 4);
  const Id a = PassWith(src);
  const Id b = PassFor(ColorTarget(16, 16));
  glt->Enable(0xBEEF);  // leaves GL_INVALID_ENUM pending
  // Cleared just before the blit, so the counts of 1 below cover this blit's warnings alone.
  gfx_test::Logger().Clear();
  gfx.Blit(0, 0, 16, 16, 0, 0, 16, 16, a, b);
  EXPECT_EQ(gfx_test::Logger().Count("fastBlit met error(index=0): GL_INVALID_ENUM",
                                     Log::Level::Warn), 1);
  EXPECT_EQ(gfx_test::Logger().Count("fast blit failed, fallback to normal blit", Log::Level::Warn),
            1);
  // A blit of equal size stays off the drawn path in PathChoiceAndFlip, so it is the pending error
  // that forces it here. The picture must still arrive exactly.
  EXPECT_TRUE(DrawnPathUsed());
  EXPECT_EQ(MaxDiff(ReadMat(b, 16, 16), src), 0);
}

TEST_F(GfxBlitTest, GLStateIsTheSameAfterABlit) {
  const Id a = PassWith(Random(16, 16, 5));
  const Id b = PassFor(ColorTarget(32, 32));
  const Id someTex = RGBA8Texture(2, 2, std::vector<uint8_t>(16, 1));
  const GLuint texName = gfx.QueryResourceNativeInfo(someTex).Texture;
  glt->ActiveTexture(GL_TEXTURE3);
  glt->ActiveTexture(GL_TEXTURE0);
  // The texture sits on unit 0 while unit 3 is left active, so the blit has to bring back both the
  // binding and the active unit.
  glt->BindTexture(GL_TEXTURE_2D, texName);
  glt->ActiveTexture(GL_TEXTURE3);
  glt->Viewport(1, 2, 3, 4);
  glt->Enable(GL_BLEND);
  glt->Enable(GL_SCISSOR_TEST);
  glt->ColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
  // Collects the state in a fixed order: the viewport fills s[0] to s[3], the program s[4] and the
  // active unit s[5].
  auto snapshot = [] {
    std::vector<GLint> s;
    GLint v[4];
    glt->GetIntegerv(GL_VIEWPORT, v);
    s.insert(s.end(), v, v + 4);
    glt->GetIntegerv(GL_CURRENT_PROGRAM, v);
    s.push_back(v[0]);
    glt->GetIntegerv(GL_ACTIVE_TEXTURE, v);
    s.push_back(v[0]);
    glt->GetIntegerv(GL_FRAMEBUFFER_BINDING, v);
    s.push_back(v[0]);
    glt->GetIntegerv(GL_ARRAY_BUFFER_BINDING, v);
    s.push_back(v[0]);
    s.push_back(glt->IsEnabled(GL_BLEND));
    s.push_back(glt->IsEnabled(GL_SCISSOR_TEST));
    GLboolean m[4];
    glt->GetBooleanv(GL_COLOR_WRITEMASK, m);
    s.insert(s.end(), m, m + 4);
    // The 2D binding belongs to the active unit, so unit 0 is selected to read it. The unit saved
    // in s[5] is then restored, or the snapshot itself would change the state it compares.
    glt->ActiveTexture(GL_TEXTURE0);
    glt->GetIntegerv(GL_TEXTURE_BINDING_2D, v);
    s.push_back(v[0]);
    glt->ActiveTexture(GLenum(s[5]));
    return s;
  };
  const auto before = snapshot();
  // 16 rows grow to 32, and the destination's y runs from 32 to 0.
  gfx.Blit(0, 0, 16, 16, 0, 32, 32, 0, a, b);  // drawn: magnified and mirrored
  EXPECT_TRUE(DrawnPathUsed());
  EXPECT_EQ(snapshot(), before);
  glt->Disable(GL_BLEND);
  glt->Disable(GL_SCISSOR_TEST);
  glt->ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // The calls through glt went past Gfx, so its cached state must be dropped before further use.
  gfx.ResetStateCache();
}

TEST_F(GfxBlitTest, TransientTexturesAreKeptBySizeLeastRecentlyUsedFirst) {
  // A source with a frame buffer but nothing to sample takes a transient copy.
  OpenGLBlitter blitter;
  // This blitter is separate from the renderer's, so its cache holds nothing from the blits of
  // Gfx.
  gfxPointers ptrs;
  ptrs.displayMgr = &state().displayManager;
  blitter.init(ptrs);
  auto blitFrom = [&](const Id& pass, int w, int h) {
    const ResourceNativeInfo info = gfx.QueryResourceNativeInfo(pass);
    OpenGLBlitter::BlitArgs args;
    // No source texture leaves only the framebuffer to read from. Source and destination are the
    // same pass, which is enough because the test looks at the cache and not at the picture.
    args.src.texture = 0;
    args.src.framebuffer = GLint(info.Framebuffer);
    args.src.textureType = GL_TEXTURE_2D;
    args.src.region = {0, 0, w, h};
    args.src.width = w;
    args.src.height = h;
    args.dst.texture = info.ColorAttachments[0].TextureName;
    args.dst.framebuffer = GLint(info.Framebuffer);
    args.dst.textureType = GL_TEXTURE_2D;
    args.dst.region = {0, h, w, 0};
    args.dst.width = w;
    args.dst.height = h;
    args.src.samples = 2;  // unequal sample counts: the drawn way
    blitter.blit(args);
  };
  const Id p16 = PassWith(Random(16, 16, 6));
  const Id p8 = PassWith(Random(8, 8, 7));
  const Id p4 = PassWith(Random(4, 4, 8));
  blitFrom(p16, 16, 16);
  const GLuint first = blitter.cachedTexture(0);
  EXPECT_NE(first, 0u);
  blitFrom(p16, 16, 16);
  // A second blit of the same size must reuse the texture and leave slot 1 empty.
  EXPECT_EQ(blitter.cachedTexture(0), first);
  EXPECT_EQ(blitter.cachedTexture(1), 0u);
  blitFrom(p8, 8, 8);
  const GLuint second = blitter.cachedTexture(1);
  EXPECT_NE(second, 0u);
  // Without this blit 16 would be the oldest entry and 4 would replace it. With it the order of
  // use is 8, then 16, so slot 0 keeps its texture and slot 1 passes from 8 to 4.
  blitFrom(p16, 16, 16);  // 16 is now the more recent
  blitFrom(p4, 4, 4);     // evicts 8
  EXPECT_EQ(blitter.cachedTexture(0), first);
  // Compared with 0 and not with the earlier name, since GL may hand out a deleted texture name
  // again.
  EXPECT_NE(blitter.cachedTexture(1), 0u);
  // Ends the local blitter while the context still exists. Its GL calls bypassed the renderer's
  // state cache, hence the reset after it.
  blitter.terminate();
  gfx.ResetStateCache();
}
