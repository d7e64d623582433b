// The texture loaders on an offscreen graphics layer (llvmpipe): which loader takes which
// FFmpeg-made testsrc2 frame, the colour format it gives, the texture formats and sizes GL
// reports, the uploaded planes read back, the reuse rules, VideoToolbox frames without an
// IOSurface, and the CUDA loader without its libraries.
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Core/App/AppContext.h"
#include "Core/Core.h"
#include "Gfx/Gfx.h"
#include "TextureLoader/CudaNV12TextureLoader.h"
#include "TextureLoader/Nv12TextureLoader.h"
#include "TextureLoader/RgbTextureLoader.h"
#include "TextureLoader/Yuv420pTextureLoader.h"
#include "av_toolbox/MediaSample.h"
#include "av_toolbox/frame_util.h"
#include "TextureLoader/test/testsrc_frame.h"
#include "app_gfx_test.h"
#include "gfx_test_util.h"
#include "platform/corevideo/cv_pixel_buffer.h"
#include "vlm_test/log_capture.h"
#include "vlm_test/test_support.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

using namespace Oryol;
using namespace zelrender;

namespace {

using zelrender_test::TestFrame;

// Sends real frames through the loaders and compares what GL then holds with the bytes of the
// source frame. A typical test makes a picture with TestFrame, tags it with Sample, picks a loader
// through Takers or a fixed index, and calls CreateTextureFrame for the storage and LoadFrame for
// the upload. TexLevel and TexBytes then ask GL for the result, while PlaneBytes supplies the
// expected bytes. The fixture keeps the loaders in one vector, and the index constants depend on
// its order.
std::shared_ptr<vlm::MediaSample> Sample(std::shared_ptr<AVFrame> frame,
                                         AVColorRange range = AVCOL_RANGE_MPEG,
                                         AVColorSpace space = AVCOL_SPC_BT709) {
  // The tags are written into the caller's frame, not into a copy, so a second call on the same
  // frame retags it. The reuse test therefore makes a new picture for each sample it compares.
  frame->color_range = range;
  frame->colorspace = space;
  return std::make_shared<vlm::MediaSample>(frame);
}

struct Level {
  GLint internal, width, height;
};

Level TexLevel(const STex& tex) {
  // Starts at zero, so a query that GL rejects shows up as a mismatch and not as a random value.
  Level l{};
  glBindTexture(GL_TEXTURE_2D, tex.NativeId());
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &l.internal);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &l.width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &l.height);
  glBindTexture(GL_TEXTURE_2D, 0);
  return l;
}

// The texture's texels, packed, as `bytesPerTexel` bytes each.
std::vector<uint8_t> TexBytes(const STex& tex, GLenum format, GLenum type, int w, int h,
                              int bytesPerTexel) {
  std::vector<uint8_t> out(size_t(w) * h * bytesPerTexel);
  // GL pads packed rows to 4 bytes by default. An RGB8 row of 63 texels has 189 bytes and would
  // take 192, which would overrun a buffer sized for packed rows.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glBindTexture(GL_TEXTURE_2D, tex.NativeId());
  // GL writes the whole level whatever w and h say, so they must be the true size of the texture.
  // The callers check them against TexLevel first.
  glGetTexImage(GL_TEXTURE_2D, 0, format, type, out.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return out;
}

// The frame's plane rows, packed.
std::vector<uint8_t> PlaneBytes(const AVFrame& f, int plane, int rowBytes, int rows) {
  std::vector<uint8_t> out;
  for (int y = 0; y < rows; y++) {
    // linesize covers the padding as well, so the row start steps by linesize while only rowBytes
    // are copied: a luma row 66 wide keeps 66 bytes of a longer, 32-byte aligned row.
    const uint8_t* row = f.data[plane] + size_t(y) * f.linesize[plane];
    out.insert(out.end(), row, row + rowBytes);
  }
  return out;
}

class TextureLoaderTest : public gfx_test::AppGfxTest {
 protected:
  void SetUp() override {
    AppGfxTest::SetUp();
    // A fatal failure in the base set-up does not stop this function by itself, and the loaders
    // need the context it prepares.
    if (HasFatalFailure()) return;
    // The order of these calls defines the index constants declared after the class.
    loaders.push_back(std::make_unique<Nv12TextureLoader>(&ctx, false));
    loaders.push_back(std::make_unique<Yuv420pTextureLoader>(
        &ctx, false, Yuv420pTextureLoader::YuvFormat::YUV420));
    loaders.push_back(std::make_unique<Yuv420pTextureLoader>(
        &ctx, false, Yuv420pTextureLoader::YuvFormat::YUV422));
    loaders.push_back(std::make_unique<Yuv420pTextureLoader>(
        &ctx, false, Yuv420pTextureLoader::YuvFormat::YUV444));
    loaders.push_back(std::make_unique<RgbTextureLoader>(&ctx, false));
  }
  void TearDown() override {
    // The loaders were given ctx, so they are destroyed before the graphics layer is taken down.
    loaders.clear();
    TearDownGfx();
  }

  // The indices of the loaders that take the sample.
  std::vector<int> Takers(const std::shared_ptr<vlm::MediaSample>& s) const {
    // Collects every match and does not stop at the first, so a test can also show that no two
    // loaders claim the same sample.
    std::vector<int> out;
    for (size_t i = 0; i < loaders.size(); i++)
      if (loaders[i]->CanLoadFrame(s)) out.push_back(int(i));
    return out;
  }

  std::vector<std::unique_ptr<TextureLoader>> loaders;
};

// Positions in the loaders vector, which must follow the order of the push_back calls in SetUp; a
// loader inserted in the middle would shift the ones after it.
enum { kNv12 = 0, k420 = 1, k422 = 2, k444 = 3, kRgb = 4 };

}  // namespace

TEST(MakeColorFormatTest, CodesByFormatAndRange) {
  struct Case {
    AVPixelFormat format;
    ColorFormat video, full;
  };
  // Only the 4:2:0 formats have separate codes for video and full range. YUVJ420P is full range by
  // its format alone, whatever the range tag says, and the 4:2:2, 4:4:4 and RGB formats have one
  // code for both.
  const Case cases[] = {
      {AV_PIX_FMT_NV12, ColorFormat::NV12_Video, ColorFormat::NV12_Full},
      {AV_PIX_FMT_YUV420P, ColorFormat::YUV420P_Video, ColorFormat::YUV420P_Full},
      {AV_PIX_FMT_YUVJ420P, ColorFormat::YUV420P_Full, ColorFormat::YUV420P_Full},
      {AV_PIX_FMT_P010LE, ColorFormat::P010_Video, ColorFormat::P010_Full},
      {AV_PIX_FMT_YUV420P10LE, ColorFormat::YUV420P10_Video, ColorFormat::YUV420P10_Full},
      {AV_PIX_FMT_YUV422P, ColorFormat::YUV422P, ColorFormat::YUV422P},
      {AV_PIX_FMT_YUVJ422P, ColorFormat::YUV422P, ColorFormat::YUV422P},
      {AV_PIX_FMT_YUV422P10LE, ColorFormat::YUV422P10, ColorFormat::YUV422P10},
      {AV_PIX_FMT_YUV444P, ColorFormat::YUV444P, ColorFormat::YUV444P},
      {AV_PIX_FMT_YUVJ444P, ColorFormat::YUV444P, ColorFormat::YUV444P},
      {AV_PIX_FMT_YUV444P10LE, ColorFormat::YUV444P10, ColorFormat::YUV444P10},
      {AV_PIX_FMT_RGB24, ColorFormat::RGB24, ColorFormat::RGB24},
      {AV_PIX_FMT_RGBA, ColorFormat::RGBA32, ColorFormat::RGBA32},
      {AV_PIX_FMT_RGB48LE, ColorFormat::RGB48, ColorFormat::RGB48},
      {AV_PIX_FMT_RGBA64LE, ColorFormat::RGBA64, ColorFormat::RGBA64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(av_get_pix_fmt_name(c.format));
    EXPECT_EQ(MakeColorFormat(c.format, AVCOL_RANGE_MPEG), c.video);
    // An untagged range counts as video range.
    EXPECT_EQ(MakeColorFormat(c.format, AVCOL_RANGE_UNSPECIFIED), c.video);
    EXPECT_EQ(MakeColorFormat(c.format, AVCOL_RANGE_JPEG), c.full);
  }
  EXPECT_EQ(MakeYuvColorSpace(AVCOL_SPC_BT709), ColorSpace::BT709);
  EXPECT_EQ(MakeYuvColorSpace(AVCOL_SPC_BT470BG), ColorSpace::BT601);
  // An untagged colour space falls back to BT.601, the same result as for BT470BG.
  EXPECT_EQ(MakeYuvColorSpace(AVCOL_SPC_UNSPECIFIED), ColorSpace::BT601);
}

TEST(MakeColorFormatDeathTest, UnmappedFormatIsFatal) {
  EXPECT_DEATH(MakeColorFormat(AV_PIX_FMT_BGRA, AVCOL_RANGE_JPEG),
               "pixel format: bgra, color range: pc");
  // Neither value has a name in FFmpeg, so the name lookups give null; the message must still be
  // formed, with the word null in their place.
  EXPECT_DEATH(MakeColorFormat(AV_PIX_FMT_NONE, AVCOL_RANGE_NB), "pixel format: null, color range: null");
}

TEST_F(TextureLoaderTest, ChoiceFormatsSizesAndUploadedPlanes) {
  struct Plane {
    GLint internal;
    int w, h;
  };
  struct Case {
    const char* format;
    int w, h;
    AVColorRange range;
    int loader;  // -1: taken by none
    ColorFormat color;
    std::vector<Plane> planes;
  };
  // The planes list the sized internal format and the size GL should report. Subsampled chroma
  // sizes are halved and rounded down, so 1921 x 1081 gives 960 x 540. Odd sizes such as rgb24 at
  // 63 x 47 also make row lengths that are no multiple of 4 bytes, which exposes a wrong unpack
  // alignment.
  const std::vector<Case> cases = {
      {"nv12", 1920, 1080, AVCOL_RANGE_MPEG, kNv12, ColorFormat::NV12_Video,
       {{GL_R8, 1920, 1080}, {GL_RG8, 960, 540}}},
      {"nv12", 64, 48, AVCOL_RANGE_JPEG, kNv12, ColorFormat::NV12_Full,
       {{GL_R8, 64, 48}, {GL_RG8, 32, 24}}},
      {"p010le", 64, 48, AVCOL_RANGE_MPEG, kNv12, ColorFormat::P010_Video,
       {{GL_R16, 64, 48}, {GL_RG16, 32, 24}}},
      {"yuv420p", 1921, 1081, AVCOL_RANGE_MPEG, k420, ColorFormat::YUV420P_Video,
       {{GL_R8, 1921, 1081}, {GL_R8, 960, 540}, {GL_R8, 960, 540}}},
      {"yuv420p", 66, 34, AVCOL_RANGE_JPEG, k420, ColorFormat::YUV420P_Full,
       {{GL_R8, 66, 34}, {GL_R8, 33, 17}, {GL_R8, 33, 17}}},
      {"yuvj420p", 64, 48, AVCOL_RANGE_JPEG, k420, ColorFormat::YUV420P_Full,
       {{GL_R8, 64, 48}, {GL_R8, 32, 24}, {GL_R8, 32, 24}}},
      {"yuv420p10le", 64, 48, AVCOL_RANGE_MPEG, k420, ColorFormat::YUV420P10_Video,
       {{GL_R16, 64, 48}, {GL_R16, 32, 24}, {GL_R16, 32, 24}}},
      {"yuv422p", 64, 48, AVCOL_RANGE_MPEG, k422, ColorFormat::YUV422P,
       {{GL_R8, 64, 48}, {GL_R8, 32, 48}, {GL_R8, 32, 48}}},
      {"yuvj422p", 64, 48, AVCOL_RANGE_JPEG, k422, ColorFormat::YUV422P,
       {{GL_R8, 64, 48}, {GL_R8, 32, 48}, {GL_R8, 32, 48}}},
      {"yuv422p10le", 62, 48, AVCOL_RANGE_MPEG, k422, ColorFormat::YUV422P10,
       {{GL_R16, 62, 48}, {GL_R16, 31, 48}, {GL_R16, 31, 48}}},
      {"yuv444p", 64, 48, AVCOL_RANGE_UNSPECIFIED, k444, ColorFormat::YUV444P,
       {{GL_R8, 64, 48}, {GL_R8, 64, 48}, {GL_R8, 64, 48}}},
      {"yuvj444p", 64, 48, AVCOL_RANGE_JPEG, k444, ColorFormat::YUV444P,
       {{GL_R8, 64, 48}, {GL_R8, 64, 48}, {GL_R8, 64, 48}}},
      {"yuv444p10le", 64, 48, AVCOL_RANGE_MPEG, k444, ColorFormat::YUV444P10,
       {{GL_R16, 64, 48}, {GL_R16, 64, 48}, {GL_R16, 64, 48}}},
      {"rgb24", 63, 47, AVCOL_RANGE_UNSPECIFIED, kRgb, ColorFormat::RGB24, {{GL_RGB8, 63, 47}}},
      {"rgba", 64, 48, AVCOL_RANGE_UNSPECIFIED, kRgb, ColorFormat::RGBA32, {{GL_RGBA8, 64, 48}}},
      {"rgb48le", 64, 48, AVCOL_RANGE_UNSPECIFIED, kRgb, ColorFormat::RGB48, {{GL_RGB16, 64, 48}}},
      {"rgba64le", 64, 48, AVCOL_RANGE_UNSPECIFIED, kRgb, ColorFormat::RGBA64,
       {{GL_RGBA16, 64, 48}}},
      {"bgra", 64, 48, AVCOL_RANGE_UNSPECIFIED, -1, {}, {}},
      {"gray", 64, 48, AVCOL_RANGE_UNSPECIFIED, -1, {}, {}},
      {"p410le", 64, 48, AVCOL_RANGE_MPEG, -1, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
    auto sample = Sample(TestFrame(c.format, c.w, c.h), c.range);
    const std::vector<int> takers = Takers(sample);
    // A format that no loader takes ends here, since there is no loader to index.
    if (c.loader < 0) {
      EXPECT_TRUE(takers.empty());
      continue;
    }
    ASSERT_EQ(takers, std::vector<int>{c.loader});
    TextureLoader& loader = *loaders[c.loader];
    std::shared_ptr<TextureFrame> frame = loader.CreateTextureFrame(sample);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->GetColorFormat(), c.color);
    // RGB needs no YUV matrix, so its frames report Unspecified although the sample is tagged
    // BT.709.
    EXPECT_EQ(frame->GetColorSpace(), c.loader == kRgb ? ColorSpace::Unspecified : ColorSpace::BT709);
    EXPECT_TRUE(frame->IsUpsideDown());
    EXPECT_EQ(frame->GetContextShared(), TextureFrame::ContextShared::NotShared);
    // A frame must at least be reusable for the very sample it was created from.
    EXPECT_TRUE(loader.CanResuseTextureFrame(frame, sample));
    ASSERT_TRUE(loader.LoadFrame(sample, frame, 0));
    // GL keeps an error until it is read, so this check covers the creation of the storage as well
    // as the upload.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    ASSERT_EQ(frame->GetNativeTextures().size(), c.planes.size());
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(sample->frame_->format));
    // A depth of more than 8 bits is stored in two bytes per component, so 10-bit formats are read
    // back as 16-bit values.
    const int sampleBytes = desc->comp[0].depth > 8 ? 2 : 1;
    for (size_t i = 0; i < c.planes.size(); i++) {
      SCOPED_TRACE("plane " + std::to_string(i));
      const STex& tex = *frame->GetNativeTextures()[i];
      EXPECT_EQ(tex.TextureType(), TextureType::Texture2D);
      const Level l = TexLevel(tex);
      EXPECT_EQ(l.internal, c.planes[i].internal);
      EXPECT_EQ(l.width, c.planes[i].w);
      EXPECT_EQ(l.height, c.planes[i].h);
      // The texels are the frame's rows without their padding.
      int channels = desc->nb_components;
      GLenum format = channels == 3 ? GL_RGB : channels == 4 ? GL_RGBA : GL_RED;
      // FFmpeg counts three components for a YUV format over all planes, so the RGB rule does not
      // fit here: a YUV plane has one channel, except the second NV12 or P010 plane, which
      // interleaves two.
      if (c.loader != kRgb) channels = (c.loader == kNv12 && i == 1) ? 2 : 1;
      if (c.loader == kNv12 && i == 1) format = GL_RG;
      if (c.loader != kRgb && c.loader != kNv12) format = GL_RED;
      if (c.loader == kNv12 && i == 0) format = GL_RED;
      // For the second plane of p010le this is 2 channels x 2 bytes = 4, so its 32 texels make a
      // row of 128 bytes.
      const int texel = channels * sampleBytes;
      const GLenum type = sampleBytes == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE;
      EXPECT_EQ(TexBytes(tex, format, type, l.width, l.height, texel),
                PlaneBytes(*sample->frame_, int(i), l.width * texel, l.height));
    }
  }
}

TEST_F(TextureLoaderTest, SixteenBitFlagsFollowWhereTheBitsLie) {
  // yuv420p10le keeps its 10 bits low: the frame scales its matrix; p010le keeps them high.
  auto low = Sample(TestFrame("yuv420p10le", 32, 16));
  auto high = Sample(TestFrame("p010le", 32, 16));
  auto lowFrame = loaders[k420]->CreateTextureFrame(low);
  auto highFrame = loaders[kNv12]->CreateTextureFrame(high);
  ASSERT_TRUE(lowFrame && highFrame);
  auto eight = loaders[k420]->CreateTextureFrame(Sample(TestFrame("yuv420p", 32, 16)));
  ASSERT_TRUE(eight);
  // Same range and matrix: the low-bit frame's matrix is 64 times the 8-bit one's luma column,
  // the p010le one equals the nv12 one.
  auto nv12 = loaders[kNv12]->CreateTextureFrame(Sample(TestFrame("nv12", 32, 16)));
  ASSERT_TRUE(nv12);
  // 10 bits at the bottom of a 16-bit value lie 6 bits too low, and 2 to the power of 6 is 64.
  EXPECT_FLOAT_EQ(lowFrame->GetColorConvertMatrix()[0][0],
                  64.0f * eight->GetColorConvertMatrix()[0][0]);
  // With the bits at the top, the normalised 16-bit value already has the scale of an 8-bit one,
  // so no factor is needed.
  EXPECT_FLOAT_EQ(highFrame->GetColorConvertMatrix()[0][0], nv12->GetColorConvertMatrix()[0][0]);
}

TEST_F(TextureLoaderTest, ReuseRules) {
  auto nv12 = TestFrame("nv12", 64, 48);
  auto video = Sample(nv12, AVCOL_RANGE_MPEG);
  auto frame = loaders[kNv12]->CreateTextureFrame(video);
  ASSERT_TRUE(frame);
  // MPEG and unspecified range map to the same colour format, so the frame still fits; the JPEG
  // range below maps to another.
  EXPECT_TRUE(loaders[kNv12]->CanResuseTextureFrame(frame, Sample(TestFrame("nv12", 64, 48), AVCOL_RANGE_UNSPECIFIED)));
  EXPECT_FALSE(loaders[kNv12]->CanResuseTextureFrame(frame, Sample(TestFrame("nv12", 64, 48), AVCOL_RANGE_JPEG)));
  // BT470BG becomes BT.601, and a frame made for BT.709 would convert with the wrong matrix.
  EXPECT_FALSE(loaders[kNv12]->CanResuseTextureFrame(
      frame, Sample(TestFrame("nv12", 64, 48), AVCOL_RANGE_MPEG, AVCOL_SPC_BT470BG)));
  EXPECT_FALSE(loaders[kNv12]->CanResuseTextureFrame(frame, Sample(TestFrame("nv12", 64, 50))));
  EXPECT_FALSE(loaders[kNv12]->CanResuseTextureFrame(frame, Sample(TestFrame("p010le", 64, 48))));

  auto yuv = loaders[k420]->CreateTextureFrame(Sample(TestFrame("yuv420p", 64, 48), AVCOL_RANGE_JPEG));
  ASSERT_TRUE(yuv);
  // The pixel formats differ, but yuvj420p and full-range yuv420p share one colour format, and
  // that is enough for reuse.
  EXPECT_TRUE(loaders[k420]->CanResuseTextureFrame(yuv, Sample(TestFrame("yuvj420p", 64, 48), AVCOL_RANGE_JPEG)));
  // Same size and range, but 10-bit samples need 16-bit storage.
  EXPECT_FALSE(loaders[k420]->CanResuseTextureFrame(yuv, Sample(TestFrame("yuv420p10le", 64, 48), AVCOL_RANGE_JPEG)));

  // An RGB frame keeps the storage made for its pixel format.
  auto rgb = loaders[kRgb]->CreateTextureFrame(Sample(TestFrame("rgb24", 64, 48)));
  ASSERT_TRUE(rgb);
  EXPECT_TRUE(loaders[kRgb]->CanResuseTextureFrame(rgb, Sample(TestFrame("rgb24", 64, 48))));
  EXPECT_FALSE(loaders[kRgb]->CanResuseTextureFrame(rgb, Sample(TestFrame("rgba64le", 64, 48))));
  // Both pictures have 3072 pixels, so the rule has to compare each side and not the area.
  EXPECT_FALSE(loaders[kRgb]->CanResuseTextureFrame(rgb, Sample(TestFrame("rgb24", 48, 64))));
}

TEST_F(TextureLoaderTest, MalformedPlanesAreRefused) {
  auto sample = Sample(TestFrame("yuv420p", 64, 48));
  auto frame = loaders[k420]->CreateTextureFrame(sample);
  ASSERT_TRUE(frame);
  // Changed only after the frame exists, so it is LoadFrame that has to refuse. The chroma plane
  // is 32 bytes wide, and reading rows with a stride of 8 would mix up the picture.
  sample->frame_->linesize[1] = 8;  // rows shorter than the chroma width
  EXPECT_FALSE(loaders[k420]->LoadFrame(sample, frame, 0));
  auto nv12 = Sample(TestFrame("nv12", 64, 48));
  auto nvFrame = loaders[kNv12]->CreateTextureFrame(nv12);
  ASSERT_TRUE(nvFrame);
  // The luma plane stays intact, so the check has to look at each plane and not just at the first.
  nv12->frame_->data[1] = nullptr;
  EXPECT_FALSE(loaders[kNv12]->LoadFrame(nv12, nvFrame, 0));
  auto rgb = Sample(TestFrame("rgba", 64, 48));
  auto rgbFrame = loaders[kRgb]->CreateTextureFrame(Sample(TestFrame("rgba", 32, 48)));
  ASSERT_TRUE(rgbFrame);
  EXPECT_FALSE(loaders[kRgb]->LoadFrame(rgb, rgbFrame, 0));  // larger than the storage
  // The refusals must come before GL sees the bad sizes; had GL rejected an upload itself, an
  // error would be waiting here.
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(TextureLoaderTest, VideoToolboxFrameWithoutIOSurfaceIsUploadedFromItsBuffer) {
  struct Case {
    OSType cv;
    AVColorRange range;
    ColorFormat color;
    int bytes;
  };
  const Case cases[] = {
      {kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, AVCOL_RANGE_MPEG, ColorFormat::NV12_Video, 1},
      {kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, AVCOL_RANGE_JPEG, ColorFormat::NV12_Full, 1},
      {kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange, AVCOL_RANGE_MPEG, ColorFormat::P010_Video, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.color == ColorFormat::P010_Video ? "x420" : "420v/420f");
    CVPixelBufferRef buf = nullptr;
    // No attributes are passed, so no IOSurface backing is requested and the loader must read the
    // pixels from memory. A width of 34 gives an odd chroma width of 17.
    ASSERT_EQ(CVPixelBufferCreate(nullptr, 34, 20, c.cv, nullptr, &buf), kCVReturnSuccess);
    // CoreVideo requires the base address to be locked before the CPU touches the pixels.
    CVPixelBufferLockBaseAddress(buf, 0);
    for (size_t p = 0; p < 2; p++) {
      auto* base = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buf, p));
      const size_t stride = CVPixelBufferGetBytesPerRowOfPlane(buf, p);
      // The pattern depends on plane, row and column and also fills the padding, so swapped
      // planes, shifted rows or a wrong stride change the result. Byte 3 of row 2 in plane 1 is 21
      // + 6 + 50 = 77.
      for (size_t y = 0; y < CVPixelBufferGetHeightOfPlane(buf, p); y++)
        for (size_t x = 0; x < stride; x++) base[y * stride + x] = uint8_t(x * 7 + y * 3 + p * 50);
    }
    CVPixelBufferUnlockBaseAddress(buf, 0);
    std::shared_ptr<AVFrame> vt = vlm::RefCVPixelBufferToFrame(buf);
    ASSERT_TRUE(vt);
    vt->color_range = c.range;
    vt->colorspace = AVCOL_SPC_BT709;
    auto sample = std::make_shared<vlm::MediaSample>(vt);
    // The frame arrives in a VideoToolbox wrapper and not as plain NV12, yet the NV12 loader alone
    // has to claim it.
    ASSERT_EQ(Takers(sample), std::vector<int>{kNv12});
    auto frame = loaders[kNv12]->CreateTextureFrame(sample);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->GetColorFormat(), c.color);
    ASSERT_TRUE(loaders[kNv12]->LoadFrame(sample, frame, 0));
    const GLenum type = c.bytes == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE;
    for (size_t p = 0; p < 2; p++) {
      // Plane 0 has one channel and plane 1 two, so p + 1 counts channels. For 10-bit chroma a
      // texel takes 2 x 2 = 4 bytes and a row 17 x 4 = 68.
      const int w = p == 0 ? 34 : 17, h = p == 0 ? 20 : 10, texel = int(p + 1) * c.bytes;
      const Level l = TexLevel(*frame->GetNativeTextures()[p]);
      EXPECT_EQ(l.width, w);
      EXPECT_EQ(l.height, h);
      const std::vector<uint8_t> got =
          TexBytes(*frame->GetNativeTextures()[p], p == 0 ? GL_RED : GL_RG, type, w, h, texel);
      const auto* base = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buf, p));
      const size_t stride = CVPixelBufferGetBytesPerRowOfPlane(buf, p);
      std::vector<uint8_t> want;
      // Rows are gathered at the buffer's own stride and cut to the picture width, because the
      // texture holds no padding.
      for (int y = 0; y < h; y++) want.insert(want.end(), base + y * stride, base + y * stride + w * texel);
      EXPECT_EQ(got, want);
    }
  }
}

TEST_F(TextureLoaderTest, CudaLoaderWithoutLibrariesLogsOnceAndTakesNothing) {
  std::unique_ptr<CudaNV12TextureLoader> first, second;
  // Both loaders are built inside one capture, so that the count below can show that the second
  // adds no further report.
  const std::string log = vlm_test::CapturedLog([&] {
    first = std::make_unique<CudaNV12TextureLoader>(&ctx, false);
    second = std::make_unique<CudaNV12TextureLoader>(&ctx, false);
  });
  EXPECT_FALSE(CudaNV12TextureLoader::CudaLoaded());
  size_t count = 0;
  // Searching on from at + 1 finds each occurrence once, and npos ends the loop.
  for (size_t at = log.find("load cuda result: -1"); at != std::string::npos;
       at = log.find("load cuda result: -1", at + 1))
    count++;
  EXPECT_EQ(count, 1u) << log;
  EXPECT_TRUE(vlm_test::Contains(log, "load cuda runtime result: -1"));
  EXPECT_TRUE(vlm_test::Contains(log, "Cannot load libcuda.so.1"));
  EXPECT_TRUE(vlm_test::Contains(log, "cuda texture loader disabled"));  // llvmpipe is Mesa's
  std::shared_ptr<AVFrame> f = vlm::NewAVFrame();
  // The sample carries the CUDA format and a plain size, so its format gives the loader no reason
  // to refuse it.
  f->format = AV_PIX_FMT_CUDA;
  f->width = 64;
  f->height = 48;
  auto sample = std::make_shared<vlm::MediaSample>(f);
  EXPECT_FALSE(first->CanLoadFrame(sample));
  EXPECT_FALSE(first->CreateTextureFrame(sample));
  // The frame is null here: the loader has to return false before it uses it.
  EXPECT_FALSE(first->LoadFrame(sample, nullptr, 0));
  EXPECT_TRUE(Takers(sample).empty());
}

// A deferred upload leaves the planes until their first read, then uploads them as the eager
// load does and puts back the texture binding and unpack state it found; an eager load of the
// same frame object drops what was left.
TEST_F(TextureLoaderTest, DeferredUploadWaitsForTheFirstReadAndKeepsTheStateItFinds) {
  // The two formats cover 8-bit and 16-bit storage as well as half-height and full-height chroma.
  for (const char* format : {"yuv420p", "yuv422p10le"}) {
    SCOPED_TRACE(format);
    // A loader of its own, so the deferred setting does not reach the ones in the fixture.
    auto yuv = std::make_unique<Yuv420pTextureLoader>(
        &ctx, false,
        std::string(format) == "yuv420p" ? Yuv420pTextureLoader::YuvFormat::YUV420
                                         : Yuv420pTextureLoader::YuvFormat::YUV422);
    yuv->SetDeferUpload(true);
    auto picture = TestFrame(format, 66, 34);
    auto sample = Sample(picture);
    auto frame = yuv->CreateTextureFrame(sample);
    ASSERT_TRUE(frame);
    ASSERT_TRUE(yuv->LoadFrame(sample, frame, 0));
    // LoadFrame reports success although no texel has been uploaded yet; the pending flag is what
    // tells the two states apart.
    EXPECT_TRUE(frame->HasPendingUpload());

    GLuint other = 0;
    glGenTextures(1, &other);
    glBindTexture(GL_TEXTURE_2D, other);
    // These values differ from GL's defaults of 4 and 0, so resetting to the defaults would not
    // pass for restoring. They also do not suit the planes, so an upload that relied on the state
    // it found would give wrong texels.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 3);
    frame->EnsureUploaded();
    EXPECT_FALSE(frame->HasPendingUpload());
    GLint binding = 0, alignment = 0, rowLength = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &binding);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
    EXPECT_EQ(GLuint(binding), other);
    EXPECT_EQ(alignment, 8);
    EXPECT_EQ(rowLength, 3);
    // Back to GL's defaults, so that the odd values do not leak into the next round or a later
    // test.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &other);

    const bool wide = std::string(format) != "yuv420p";
    const int bytes = wide ? 2 : 1;
    const GLenum type = wide ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE;
    // 66 / 2 = 33 columns in both formats; 4:2:2 keeps all 34 rows, while 4:2:0 halves them to 17.
    const int cw = 33, ch = wide ? 34 : 17;
    const auto& texs = frame->GetNativeTextures();
    for (int p = 0; p < 3; p++) {
      const int w = p == 0 ? 66 : cw, h = p == 0 ? 34 : ch;
      EXPECT_EQ(TexBytes(*texs[size_t(p)], GL_RED, type, w, h, bytes),
                PlaneBytes(*picture, p, w * bytes, h))
          << "plane " << p;
    }

    // Leaves a new upload pending on the frame already used, so the switch to eager loading below
    // happens with one outstanding. Without that the last check would pass trivially.
    ASSERT_TRUE(yuv->LoadFrame(sample, frame, 0));
    EXPECT_TRUE(frame->HasPendingUpload());
    yuv->SetDeferUpload(false);
    ASSERT_TRUE(yuv->LoadFrame(sample, frame, 0));
    EXPECT_FALSE(frame->HasPendingUpload());
  }
}
