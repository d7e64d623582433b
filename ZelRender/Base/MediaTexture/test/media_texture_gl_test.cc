// Media textures and colour converters on an offscreen graphics layer (llvmpipe): the engine
// textures made over a frame's planes (formats and sizes as the engine and GL report them),
// converter choice and sharing through the cache, the rectangle quad rewrites, YUV to RGB
// beside swscale, and RGB to packed NV12 beside the coefficient rows.
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "ColorConvert/ColorConverter.h"
#include "ColorConvert/RgbToYuvConverter.h"
#include "Core/App/AppContext.h"
#include "Core/Core.h"
#include "Gfx/Gfx.h"
#include "MediaTexture/ColorConvertCache.h"
#include "MediaTexture/MediaTexture.h"
#include "TextureLoader/TextureFrame.h"
#include "app_gfx_test.h"
#include "gfx_test_util.h"
#include "vlm_test/log_capture.h"

extern "C" {
#include <libswscale/swscale.h>
}

using namespace Oryol;
using namespace zelrender;

namespace {

// Describes one GL texture to create. With data left null, glTexImage2D only allocates storage and
// the contents are undefined, so such planes suit tests that check formats and sizes, not pixels.
struct Plane {
  int w, h;
  GLenum internalFormat, format, type;
  const void* data = nullptr;
};

// The helpers build on each other: NativeTexture makes a GL texture for one plane, Frame wraps a
// list of them in a TextureFrame, EmptyFrame chooses the planes for a colour format, and Texture
// puts a MediaTexture over the frame. Render then runs a draw call into a target of its own and
// returns the pixels, so each test compares plain bytes.
class MediaTextureGLTest : public gfx_test::AppGfxTest {
 protected:
  MediaTextureGLTest() : AppGfxTest(64) {}

  static std::unique_ptr<STex> NativeTexture(const Plane& p, GLenum target) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(target, name);
    // Only level 0 is uploaded. GL's default minifying filter for 2D textures expects mipmaps, and
    // without this line the texture would be incomplete and could not be sampled. Nearest
    // filtering also returns texel values unblended.
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Plane rows are tightly packed. Under GL's default alignment of 4, a row of 961 bytes would
    // be taken as 964 and the following rows would shift.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(target, 0, GLint(p.internalFormat), p.w, p.h, 0, p.format, p.type, p.data);
    glBindTexture(target, 0);
    return std::make_unique<STex>(name, target == GL_TEXTURE_RECTANGLE
                                            ? TextureType::TextureRectangle
                                            : TextureType::Texture2D);
  }

  static std::shared_ptr<TextureFrame> Frame(ColorFormat format, ColorSpace space, int w, int h,
                                             const std::vector<Plane>& planes,
                                             GLenum target = GL_TEXTURE_2D) {
    std::vector<std::unique_ptr<STex>> natives;
    // Plane order matters: the luma or RGB texture is native texture 0, and sub plane i is native
    // texture i + 1.
    for (const Plane& p : planes) natives.push_back(NativeTexture(p, target));
    return std::make_shared<TextureFrame>(std::move(natives), w, h, format, space,
                                          TextureFrame::ContextShared::NotShared, false, false);
  }

  // Empty planes of the sizes and formats a loader would make.
  static std::shared_ptr<TextureFrame> EmptyFrame(ColorFormat format, int w, int h,
                                                  GLenum target = GL_TEXTURE_2D) {
    const bool wide = Is16BitColorFormat(format);
    const GLenum lumaFmt = wide ? GL_R16 : GL_R8, chromaFmt = wide ? GL_RG16 : GL_RG8;
    const GLenum type = wide ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE;
    std::vector<Plane> planes;
    if (IsRgbColorFormat(format)) {
      // RGB formats all get RGBA8 storage here. The pixel formats that EngineTexturesOverThePlanes
      // expects, such as RGB8 for RGB24, therefore follow the frame's ColorFormat and not the GL
      // storage.
      planes.push_back({w, h, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE});
    } else {
      planes.push_back({w, h, lumaFmt, GL_RED, type});
      if (SubPlaneCount(format) == 1) {
        // Chroma sizes round up, so a 1921 x 1081 picture gets 961 x 541 planes.
        planes.push_back({(w + 1) / 2, (h + 1) / 2, chromaFmt, GL_RG, type});
      } else {
        planes.push_back({(w + 1) / 2, (h + 1) / 2, lumaFmt, GL_RED, type});
        planes.push_back({(w + 1) / 2, (h + 1) / 2, lumaFmt, GL_RED, type});
      }
    }
    return Frame(format, ColorSpace::BT709, w, h, planes, target);
  }

  std::shared_ptr<MediaTexture> Texture(const std::shared_ptr<TextureFrame>& frame) {
    return std::make_shared<MediaTexture>(&gfx(), frame->GetWidth(), frame->GetHeight(), frame);
  }

  // Draws into a fresh w x h RGBA8 target; rows bottom first.
  template <typename F>
  std::vector<uint8_t> Render(int w, int h, F draw) {
    const Id target = gfx().CreateResource(
        TextureSetup::RenderTarget2D(w, h, PixelFormat::RGBA8, PixelFormat::None));
    const Id pass = gfx().CreateResource(PassSetup::From(target));
    gfx().BeginFrame();
    // Cleared to zero so that pixels the draw did not touch read back as 0; the viewport width
    // test depends on this.
    gfx().BeginPass(pass, PassAction::Clear(glm::vec4(0.0f)));
    draw();
    gfx().EndPass();
    std::vector<uint8_t> out(size_t(w) * h * 4);
    // Read after the pass has ended but before the frame is committed, and with the pass named, so
    // the pixels come from its target.
    gfx().ReadFrame(0, 0, w, h, PixelFormat::RGBA8, out.data(), pass);
    gfx().CommitFrame();
    return out;
  }

};

TEST_F(MediaTextureGLTest, EngineTexturesOverThePlanes) {
  struct Case {
    ColorFormat format;
    int w, h;
    PixelFormat::Code main, sub;
    int subW, subH, subCount;
    const char* layout;
  };
  // The odd-sized YUV420P case pins down the rounding: the engine is told 960 x 540 for 1921 x
  // 1081, although EmptyFrame allocates 961 x 541.
  const Case cases[] = {
      {ColorFormat::NV12_Video, 1920, 1080, PixelFormat::L8, PixelFormat::RG8, 960, 540, 1, "NV12"},
      {ColorFormat::P010_Video, 1920, 1080, PixelFormat::R16, PixelFormat::RG16, 960, 540, 1,
       "NV12"},
      {ColorFormat::YUV420P_Video, 1921, 1081, PixelFormat::L8, PixelFormat::L8, 960, 540, 2,
       "YUV"},
      // The engine is always given half sizes, whatever the subsampling.
      {ColorFormat::YUV444P, 64, 32, PixelFormat::L8, PixelFormat::L8, 32, 16, 2, "YUV"},
      {ColorFormat::YUV422P10, 64, 32, PixelFormat::R16, PixelFormat::R16, 32, 16, 2, "YUV"},
      {ColorFormat::RGB24, 16, 8, PixelFormat::RGB8, PixelFormat::None, 0, 0, 0, "RGB"},
      {ColorFormat::RGBA32, 16, 8, PixelFormat::RGBA8, PixelFormat::None, 0, 0, 0, "RGB"},
      {ColorFormat::RGB48, 16, 8, PixelFormat::RGB16, PixelFormat::None, 0, 0, 0, "RGB"},
      {ColorFormat::RGBA64, 16, 8, PixelFormat::RGBA16, PixelFormat::None, 0, 0, 0, "RGB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.format));
    const auto t = Texture(EmptyFrame(c.format, c.w, c.h));
    EXPECT_EQ(t->GetLayoutFormat(), c.layout);
    ASSERT_EQ(t->GetSubPlaneCount(), c.subCount);
    const TextureSetup main = gfx().QueryTextureSetup(t->GetTexture());
    EXPECT_EQ(main.Width, c.w);
    EXPECT_EQ(main.Height, c.h);
    EXPECT_EQ(main.ColorFormat, c.main);
    // RGB formats have no sub planes and skip this loop.
    for (int i = 0; i < c.subCount; ++i) {
      const TextureSetup sub = gfx().QueryTextureSetup(t->GetSubPlaneTexture(i));
      EXPECT_EQ(sub.Width, c.subW);
      EXPECT_EQ(sub.Height, c.subH);
      EXPECT_EQ(sub.ColorFormat, c.sub);
      // The engine texture is the frame's own GL texture.
      EXPECT_EQ(gfx().QueryResourceNativeInfo(t->GetSubPlaneTexture(i)).Texture,
                t->BackendFrame()->GetNativeTextures()[size_t(i) + 1]->NativeId());
    }
    // Asking for one plane past the last gives an invalid id instead of failing; for RGB that is
    // already index 0.
    EXPECT_FALSE(t->GetSubPlaneTexture(c.subCount).IsValid());
  }
}

TEST_F(MediaTextureGLTest, TexturesAreDestroyedWithTheMediaTexture) {
  auto frame = EmptyFrame(ColorFormat::NV12_Video, 32, 16);
  // The GL name is noted now so that it can be checked after the MediaTexture has gone; frame
  // stays alive for the whole test.
  const GLuint luma = frame->GetNativeTextures()[0]->NativeId();
  Id main, sub;
  {
    const auto t = Texture(frame);
    main = t->GetTexture();
    sub = t->GetSubPlaneTexture(0);
    // Shows that the setup can be queried while the texture lives, so the default answers further
    // down mean that it was destroyed.
    EXPECT_EQ(gfx().QueryTextureSetup(main).Width, 32);
  }
  gfx().GarbageCollect();  // the engine destroys at its collection point
  EXPECT_EQ(gfx().QueryResourceNativeInfo(main).Texture, 0u);
  EXPECT_EQ(gfx().QueryTextureSetup(sub).Width, 1);  // a default setup: gone
  // The wrapped GL texture still belongs to the frame.
  EXPECT_TRUE(glIsTexture(luma));
}

// Kept past the end of its render loop (its Gfx discarded), it frees nothing on that Gfx.
TEST_F(MediaTextureGLTest, AMediaTextureKeptPastItsGfxFreesNothing) {
  auto t = Texture(EmptyFrame(ColorFormat::NV12_Video, 32, 16));
  ASSERT_TRUE(t->GetTexture().IsValid());
  gfx().Discard();
  // No expectation follows: the test passes if the destructor gets through with its Gfx already
  // discarded.
  t.reset();
}

TEST_F(MediaTextureGLTest, TypeSameAndConverterSharing) {
  ColorConvertCache cache(&ctx);
  const auto nv12a = Texture(EmptyFrame(ColorFormat::NV12_Video, 64, 32));
  const auto nv12b = Texture(EmptyFrame(ColorFormat::NV12_Video, 32, 16));
  const auto nv12full = Texture(EmptyFrame(ColorFormat::NV12_Full, 64, 32));
  const auto yuv = Texture(EmptyFrame(ColorFormat::YUV420P_Video, 64, 32));
  const auto rgba = Texture(EmptyFrame(ColorFormat::RGBA32, 16, 16));
  // Type depends on the format, not the size: 64 x 32 and 32 x 16 match, while a different range
  // or plane count does not.
  EXPECT_TRUE(MediaTexture::TypeSame(nv12a.get(), nv12b.get()));
  EXPECT_FALSE(MediaTexture::TypeSame(nv12a.get(), nv12full.get()));
  EXPECT_FALSE(MediaTexture::TypeSame(nv12a.get(), yuv.get()));

  const auto conv = cache.FetchColorConverter(nv12a);
  ASSERT_NE(conv, nullptr);
  EXPECT_TRUE(conv->IsSrcNV12Layout());
  EXPECT_NE(dynamic_cast<YuvToRgbConverter*>(conv.get()), nullptr);
  // A fetched converter is out of the cache until it is returned, so it has to go back before
  // nv12b can be given the same one.
  cache.ReturnColorConvert(conv);
  EXPECT_EQ(cache.FetchColorConverter(nv12b), conv);  // other sizes share
  cache.ReturnColorConvert(conv);
  // conv is idle again at this point, so getting another converter shows that the cache turned the
  // idle one down instead of having none to offer.
  const auto full = cache.FetchColorConverter(nv12full);  // video and full do not
  EXPECT_NE(full, conv);
  const auto three = cache.FetchColorConverter(yuv);  // nor two and three planes
  EXPECT_NE(three, conv);
  EXPECT_FALSE(three->IsSrcNV12Layout());
  // Only conv is idle; full and three are still checked out and are not counted.
  EXPECT_EQ(cache.IdleCount(), 1u);
  // RGBA needs none, and the idle converter is not handed out for it.
  EXPECT_EQ(cache.FetchColorConverter(rgba), nullptr);
  EXPECT_EQ(cache.IdleCount(), 1u);
  EXPECT_EQ(rgba->GetConverterFactory(), nullptr);
  EXPECT_TRUE(rgba->IsCompatibleConverter(nullptr));
  EXPECT_FALSE(rgba->IsCompatibleConverter(conv.get()));
  EXPECT_FALSE(nv12a->IsCompatibleConverter(nullptr));
  cache.PurgeUnusedColorConverts();
  EXPECT_EQ(cache.IdleCount(), 0u);
  // A second purge has nothing left to drop and must cope with an empty cache.
  cache.PurgeUnusedColorConverts();
  EXPECT_EQ(conv->GetOutputFormat(), ColorFormat::RGBA32);  // held by us, still alive
}

// Rectangle textures are addressed in texels, not in 0 to 1, so the quad's texture coordinates
// depend on the picture size and have to be rewritten when it changes.
TEST_F(MediaTextureGLTest, RectangleConverterRewritesItsQuadOnSizeChanges) {
  const auto rect = Texture(EmptyFrame(ColorFormat::NV12_Video, 64, 32, GL_TEXTURE_RECTANGLE));
  EXPECT_EQ(rect->GetTextureSampleType(), TextureType::TextureRectangle);
  const auto factory = rect->GetConverterFactory();
  ASSERT_NE(dynamic_cast<OpenGLTextureRectNV12ToRgbConverterFactory*>(factory.get()), nullptr);
  const auto conv = factory->Create();
  // A converter taken straight from its factory has to be initialised by the caller; the swscale
  // test draws with converters fetched from the cache without doing so.
  conv->Init(&ctx);
  auto* r = dynamic_cast<OpenGLTextureRectNV12ToRgbConverter*>(conv.get());
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(rect->IsCompatibleConverter(conv.get()));
  const std::vector<Id> ids{rect->GetTexture(), rect->GetSubPlaneTexture(0)};
  // The size passed here drives the rewrite, not the 64 x 32 of the planes. Two different sizes
  // count as two rewrites, and repeating 1280 x 720 adds none.
  r->UpdateTextures(ids, 1920, 1080);
  r->UpdateTextures(ids, 1280, 720);
  EXPECT_EQ(r->QuadRewrites(), 2);
  r->UpdateTextures(ids, 1280, 720);
  EXPECT_EQ(r->QuadRewrites(), 2);
  // The 2D NV12 converter does not fit rectangle planes.
  const auto flat = Texture(EmptyFrame(ColorFormat::NV12_Video, 64, 32));
  EXPECT_FALSE(flat->IsCompatibleConverter(conv.get()));
  EXPECT_FALSE(rect->UpdateConverter(conv.get()));  // binds, answers false
}

TEST_F(MediaTextureGLTest, UnsupportedRgbFormatFallsBackToRgba8) {
  // The value 18 reaches MediaTexture's RGB path without a matching engine format there; the
  // texture is still made, as RGBA8, and the problem is only logged.
  const auto frame = EmptyFrame(static_cast<ColorFormat>(18), 8, 8);
  // Declared outside the lambda so that the texture outlives the log capture and can be queried
  // afterwards.
  std::shared_ptr<MediaTexture> t;
  const std::string log = vlm_test::CapturedLog([&] { t = Texture(frame); });
  EXPECT_TRUE(vlm_test::Contains(log, "color format for rgb texture not support: 18"));
  EXPECT_EQ(gfx().QueryTextureSetup(t->GetTexture()).ColorFormat, PixelFormat::RGBA8);
}

// swscale's RGBA of a YUV picture with the same matrix and range.
std::vector<uint8_t> SwsRgba(AVPixelFormat fmt, int w, int h, const uint8_t* const planes[3],
                             const int strides[3], bool bt709, bool full) {
  // Source and destination have the same size, so nothing is scaled. Point sampling repeats each
  // chroma sample over its 2 x 2 block, which matches the test's picture.
  SwsContext* sws = sws_getContext(w, h, fmt, w, h, AV_PIX_FMT_RGBA,
                                   SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                   nullptr, nullptr);
  const int* coeffs = sws_getCoefficients(bt709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
  // The source range follows the format while the RGB side is full range. Brightness 0 with
  // contrast and saturation of 1 << 16, which is 1.0 in 16.16 fixed point, leaves the colours
  // unadjusted.
  sws_setColorspaceDetails(sws, coeffs, full ? 1 : 0, coeffs, 1, 0, 1 << 16, 1 << 16);
  std::vector<uint8_t> out(size_t(w) * h * 4);
  uint8_t* dst[1] = {out.data()};
  const int dstStride[1] = {w * 4};
  sws_scale(sws, planes, strides, 0, h, dst, dstStride);
  sws_freeContext(sws);
  return out;
}

TEST_F(MediaTextureGLTest, YuvToRgbBesideSwscale) {
  // Chroma constant over 2 x 2 blocks, so sampling position does not matter.
  const int w = 32, h = 16;
  // The fixed seed gives the same picture on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::vector<uint8_t> y(size_t(w) * h), u(size_t(w / 2) * (h / 2)), v(u.size()), uv(u.size() * 2);
  // Luma lands in 16 to 235 and chroma, below, in 16 to 239. These are the video range limits, so
  // the same bytes can serve the video and the full range cases.
  for (auto& b : y) b = uint8_t(16 + rng() % 220);
  for (size_t i = 0; i < u.size(); ++i) {
    u[i] = uint8_t(16 + rng() % 224);
    v[i] = uint8_t(16 + rng() % 224);
    // The same chroma is also kept interleaved, so the NV12 and the three-plane cases show the
    // same picture.
    uv[2 * i] = u[i];
    uv[2 * i + 1] = v[i];
  }
  struct Case {
    const char* name;
    ColorFormat format;
    ColorSpace space;
    GLenum target;
  };
  const Case cases[] = {
      {"nv12 video 709", ColorFormat::NV12_Video, ColorSpace::BT709, GL_TEXTURE_2D},
      {"nv12 full 601", ColorFormat::NV12_Full, ColorSpace::BT601, GL_TEXTURE_2D},
      {"yuv420p video 601", ColorFormat::YUV420P_Video, ColorSpace::BT601, GL_TEXTURE_2D},
      {"yuv420p full 709", ColorFormat::YUV420P_Full, ColorSpace::BT709, GL_TEXTURE_2D},
      // The zero-copy VideoToolbox path: rectangle planes addressed in texels.
      {"rect nv12 video 709", ColorFormat::NV12_Video, ColorSpace::BT709, GL_TEXTURE_RECTANGLE},
      {"rect nv12 full 601", ColorFormat::NV12_Full, ColorSpace::BT601, GL_TEXTURE_RECTANGLE}};
  ColorConvertCache cache(&ctx);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool nv12 = SubPlaneCount(c.format) == 1;
    std::vector<Plane> planes{{w, h, GL_R8, GL_RED, GL_UNSIGNED_BYTE, y.data()}};
    if (nv12) {
      planes.push_back({w / 2, h / 2, GL_RG8, GL_RG, GL_UNSIGNED_BYTE, uv.data()});
    } else {
      planes.push_back({w / 2, h / 2, GL_R8, GL_RED, GL_UNSIGNED_BYTE, u.data()});
      planes.push_back({w / 2, h / 2, GL_R8, GL_RED, GL_UNSIGNED_BYTE, v.data()});
    }
    const auto t = Texture(Frame(c.format, c.space, w, h, planes, c.target));
    const auto conv = cache.FetchColorConverter(t);
    ASSERT_NE(conv, nullptr);
    EXPECT_EQ(conv->GetTextureSampleType(), t->GetTextureSampleType());
    // Binds this texture's planes to the converter. Draw takes no arguments and uses what was
    // bound last, so this has to come first.
    t->UpdateConverter(conv.get());
    const std::vector<uint8_t> got = Render(w, h, [&] { conv->Draw(); });
    cache.ReturnColorConvert(conv);

    const uint8_t* src[3] = {y.data(), u.data(), v.data()};
    const int strides[3] = {w, w / 2, w / 2};
    // The reference is always computed from the separate planes, for NV12 cases too, because uv
    // holds the same values as u and v.
    const auto want = SwsRgba(AV_PIX_FMT_YUV420P, w, h, src, strides,
                              c.space == ColorSpace::BT709, IsFullRangeColorFormat(c.format));
    int worst = 0;
    for (int row = 0; row < h; ++row) {
      // The read-back is bottom row first; texture row 0 is the picture's first row.
      for (int x = 0; x < w; ++x) {
        // Compares R, G and B only; alpha is left out.
        for (int k = 0; k < 3; ++k) {
          const int a = got[(size_t(row) * w + x) * 4 + k];
          const int b = want[(size_t(row) * w + x) * 4 + k];
          worst = std::max(worst, std::abs(a - b));
        }
      }
    }
    // Allows two levels of difference for rounding, since swscale computes in fixed point and the
    // shader does not share its arithmetic.
    EXPECT_LE(worst, 2);
  }
}

TEST_F(MediaTextureGLTest, RgbToNv12OnUniformColours) {
  const int W = 16, H = 8;
  struct Case {
    ColorFormat format;
    ColorSpace space;
    // yr, ur and vr hold the R, G and B weights of each output channel. yScale and cScale squeeze
    // the result into the range, and oY and oC are the offsets added afterwards, as fractions of
    // 255.
    float yr[3], ur[3], vr[3];
    float yScale, cScale, oY, oC;
  };
  // ColorSpace::Unspecified is expected to behave as BT709: the first case has the same weights as
  // the last.
  const Case cases[] = {
      {ColorFormat::NV12_Video, ColorSpace::Unspecified, {0.2126f, 0.7152f, 0.0722f},
       {-0.1146f, -0.3854f, 0.5f}, {0.5f, -0.4542f, -0.0458f}, 219.f / 255, 224.f / 255,
       16.f / 255, 128.f / 255},
      {ColorFormat::NV12_Full, ColorSpace::BT601, {0.299f, 0.587f, 0.114f},
       {-0.16874f, -0.33126f, 0.5f}, {0.5f, -0.41869f, -0.08131f}, 1, 1, 0, 0.5f},
      {ColorFormat::NV12_Video, ColorSpace::BT601, {0.299f, 0.587f, 0.114f},
       {-0.16874f, -0.33126f, 0.5f}, {0.5f, -0.41869f, -0.08131f}, 219.f / 255, 224.f / 255,
       16.f / 255, 128.f / 255},
      {ColorFormat::NV12_Full, ColorSpace::BT709, {0.2126f, 0.7152f, 0.0722f},
       {-0.1146f, -0.3854f, 0.5f}, {0.5f, -0.4542f, -0.0458f}, 1, 1, 0, 0.5f},
  };
  // Black and white check the offsets: the weights in each chroma row add up to zero, so both must
  // give the bare offset, 128 in video range and 127.5 in full range.
  const uint8_t colours[][3] = {{200, 30, 90}, {0, 0, 0}, {255, 255, 255}, {12, 240, 128}};
  for (const Case& c : cases) {
    for (const auto& rgb : colours) {
      SCOPED_TRACE(::testing::Message() << int(c.format) << "/" << int(c.space) << " rgb "
                                        << int(rgb[0]) << "," << int(rgb[1]) << "," << int(rgb[2]));
      std::vector<uint8_t> pixels(size_t(W) * H * 4);
      for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = rgb[0], pixels[i + 1] = rgb[1], pixels[i + 2] = rgb[2], pixels[i + 3] = 255;
      }
      TextureSetup ts = TextureSetup::FromPixelData2D(W, H, 1, PixelFormat::RGBA8, TextureSetup());
      // Describes the pixel block as one face with one mip level; the byte size is set here as
      // well as passed to CreateResource.
      ts.ImageData.NumMipMaps = 1;
      ts.ImageData.NumFaces = 1;
      ts.ImageData.Sizes[0][0] = int(pixels.size());
      const Id src = gfx().CreateResource(ts, pixels.data(), int(pixels.size()));
      RgbToYuvConverter conv(c.format, c.space, W, H, true, true);
      conv.Init(&ctx);
      conv.UpdateTexture(src);
      // Each RGBA8 texel carries four NV12 bytes, so a 16-byte row takes 4 texels. The height is 8
      // luma rows plus 4 chroma rows, and 4 x 12 texels give the 192 bytes of a 16 x 8 NV12
      // picture.
      const std::vector<uint8_t> nv12 = Render(W / 4, H * 3 / 2, [&] { conv.Draw(); });
      auto dot = [&](const float r[3], float scale, float o) {
        // For white in video range the weights add up to 1, so luma is 255 * (219/255 + 16/255) =
        // 235; black gives 16.
        return 255.0f * (scale * (r[0] * rgb[0] + r[1] * rgb[1] + r[2] * rgb[2]) / 255.0f + o);
      };
      const float wantY = dot(c.yr, c.yScale, c.oY);
      const float wantU = std::min(255.0f, dot(c.ur, c.cScale, c.oC));
      const float wantV = std::min(255.0f, dot(c.vr, c.cScale, c.oC));
      for (int i = 0; i < W * H; ++i) ASSERT_NEAR(nv12[size_t(i)], wantY, 1.0) << i;
      // The 128 luma bytes come first, then 64 bytes of chroma as U, V pairs, hence the step of 2.
      for (int i = W * H; i < W * H * 3 / 2; i += 2) {
        ASSERT_NEAR(nv12[size_t(i)], wantU, 1.0) << i;
        ASSERT_NEAR(nv12[size_t(i) + 1], wantV, 1.0) << i;
      }
    }
  }
}

TEST_F(MediaTextureGLTest, RgbToNv12BlocksAndViewportWidth) {
  RgbToYuvConverter unspecified(ColorFormat::NV12_Video, ColorSpace::Unspecified, 1922, 4, true,
                                true);
  unspecified.Init(&ctx);
  const glm::vec4 y = unspecified.LumaFragment();
  // The range scale is already folded into the weights: 0.2126 * 219/255 is 0.18258588. The fourth
  // component is the offset, 16/255.
  EXPECT_FLOAT_EQ(y.x, 0.18258588f);
  EXPECT_FLOAT_EQ(y.y, 0.61423057f);
  EXPECT_FLOAT_EQ(y.z, 0.06200706f);
  EXPECT_FLOAT_EQ(y.w, 0.0627451f);
  EXPECT_FLOAT_EQ(unspecified.LumaVertex()[1].y, -1.0f);  // flip == luma first
  EXPECT_FLOAT_EQ(unspecified.LumaVertex()[4].x, 1922.0f);
  // W = 1922: the passes are 480 texels wide; column 480 of a wider target stays clear.
  std::vector<uint8_t> white(size_t(1922) * 4 * 4, 255);
  TextureSetup ts = TextureSetup::FromPixelData2D(1922, 4, 1, PixelFormat::RGBA8, TextureSetup());
  ts.ImageData.NumMipMaps = 1;
  ts.ImageData.NumFaces = 1;
  ts.ImageData.Sizes[0][0] = int(white.size());
  unspecified.UpdateTexture(gfx().CreateResource(ts, white.data(), int(white.size())));
  // The target is two texels wider than the 480 that are written, so columns 480 and 481 show any
  // overrun. The 6 rows are 4 of luma and 2 of chroma.
  const std::vector<uint8_t> out = Render(482, 6, [&] { unspecified.Draw(); });
  for (int row = 0; row < 6; ++row) {
    // A white source makes each written byte non-zero, about 235 for luma and 128 for chroma, so 0
    // can only be the clear colour. Column 479 is the last one written.
    EXPECT_NE(out[(size_t(row) * 482 + 479) * 4], 0) << row;
    EXPECT_EQ(out[(size_t(row) * 482 + 480) * 4], 0) << row;
  }
  RgbToYuvConverter full601(ColorFormat::NV12_Full, ColorSpace::BT601, 8, 4, false, true);
  full601.Init(&ctx);
  // Full range needs no scaling, so the BT601 weights appear unchanged and the chroma offset is
  // 0.5.
  EXPECT_FLOAT_EQ(full601.LumaFragment().x, 0.299f);
  EXPECT_FLOAT_EQ(full601.ChromaFragment()[0].x, -0.16874f);
  EXPECT_FLOAT_EQ(full601.ChromaFragment()[0].w, 0.5f);
  // The fifth constructor argument is false here and true above, and this vertex's y changes sign
  // with it.
  EXPECT_FLOAT_EQ(full601.LumaVertex()[1].y, 1.0f);
}

}  // namespace
