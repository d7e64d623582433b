// The buffer wrappers on an offscreen engine (llvmpipe) under the test command's X server:
// uploads sampled by shaders, blits into the pixel buffer read back byte for byte (BGRA in the
// buffer, RGBA out), reversed rectangles, the whole-source copies, the GL texture wrapper's two
// usages, and the fatal checks of wrong sizes, usages and uninitialised getters.
#include "Algo/BufferWrapper.h"

#include <gtest/gtest.h>
#include <libyuv/convert_argb.h>

#include "Gfx/Gfx.h"
#include "gl_fixture.h"
#include "platform/corevideo/cv_pixel_buffer.h"

using namespace Oryol;
using namespace zelrender;
using algo_test::Bytes;

namespace {

constexpr uint32_t kStreamed = BufferUsage::CPU_WRITE | BufferUsage::GPU_SAMPLING;  // 6
constexpr uint32_t kReadBack = BufferUsage::CPU_READ | BufferUsage::GPU_RENDERING;  // 9

// The pixel buffer's own bytes (BGRA), rows packed.
Bytes BufferBytes(CVPixelBufferRef buffer) {
  CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
  const size_t w = CVPixelBufferGetWidth(buffer), h = CVPixelBufferGetHeight(buffer);
  const size_t stride = CVPixelBufferGetBytesPerRow(buffer);
  const auto* base = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
  Bytes out(w * h * 4);
  for (size_t y = 0; y < h; y++) std::copy_n(base + y * stride, w * 4, out.begin() + y * w * 4);
  CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
  return out;
}

// libyuv's ABGRToARGB exchanges the first and third byte of every pixel.
Bytes SwapRB(const Bytes& rgba, int w, int h) {
  Bytes out(rgba.size());
  libyuv::ABGRToARGB(rgba.data(), w * 4, out.data(), w * 4, w, h);
  return out;
}

class BufferWrapperTest : public algo_test::AlgoGlTest {};

TEST_F(BufferWrapperTest, PixelBufferUploadIsSampledAfterMakeToShaderSampled) {
  const int w = 40, h = 24;  // rows shorter than the buffer's 64-byte aligned stride
  CVPixelBufferWrapper wrapper(w, h, kStreamed);
  ASSERT_TRUE(wrapper.Init(&ctx));
  const Bytes rgba = algo_test::RandomRgba(w, h, 1);
  ASSERT_TRUE(wrapper.UploadData(rgba.data(), int32_t(rgba.size())));
  EXPECT_EQ(BufferBytes(wrapper.GetCVPixelBuffer()), SwapRB(rgba, w, h));
  wrapper.MakeToShaderSampled();
  EXPECT_EQ(ReadTexture(wrapper.GetOryolID(), w, h), rgba);
  EXPECT_NE(wrapper.GetOryolID(), wrapper.GetPassID());
}

TEST_F(BufferWrapperTest, PixelBufferBlitDownloadsRgbaOverBgra) {
  const int w = 48, h = 20;
  const Bytes src = algo_test::RandomRgba(w, h, 2);
  const auto source = FilledTarget(w, h, src);
  CVPixelBufferWrapper wrapper(w, h, kReadBack);
  ASSERT_TRUE(wrapper.Init(&ctx));
  ASSERT_TRUE(wrapper.CopyFromTexture(source.texture, source.pass, true));
  Bytes got(src.size());
  ASSERT_TRUE(wrapper.DownloadData(got.data(), int32_t(got.size())));
  EXPECT_EQ(got, src);
  EXPECT_EQ(BufferBytes(wrapper.GetCVPixelBuffer()), SwapRB(got, w, h));
}

TEST_F(BufferWrapperTest, ReversedRectanglesMirror) {
  const int w = 32, h = 16;
  const Bytes src = algo_test::RandomRgba(w, h, 3);
  const auto source = FilledTarget(w, h, src);
  struct Case {
    const char* name;
    int dstX0, dstY0, dstX1, dstY1;
    Bytes want;
  };
  const Case cases[] = {
      {"upright", 0, 0, w, h, src},
      {"y reversed", 0, h, w, 0, algo_test::FlipRows(src, w, h)},
      {"x reversed", w, 0, 0, h, algo_test::MirrorColumns(src, w, h)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const uint32_t usage : {0u, kReadBack}) {  // pixel buffer, GL texture
      std::unique_ptr<BufferWrapperBase> wrapper;
      if (usage == 0) {
        wrapper = std::make_unique<CVPixelBufferWrapper>(w, h, kReadBack);
      } else {
        wrapper = std::make_unique<OpenGLTextureWrapper>(w, h, usage);
      }
      ASSERT_TRUE(wrapper->Init(&ctx));
      EXPECT_TRUE(wrapper->CopyFromTexture(source.texture, source.pass, true, 0, 0, w, h,
                                           c.dstX0, c.dstY0, c.dstX1, c.dstY1));
      Bytes got(src.size());
      ASSERT_TRUE(wrapper->DownloadData(got.data(), int32_t(got.size())));
      EXPECT_EQ(got, c.want);
    }
  }
}

TEST_F(BufferWrapperTest, WholeSourceCopies) {
  const int w = 16, h = 8;
  // A source twice as large is stretched onto the whole wrapper.
  const Bytes big = algo_test::RandomRgba(2 * w, 2 * h, 4);
  const auto bigSource = FilledTarget(2 * w, 2 * h, big);
  const Bytes small = algo_test::RandomRgba(w, h, 5);
  const auto smallSource = FilledTarget(w, h, small);

  CVPixelBufferWrapper wrapper(w, h, kReadBack);
  ASSERT_TRUE(wrapper.Init(&ctx));
  Bytes got(size_t(w) * h * 4);

  // A render-target texture without its pass is copied through a pass of its own.
  ASSERT_TRUE(wrapper.CopyFromTexture(smallSource.texture, Id::InvalidId(), true));
  ASSERT_TRUE(wrapper.DownloadData(got.data(), int32_t(got.size())));
  EXPECT_EQ(got, small);

  ASSERT_TRUE(wrapper.CopyFromTexture(Id::InvalidId(), bigSource.pass, true));
  ASSERT_TRUE(wrapper.DownloadData(got.data(), int32_t(got.size())));
  // Nearest 2:1 reduction picks one texel of each 2 x 2 block; check the size it took.
  const Bytes once = got;
  ASSERT_TRUE(wrapper.CopyFromTexture(bigSource.texture, bigSource.pass, true));
  ASSERT_TRUE(wrapper.DownloadData(got.data(), int32_t(got.size())));
  EXPECT_EQ(got, once);
  EXPECT_NE(got, Bytes(big.begin(), big.begin() + got.size())) << "not a corner crop";

  // Neither id: the default framebuffer over the wrapper's own size. The offscreen engine's
  // default framebuffer is its surface's, which need not be larger than one pixel.
  CVPixelBufferWrapper pixel(1, 1, kReadBack);
  ASSERT_TRUE(pixel.Init(&ctx));
  gfx().BeginFrame();
  gfx().BeginPass(PassAction::Clear(glm::vec4(1.0f, 0.0f, 0.0f, 1.0f)));
  gfx().EndPass();
  ASSERT_TRUE(pixel.CopyFromTexture(Id::InvalidId(), Id::InvalidId(), true));
  gfx().CommitFrame();
  uint8_t rgba[4] = {};
  ASSERT_TRUE(pixel.DownloadData(rgba, 4));
  EXPECT_EQ(Bytes(rgba, rgba + 4), (Bytes{255, 0, 0, 255}));
}

TEST_F(BufferWrapperTest, CopyToTextureWritesTheWholeImage) {
  const int w = 24, h = 12;
  const Bytes rgba = algo_test::RandomRgba(w, h, 6);
  CVPixelBufferWrapper wrapper(w, h, kStreamed);
  ASSERT_TRUE(wrapper.Init(&ctx));
  ASSERT_TRUE(wrapper.UploadData(rgba.data(), int32_t(rgba.size())));
  const auto dst = FilledTarget(w, h, Bytes(rgba.size(), 0));
  EXPECT_TRUE(wrapper.CopyToTexture(dst.texture, dst.pass, true));
  EXPECT_EQ(Read(dst.pass, w, h), rgba);
}

TEST_F(BufferWrapperTest, SecondInitCreatesNothing) {
  CVPixelBufferWrapper pixels(8, 8, kReadBack);
  OpenGLTextureWrapper texture(8, 8, kReadBack);
  for (BufferWrapperBase* wrapper : {static_cast<BufferWrapperBase*>(&pixels),
                                     static_cast<BufferWrapperBase*>(&texture)}) {
    ASSERT_TRUE(wrapper->Init(&ctx));
    const int name = wrapper->GetGLID();
    const Id id = wrapper->GetOryolID(), pass = wrapper->GetPassID();
    EXPECT_GT(name, 0);
    EXPECT_TRUE(id.IsValid());
    EXPECT_TRUE(pass.IsValid());
    EXPECT_TRUE(wrapper->Init(&ctx));
    EXPECT_EQ(wrapper->GetGLID(), name);
    EXPECT_EQ(wrapper->GetOryolID(), id);
    EXPECT_EQ(wrapper->GetPassID(), pass);
    EXPECT_EQ(wrapper->GetWidth(), 8);
    EXPECT_EQ(wrapper->GetHeight(), 8);
  }
  const CVPixelBufferRef buffer = pixels.GetCVPixelBuffer();
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(CVPixelBufferGetPixelFormatType(buffer), kCVPixelFormatType_32BGRA);
  EXPECT_FALSE(CVPixelBufferWrapper(8, 8, kReadBack).Init(nullptr));
}

TEST_F(BufferWrapperTest, GLTextureWrapperUsages) {
  const int w = 20, h = 10;
  const Bytes rgba = algo_test::RandomRgba(w, h, 7);
  // 6: uploaded from the CPU, sampled by shaders (no pass).
  OpenGLTextureWrapper streamed(w, h, kStreamed);
  ASSERT_TRUE(streamed.Init(&ctx));
  EXPECT_FALSE(streamed.GetPassID().IsValid());
  ASSERT_TRUE(streamed.UploadData(rgba.data(), int32_t(rgba.size())));
  EXPECT_EQ(ReadTexture(streamed.GetOryolID(), w, h), rgba);
  // 9: blitted into and read back.
  const auto source = FilledTarget(w, h, rgba);
  OpenGLTextureWrapper readBack(w, h, kReadBack);
  ASSERT_TRUE(readBack.Init(&ctx));
  ASSERT_TRUE(readBack.CopyFromTexture(source.texture, source.pass, true));
  Bytes got(rgba.size());
  ASSERT_TRUE(readBack.DownloadData(got.data(), int32_t(got.size())));
  EXPECT_EQ(got, rgba);
}

TEST_F(BufferWrapperTest, AndroidHardwareBufferNeverInitialises) {
  AHardwareBufferWrapper wrapper(8, 8, kReadBack);
  EXPECT_FALSE(AHardwareBufferWrapper::IsSupportAndroidAHardwareBuffer());
  EXPECT_FALSE(wrapper.Init(&ctx));
  uint8_t byte = 0;
  EXPECT_FALSE(wrapper.DownloadData(&byte, 1));
  EXPECT_FALSE(wrapper.UploadData(&byte, 1));
  EXPECT_FALSE(wrapper.GetOryolID().IsValid());
}

using BufferWrapperDeathTest = BufferWrapperTest;

TEST_F(BufferWrapperDeathTest, WrongSizesUsagesAndUninitialisedGetters) {
  CVPixelBufferWrapper pixels(640, 480, kReadBack);
  ASSERT_TRUE(pixels.Init(&ctx));
  Bytes frame(640 * 480 * 4);
  EXPECT_TRUE(pixels.DownloadData(frame.data(), 1228800));
  EXPECT_TRUE(pixels.UploadData(frame.data(), 1228800));
  const char* kSize = "bufferSize == bufferWidth \\* bufferHeight \\* 4";
  EXPECT_DEATH(pixels.DownloadData(frame.data(), 1228799), kSize);
  EXPECT_DEATH(pixels.DownloadData(frame.data(), 1228804), kSize);
  EXPECT_DEATH(pixels.UploadData(frame.data(), 100), kSize);

  // The GL wrapper's read writes the whole image: a smaller destination is refused.
  OpenGLTextureWrapper readBack(640, 480, kReadBack);
  ASSERT_TRUE(readBack.Init(&ctx));
  EXPECT_TRUE(readBack.DownloadData(frame.data(), 1228800));
  Bytes small(16);
  EXPECT_DEATH(readBack.DownloadData(small.data(), int32_t(small.size())), kSize);
  EXPECT_DEATH(readBack.UploadData(frame.data(), 1228800),
               "usage_ == \\(BufferUsage::CPU_WRITE \\| BufferUsage::GPU_SAMPLING\\) \\|\\| "
               "usage_ == \\(BufferUsage::CPU_READ \\| BufferUsage::CPU_WRITE\\)");
  OpenGLTextureWrapper streamed(8, 8, kStreamed);
  ASSERT_TRUE(streamed.Init(&ctx));
  EXPECT_DEATH(streamed.DownloadData(frame.data(), 256),
               "usage_ != \\(BufferUsage::CPU_WRITE \\| BufferUsage::GPU_SAMPLING\\)");
  EXPECT_DEATH(streamed.UploadData(frame.data(), 255), kSize);

  // Usage 3 passes the upload's check but not Init.
  EXPECT_DEATH(OpenGLTextureWrapper(8, 8, 3).Init(&ctx), "Check failed \\(false\\)");
  EXPECT_DEATH(OpenGLTextureWrapper(8, 8, kReadBack).Init(nullptr),
               "appContext != nullptr");

  AHardwareBufferWrapper android(8, 8, kReadBack);
  EXPECT_DEATH(android.GetGLID(), "glID_ > 0");
  EXPECT_DEATH(android.GetWidth(), "glID_ > 0");
  EXPECT_DEATH(android.GetHeight(), "glID_ > 0");
  EXPECT_DEATH(CVPixelBufferWrapper(8, 8, kReadBack).GetGLID(), "glID_ > 0");

  // A source texture that is not a render target.
  TextureSetup plain = TextureSetup::FromPixelData2D(8, 8, 1, PixelFormat::RGBA8, TextureSetup());
  const Id notTarget = gfx().CreateResource(plain);
  EXPECT_DEATH(pixels.CopyFromTexture(notTarget, Id::InvalidId(), false),
               "src pass invaild and texture not render target, copy failed");
}

}  // namespace
