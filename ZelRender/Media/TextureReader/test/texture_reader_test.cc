// The texture readers on an offscreen graphics layer (llvmpipe): which reader the resolver
// picks, the engine reader's GPU (640 x 480) and CPU (642 x 480) conversions beside swscale's
// conversion of the same RGBA with the same matrix and range, and the pixel-buffer reader's
// conversions and cache flushes.
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <QOpenGLContext>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Core/App/AppContext.h"
#include "Core/Core.h"
#include "Engine/Render/RenderPassPool.h"
#include "Gfx/Gfx.h"
#include "TextureReader/CudaTextureReader.h"
#include "TextureReader/OryolTextureReader.h"
#include "TextureReader/PixelBufferTextureReader.h"
#include "av_toolbox/MediaSample.h"
#include "av_toolbox/frame_util.h"
#include "app_gfx_test.h"
#include "gfx_test_util.h"
#include "platform/corevideo/cv_opengl_texture_cache.h"
#include "platform/corevideo/cv_pixel_buffer.h"
#include "vlm_test/log_capture.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

using namespace Oryol;
using namespace zelrender;

namespace {

// A smooth colour field, top row first: chroma siting differences stay below a level.
std::vector<uint8_t> SmoothRgba(int w, int h) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t(y) * w + x) * 4];
      // Red varies along a row only, but green and blue also change from row to row, so a picture
      // left upside down would not match.
      p[0] = uint8_t(127.5 + 127.5 * std::sin(x * 0.011 + 0.3));
      p[1] = uint8_t(127.5 + 127.5 * std::cos(y * 0.013 + x * 0.004));
      p[2] = uint8_t(255.0 * (x + y) / (w + h));
      p[3] = 255;
    }
  }
  return px;
}

// swscale's conversion of top-first RGBA into `format`.
std::shared_ptr<AVFrame> Swscale(const std::vector<uint8_t>& rgba, int w, int h,
                                 AVPixelFormat format, bool fullRange, bool bt709) {
  // Rows may be padded for alignment, so the planes have to be walked by linesize, not by width.
  std::shared_ptr<AVFrame> out = vlm::NewAVFrame(w, h, format, 32);
  SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_RGBA, w, h, format,
                                   SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  EXPECT_NE(sws, nullptr);
  if (!sws) return out;
  const int* table = sws_getCoefficients(bt709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
  // The RGB source is full range in every case; fullRange describes the YUV output only. The last
  // three values leave brightness, contrast and saturation unchanged.
  sws_setColorspaceDetails(sws, table, 1, table, fullRange ? 1 : 0, 0, 1 << 16, 1 << 16);
  const uint8_t* src[1] = {rgba.data()};
  const int stride[1] = {w * 4};
  sws_scale(sws, src, stride, 0, h, out->data, out->linesize);
  sws_freeContext(sws);
  return out;
}

// Largest difference per plane over the planes the format has.
std::vector<int> PlaneDiffs(const AVFrame& a, const AVFrame& b) {
  // Sizes and format are taken from the first frame alone, so both frames have to agree in them.
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(a.format));
  std::vector<int> diffs;
  // Ends at the first missing plane: RGBA gives one entry, NV12 two and planar YUV three.
  for (int p = 0; p < 4 && a.data[p]; ++p) {
    // Counts bytes, not pixels, and leaves the padding out. NV12's second plane at width 640 has
    // 640 bytes, U and V interleaved.
    const int bytes = av_image_get_linesize(AVPixelFormat(a.format), a.width, p);
    // Chroma rows round up as the format's own allocation does; 480 luma rows give 240 in 4:2:0,
    // while 4:2:2 keeps all 480.
    const int rows = p == 0 ? a.height : AV_CEIL_RSHIFT(a.height, d->log2_chroma_h);
    int m = 0;
    for (int y = 0; y < rows; ++y) {
      const uint8_t* ra = a.data[p] + size_t(y) * a.linesize[p];
      const uint8_t* rb = b.data[p] + size_t(y) * b.linesize[p];
      for (int x = 0; x < bytes; ++x) m = std::max(m, std::abs(int(ra[x]) - int(rb[x])));
    }
    diffs.push_back(m);
  }
  return diffs;
}

// Holds at most one source pass at a time. A test that calls Source again has to destroy the
// earlier pass first, because the member is simply overwritten.
class TextureReaderTest : public gfx_test::AppGfxTest {
 protected:
  void TearDown() override {
    TearDownGfx([&] {
      // The label is valid only while a pass is still held, so a test that made none, or has
      // cleared its own, destroys nothing here.
      if (source.label.IsValid()) gfx().DestroyResources(source.label);
    });
  }

  // A render pass holding the top-first picture the way the engine draws one: bottom row in
  // texture row 0.
  const RenderPassItem& Source(const std::vector<uint8_t>& rgba, int w, int h) {
    gfx().PushResourceLabel();
    TextureSetup ts = TextureSetup::RenderTarget2D(w, h, PixelFormat::RGBA8, PixelFormat::None);
    const Id texture = gfx().CreateResource(ts);
    const PassSetup ps = PassSetup::From(texture);
    const Id pass = gfx().CreateResource(ps);
    // The label is popped after both resources exist, so destroying it later takes the texture and
    // the pass together.
    source = RenderPassItem(pass, ts, ps, gfx().PopResourceLabel());
    std::vector<uint8_t> flipped(rgba.size());
    for (int y = 0; y < h; ++y) {
      // Row y takes picture row h - 1 - y: at height 480, texture row 0 gets row 479, the bottom
      // one.
      std::copy_n(&rgba[size_t(h - 1 - y) * w * 4], w * 4, &flipped[size_t(y) * w * 4]);
    }
    glBindTexture(GL_TEXTURE_2D, gfx().QueryResourceNativeInfo(texture).Texture);
    // Rows are w * 4 bytes with no gap, which an alignment of 4 always fits; it is set here in
    // case earlier GL code left another value.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, flipped.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    // The texture was bound with raw GL calls, so the graphics layer's idea of the current
    // bindings no longer holds.
    gfx().ResetStateCache();
    // The reference is to the member, so it shows whatever Source or a reset stores there next.
    return source;
  }

  static std::shared_ptr<vlm::MediaSample> Sample(AVPixelFormat format, int w, int h,
                                                  bool fullRange, bool bt709) {
    std::shared_ptr<AVFrame> f = vlm::NewAVFrame(w, h, format, 32);
    f->color_range = fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    // BT470BG carries the BT.601 matrix, so the frame is tagged explicitly instead of being left
    // unspecified.
    f->colorspace = bt709 ? AVCOL_SPC_BT709 : AVCOL_SPC_BT470BG;
    return std::make_shared<vlm::MediaSample>(f);
  }

  // Kept in the fixture so that TearDown can still destroy the pass when a failed ASSERT leaves
  // the test early.
  RenderPassItem source;
};

}  // namespace

TEST_F(TextureReaderTest, ResolverOrderAndFormats) {
  TextureReaderOptions options;
  options.context = &ctx;
  options.width = 64;
  options.height = 32;
  struct Case {
    void* cudaContext;
    bool force;
    bool pixelBuffer;  // else the engine reader
    const char* log;
  };
  // Only the address is used, as a context that is not null.
  int fakeCuda = 0;
  // Forcing the engine reader wins even with a CUDA context present; without it the pixel-buffer
  // reader is expected in both cases, since CUDA does not start here.
  const Case cases[] = {
      {nullptr, false, true, ""},
      // llvmpipe is Mesa's: the CUDA reader bows out before loading anything.
      {&fakeCuda, false, true, ", not NVIDIA, cuda texture reader disabled"},
      {&fakeCuda, true, false, ""},
      {nullptr, true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "cuda " << (c.cudaContext != nullptr) << " force "
                                      << c.force);
    options.cudaContext = c.cudaContext;
    options.forceOryolReader = c.force;
    // ResolveReader passes ownership to its caller, so the reader is freed at the end of each
    // case.
    std::unique_ptr<TextureReader> reader;
    const std::string log =
        vlm_test::CapturedLog([&] { reader.reset(TextureReader::ResolveReader(options)); });
    ASSERT_TRUE(reader);
    // The two casts are checked against opposite values, so exactly one of the two types has to
    // match.
    EXPECT_EQ(dynamic_cast<PixelBufferTextureReader*>(reader.get()) != nullptr, c.pixelBuffer);
    EXPECT_EQ(dynamic_cast<OryolTextureReader*>(reader.get()) != nullptr, !c.pixelBuffer);
    EXPECT_TRUE(vlm_test::Contains(log, c.log)) << log;
    EXPECT_FALSE(vlm_test::Contains(log, "load cuda result")) << log;
  }

  // A pool that cannot be made sends the resolver on to the engine reader.
  options.cudaContext = nullptr;
  options.forceOryolReader = false;
  // The width is 131072. The texture cache does not depend on the size, so the failure comes from
  // the pool, and the log check below confirms that step.
  options.width = 1 << 17;
  options.height = 2;
  std::unique_ptr<TextureReader> fallback;
  const std::string log =
      vlm_test::CapturedLog([&] { fallback.reset(TextureReader::ResolveReader(options)); });
  EXPECT_TRUE(vlm_test::Contains(log, "CVPixelBufferPoolCreate failed with err -6681")) << log;
  EXPECT_NE(dynamic_cast<OryolTextureReader*>(fallback.get()), nullptr);
  fallback.reset();

  // These three are never initialised: the default and supported formats do not depend on Init,
  // and destroying such a reader has to work as well.
  OryolTextureReader oryol;
  PixelBufferTextureReader pixelBuffer;
  CudaTextureReader cuda;
  EXPECT_EQ(oryol.DefaultPixelFormat(), AV_PIX_FMT_NV12);
  EXPECT_EQ(pixelBuffer.DefaultPixelFormat(), AV_PIX_FMT_VIDEOTOOLBOX);
  EXPECT_EQ(cuda.DefaultPixelFormat(), AV_PIX_FMT_CUDA);
  struct Wanted {
    std::vector<AVPixelFormat> wanted;
    AVPixelFormat oryol, pixelBuffer, cuda;
  };
  // The first row shows that the wanted order counts: the pixel-buffer reader takes BGRA because
  // it comes before RGBA, and passes over YUV422P, which it can convert but does not list.
  const Wanted wanted[] = {
      {{AV_PIX_FMT_YUV422P, AV_PIX_FMT_BGRA, AV_PIX_FMT_RGBA}, AV_PIX_FMT_RGBA, AV_PIX_FMT_BGRA,
       AV_PIX_FMT_RGBA},
      {{AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_NV12}, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ420P,
       AV_PIX_FMT_NV12},
      {{AV_PIX_FMT_YUV422P, AV_PIX_FMT_GRAY8}, AV_PIX_FMT_NONE, AV_PIX_FMT_NONE, AV_PIX_FMT_NONE},
      {{}, AV_PIX_FMT_NONE, AV_PIX_FMT_NONE, AV_PIX_FMT_NONE},
  };
  for (const Wanted& w : wanted) {
    EXPECT_EQ(oryol.ResolvePixelFormat(w.wanted), w.oryol);
    EXPECT_EQ(pixelBuffer.ResolvePixelFormat(w.wanted), w.pixelBuffer);
    EXPECT_EQ(cuda.ResolvePixelFormat(w.wanted), w.cuda);
  }
}

TEST_F(TextureReaderTest, EngineReaderBesideSwscale) {
  struct Case {
    int width;
    AVPixelFormat format;
    bool fullRange, bt709;
    const char* log;  // the one conversion record: GPU texts say "video_range"/" full_range"
  };
  // 640 divides by 4 and takes the GPU path; 642 leaves 2 and takes the CPU path. The texts differ
  // by an underscore, so the log also proves which path ran.
  const Case cases[] = {
      {640, AV_PIX_FMT_NV12, false, true, "convert to nv12 with video_range"},
      {640, AV_PIX_FMT_NV12, true, false, "convert to nv12 with  full_range"},
      {640, AV_PIX_FMT_YUV420P, false, false, "convert to yuv420p with video_range"},
      {640, AV_PIX_FMT_YUVJ420P, false, true, "convert to yuvj420p with  full_range"},
      {642, AV_PIX_FMT_NV12, false, true, "convert to nv12 with video range"},
      {642, AV_PIX_FMT_NV12, true, false, "convert to nv12 with full range"},
      {642, AV_PIX_FMT_YUV420P, false, false, "convert to yuv420p with video range"},
      {642, AV_PIX_FMT_YUV420P, true, true, "convert to yuv420p with full range"},
      {642, AV_PIX_FMT_YUVJ420P, false, false, "convert to yuv420p with full range"},
      {640, AV_PIX_FMT_RGBA, false, false, ""},
      {642, AV_PIX_FMT_RGBA, false, false, ""},
  };
  const int h = 480;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " " << av_get_pix_fmt_name(c.format)
                                      << (c.fullRange ? " full" : " video")
                                      << (c.bt709 ? " bt709" : " bt601"));
    const std::vector<uint8_t> rgba = SmoothRgba(c.width, h);
    const RenderPassItem& pass = Source(rgba, c.width, h);
    // A new reader for each case, because the conversion record is written once per reader and
    // would be absent from the second case on.
    OryolTextureReader reader;
    ASSERT_EQ(reader.Init(&ctx, c.width, h), 0);
    auto sample = Sample(c.format, c.width, h, c.fullRange, c.bt709);
    bool ok = false;
    const std::string log =
        vlm_test::CapturedLog([&] { ok = reader.ReadFrame(sample, &pass, [] {}); });
    ASSERT_TRUE(ok) << log;
    EXPECT_TRUE(vlm_test::Contains(log, c.log)) << log;
    // The reference has to be full range for YUVJ420P too, even where the frame's own range tag
    // says video.
    const bool full = c.fullRange || c.format == AV_PIX_FMT_YUVJ420P;
    auto ref = Swscale(rgba, c.width, h, c.format, full, c.bt709);
    const std::vector<int> diffs = PlaneDiffs(*sample->frame_, *ref);
    // RGBA is copied without arithmetic and has to match exactly; a conversion may round luma by
    // one level.
    const int tolerance = c.format == AV_PIX_FMT_RGBA ? 0 : 1;
    ASSERT_FALSE(diffs.empty());
    EXPECT_LE(diffs[0], tolerance);
    // Chroma gets one level more than luma, since each sample is also averaged from neighbouring
    // pixels.
    for (size_t p = 1; p < diffs.size(); ++p) EXPECT_LE(diffs[p], 2) << "plane " << p;
    // The record comes once per reader.
    const std::string again =
        vlm_test::CapturedLog([&] { ok = reader.ReadFrame(sample, &pass, [] {}); });
    EXPECT_TRUE(ok);
    EXPECT_FALSE(vlm_test::Contains(again, "convert to")) << again;
    // Frees this case's pass before Source replaces it. Clearing the member then keeps TearDown
    // from destroying the same label again.
    gfx().DestroyResources(source.label);
    source = RenderPassItem();
  }
}

TEST_F(TextureReaderTest, EngineReaderFramesAndRefusals) {
  const int w = 640, h = 480;
  const std::vector<uint8_t> rgba = SmoothRgba(w, h);
  const RenderPassItem& pass = Source(rgba, w, h);
  OryolTextureReader reader;
  ASSERT_EQ(reader.Init(&ctx, w, h), 0);

  // A sample without a frame gets an nv12 one of the reader's size.
  auto bare = std::make_shared<vlm::MediaSample>(std::shared_ptr<AVFrame>());
  // The sample starts with a null frame, so the reader has to create one and attach it to the
  // sample.
  ASSERT_TRUE(reader.ReadFrame(bare, &pass, [] {}));
  ASSERT_TRUE(bare->frame_);
  EXPECT_EQ(bare->frame_->format, AV_PIX_FMT_NV12);
  EXPECT_EQ(bare->frame_->width, w);
  EXPECT_EQ(bare->frame_->height, h);

  // A frame without storage gets it.
  std::shared_ptr<AVFrame> empty = vlm::NewAVFrame();
  empty->format = AV_PIX_FMT_YUV420P;
  auto emptySample = std::make_shared<vlm::MediaSample>(empty);
  ASSERT_TRUE(reader.ReadFrame(emptySample, &pass, [] {}));
  // The sample shares this very frame, so storage added by the reader is visible through the local
  // pointer.
  EXPECT_NE(empty->buf[0], nullptr);
  // No range or matrix was set on the frame, and the expected result for that is BT.601 video
  // range.
  auto ref = Swscale(rgba, w, h, AV_PIX_FMT_YUV420P, false, false);
  EXPECT_LE(PlaneDiffs(*empty, *ref)[0], 1);

  auto yuv422 = std::make_shared<vlm::MediaSample>(vlm::NewAVFrame(w, h, AV_PIX_FMT_YUV422P, 0));
  // Starts as true so that the refusal has to change it.
  bool ok = true;
  std::string log = vlm_test::CapturedLog([&] { ok = reader.ReadFrame(yuv422, &pass, [] {}); });
  EXPECT_FALSE(ok);
  EXPECT_TRUE(vlm_test::Contains(log, "output format: yuv422p is not support")) << log;

  // Neither a format nor storage: refused, not written through a null plane.
  std::shared_ptr<AVFrame> none = vlm::NewAVFrame();
  log = vlm_test::CapturedLog(
      [&] { ok = reader.ReadFrame(std::make_shared<vlm::MediaSample>(none), &pass, [] {}); });
  EXPECT_FALSE(ok);
  EXPECT_TRUE(vlm_test::Contains(log, "output format: null is not support")) << log;
}

TEST_F(TextureReaderTest, PixelBufferReaderRowsBesideSwscale) {
  const int w = 640, h = 480;
  const std::vector<uint8_t> rgba = SmoothRgba(w, h);
  const RenderPassItem& pass = Source(rgba, w, h);
  // One reader and one source pass serve all the cases below; only the sample is new each time.
  PixelBufferTextureReader reader;
  ASSERT_EQ(reader.Init(&ctx, w, h), 0);
  struct Case {
    AVPixelFormat format;
    bool fullRange, bt709;
    bool converted;
    const char* log;
  };
  // Only the first row names a text, because the reader logs its first conversion and stays silent
  // after that.
  const Case cases[] = {
      {AV_PIX_FMT_YUV420P, false, true, true, "convert to yuv420p with video range"},
      {AV_PIX_FMT_YUV420P, false, false, true, ""},
      {AV_PIX_FMT_YUV420P, true, true, true, ""},
      {AV_PIX_FMT_YUVJ420P, false, false, true, ""},
      {AV_PIX_FMT_YUV422P, false, false, true, ""},
      {AV_PIX_FMT_NV12, false, true, true, ""},
      {AV_PIX_FMT_NV12, false, false, true, ""},
      {AV_PIX_FMT_NV12, true, true, true, ""},
      {AV_PIX_FMT_NV12, true, false, true, ""},
      {AV_PIX_FMT_RGBA, false, false, true, ""},
      {AV_PIX_FMT_BGRA, false, false, true, ""},
      {AV_PIX_FMT_GRAY8, false, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << av_get_pix_fmt_name(c.format)
                                      << (c.fullRange ? " full" : " video")
                                      << (c.bt709 ? " bt709" : " bt601"));
    auto sample = Sample(c.format, w, h, c.fullRange, c.bt709);
    bool ok = false;
    const std::string log =
        vlm_test::CapturedLog([&] { ok = reader.ReadFrame(sample, &pass, [] {}); });
    EXPECT_EQ(ok, c.converted);
    EXPECT_TRUE(vlm_test::Contains(log, c.log)) << log;
    // GRAY8 has storage of the right size, so it gets as far as the format switch and is refused
    // there; there are no pixels to compare.
    if (!c.converted) continue;
    const bool full = c.fullRange || c.format == AV_PIX_FMT_YUVJ420P;
    // libyuv's 4:2:2 encoder is BT.601 video range whatever the frame says.
    const bool bt709 = c.bt709 && c.format != AV_PIX_FMT_YUV422P;
    auto ref = Swscale(rgba, w, h, c.format, full && c.format != AV_PIX_FMT_YUV422P, bt709);
    const std::vector<int> diffs = PlaneDiffs(*sample->frame_, *ref);
    // The packed formats only copy or reorder bytes, so no rounding is allowed for them.
    const bool packed = c.format == AV_PIX_FMT_RGBA || c.format == AV_PIX_FMT_BGRA;
    EXPECT_LE(diffs[0], packed ? 0 : 1);
    for (size_t p = 1; p < diffs.size(); ++p) EXPECT_LE(diffs[p], 2) << "plane " << p;
  }
}

TEST_F(TextureReaderTest, PixelBufferReaderHandsOnItsBufferAndFlushesEvery11Textures) {
  const int w = 64, h = 32;
  const std::vector<uint8_t> rgba = SmoothRgba(w, h);
  const RenderPassItem& pass = Source(rgba, w, h);
  PixelBufferTextureReader reader;
  ASSERT_EQ(reader.Init(&ctx, w, h), 0);
  // Holding on to the samples keeps their buffers in use, so the pool cannot hand the same one out
  // again before the contents are checked at the end.
  std::vector<std::shared_ptr<vlm::MediaSample>> samples;
  // 23 reads cover two whole rounds and the start of a third: the count falls to 0 at reads 11 and
  // 22 and is 1 after the last.
  for (int i = 1; i <= 23; ++i) {
    SCOPED_TRACE(i);
    // Without a frame, and with a VideoToolbox one: both get the reader's buffer.
    auto sample = std::make_shared<vlm::MediaSample>(std::shared_ptr<AVFrame>());
    if (i % 2 == 0) {
      std::shared_ptr<AVFrame> vt = vlm::NewAVFrame();
      // The frame has the format but no buffer behind it, so the test also shows that it is
      // replaced and not read.
      vt->format = AV_PIX_FMT_VIDEOTOOLBOX;
      sample->SetFrame(vt);
    }
    ASSERT_TRUE(reader.ReadFrame(sample, &pass, [] {}));
    EXPECT_EQ(reader.TexturesSinceFlush(), i % 11);
    // The cache's own count follows the reader's: a texture that has been released stays in the
    // cache until the next flush.
    EXPECT_EQ(CVOpenGLTextureCacheTextureCount(reader.TextureCache()), size_t(i % 11));
    ASSERT_TRUE(sample->frame_);
    ASSERT_EQ(sample->frame_->format, AV_PIX_FMT_VIDEOTOOLBOX);
    samples.push_back(sample);
  }
  // Every buffer holds the picture in BGRA, top row first, whether its texture was flushed
  // or is still in the cache.
  for (size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    // The frame's fourth data pointer holds the pixel buffer itself, not a plane of pixels.
    auto* buffer = reinterpret_cast<CVPixelBufferRef>(samples[i]->frame_->data[3]);
    ASSERT_EQ(CVPixelBufferGetPixelFormatType(buffer), kCVPixelFormatType_32BGRA);
    // Without the lock, drawing that is still only in the GL texture would not be in the bytes
    // yet.
    ASSERT_EQ(CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
    const auto* base = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
    const size_t stride = CVPixelBufferGetBytesPerRow(buffer);
    int mismatches = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = base + y * stride + x * 4;
        const uint8_t* q = &rgba[(size_t(y) * w + x) * 4];
        // The buffer is BGRA and the reference RGBA, so bytes 0 and 2 are compared crosswise. A
        // pixel counts once however many of its bytes differ.
        mismatches += p[0] != q[2] || p[1] != q[1] || p[2] != q[0] || p[3] != q[3];
      }
    }
    EXPECT_EQ(mismatches, 0);
    CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
  }
}

TEST_F(TextureReaderTest, OpenGLTextureCacheMirrorsIOSurfaceBuffers) {
  const int w = 8, h = 4;
  CVOpenGLTextureCacheRef cache = nullptr;
  const CGLContextObj cgl = CGLGetCurrentContext();
  // Stops here when no context is current, since the next call asks this one for its pixel format.
  ASSERT_NE(cgl, nullptr);
  ASSERT_EQ(CVOpenGLTextureCacheCreate(nullptr, nullptr, cgl, CGLGetPixelFormat(cgl), nullptr,
                                       &cache),
            kCVReturnSuccess);

  CFMutableDictionaryRef attributes = CFDictionaryCreateMutable(
      nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFMutableDictionaryRef surface = CFDictionaryCreateMutable(
      nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFDictionarySetValue(attributes, kCVPixelBufferIOSurfacePropertiesKey, surface);
  // The attributes dictionary has retained it, so only the local reference ends.
  CFRelease(surface);
  CVPixelBufferRef plain = nullptr, nv12 = nullptr, buffer = nullptr;
  // Made without attributes and so without an IOSurface. The next buffer has one but is NV12, so
  // the two are refused for different reasons.
  ASSERT_EQ(CVPixelBufferCreate(nullptr, w, h, kCVPixelFormatType_32BGRA, nullptr, &plain),
            kCVReturnSuccess);
  ASSERT_EQ(CVPixelBufferCreate(nullptr, w, h, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange,
                                attributes, &nv12),
            kCVReturnSuccess);
  ASSERT_EQ(CVPixelBufferCreate(nullptr, w, h, kCVPixelFormatType_32BGRA, attributes, &buffer),
            kCVReturnSuccess);
  CFRelease(attributes);

  CVOpenGLTextureRef texture = nullptr;
  EXPECT_EQ(CVOpenGLTextureCacheCreateTextureFromImage(nullptr, cache, plain, nullptr, &texture),
            kCVReturnPixelBufferNotOpenGLCompatible);
  EXPECT_EQ(CVOpenGLTextureCacheCreateTextureFromImage(nullptr, cache, nv12, nullptr, &texture),
            kCVReturnPixelBufferNotOpenGLCompatible);
  EXPECT_EQ(CVOpenGLTextureCacheCreateTextureFromImage(nullptr, nullptr, buffer, nullptr, &texture),
            kCVReturnInvalidArgument);
  // None of the refused calls may leave a texture behind in the output argument.
  EXPECT_EQ(texture, nullptr);
  CVPixelBufferRelease(plain);
  CVPixelBufferRelease(nv12);

  // The texture starts with the buffer's pixels.
  auto* base = static_cast<uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
  const size_t stride = CVPixelBufferGetBytesPerRow(buffer);
  // Rows are 32 bytes wide and 40 apart in value, so all bytes differ and a shifted or flipped row
  // would show. The largest value is 3 * 40 + 31 = 151, which fits a byte.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * 4; ++x) base[y * stride + x] = uint8_t(y * 40 + x);
  ASSERT_EQ(CVOpenGLTextureCacheCreateTextureFromImage(nullptr, cache, buffer, nullptr, &texture),
            kCVReturnSuccess);
  EXPECT_EQ(CVOpenGLTextureGetTarget(texture), uint32_t(GL_TEXTURE_RECTANGLE));
  const GLuint name = CVOpenGLTextureGetName(texture);
  ASSERT_NE(name, 0u);
  std::vector<uint8_t> texels(w * h * 4);
  glBindTexture(GL_TEXTURE_RECTANGLE, name);
  glGetTexImage(GL_TEXTURE_RECTANGLE, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
  // Byte 5 of row 3 is 125 in the buffer and has to be so in the texture: the rows are not flipped
  // on the way.
  EXPECT_EQ(texels[3 * w * 4 + 5], 3 * 40 + 5);

  // GL writes; a lock with the context current brings them into the buffer.
  std::vector<uint8_t> drawn(w * h * 4, 77);
  glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, drawn.data());
  glBindTexture(GL_TEXTURE_RECTANGLE, 0);
  ASSERT_EQ(CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
  EXPECT_EQ(base[0], 77);
  // The last byte of the last row; with the first byte above, it shows that the whole picture
  // arrived and the stride was respected.
  EXPECT_EQ(base[(h - 1) * stride + w * 4 - 1], 77);
  CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);

  // Off the cache's context a lock leaves the bytes alone and no texture can be made.
  std::fill(drawn.begin(), drawn.end(), 55);
  glBindTexture(GL_TEXTURE_RECTANGLE, name);
  glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, drawn.data());
  glBindTexture(GL_TEXTURE_RECTANGLE, 0);
  // GL has finished drawing before the context goes, so bytes that stay unchanged are down to the
  // missing context and not to pending work.
  glFinish();
  QOpenGLContext::currentContext()->doneCurrent();
  EXPECT_EQ(CGLGetCurrentContext(), nullptr);
  ASSERT_EQ(CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
  EXPECT_EQ(base[0], 77);
  CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
  CVOpenGLTextureRef offContext = nullptr;
  EXPECT_EQ(CVOpenGLTextureCacheCreateTextureFromImage(nullptr, cache, buffer, nullptr,
                                                       &offContext),
            kCVReturnInvalidArgument);
  // The flushes and GL calls that follow need the context current again.
  gfx_test::MakeCurrent(gfx());

  // A held texture survives a flush; a released one goes, leaving its last pixels behind.
  CVOpenGLTextureCacheFlush(cache, 0);
  EXPECT_EQ(CVOpenGLTextureCacheTextureCount(cache), 1u);
  EXPECT_TRUE(glIsTexture(name));
  // A third value, drawn after the last lock, so that only the flush can bring it into the buffer.
  std::fill(drawn.begin(), drawn.end(), 99);
  glBindTexture(GL_TEXTURE_RECTANGLE, name);
  glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, drawn.data());
  glBindTexture(GL_TEXTURE_RECTANGLE, 0);
  // Gives up the last outside reference; the texture is then held by the cache alone and the next
  // flush drops it.
  CVBufferRelease(texture);
  CVOpenGLTextureCacheFlush(cache, 0);
  EXPECT_EQ(CVOpenGLTextureCacheTextureCount(cache), 0u);
  EXPECT_FALSE(glIsTexture(name));
  // Read before any new lock: the flush itself has to have saved the pixels when it deleted the
  // texture.
  EXPECT_EQ(base[0], 99);
  // Locking again has to leave the saved pixels alone, as no texture is left to copy from. The
  // flags are 0 here, and the unlock has to pass the same ones.
  ASSERT_EQ(CVPixelBufferLockBaseAddress(buffer, 0), kCVReturnSuccess);
  EXPECT_EQ(base[0], 99);
  CVPixelBufferUnlockBaseAddress(buffer, 0);

  CVOpenGLTextureCacheRelease(cache);
  CVPixelBufferRelease(buffer);
  // The test bound textures and switched contexts behind the graphics layer, so its cached state
  // is dropped before the teardown uses it.
  gfx().ResetStateCache();
}
