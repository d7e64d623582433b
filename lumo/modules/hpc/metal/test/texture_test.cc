// Formats, buffers and textures: own textures, textures sharing pixel-buffer planes, and
// textures over one-plane pixel buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

#include "metal/metal_buffer.h"
#include "metal/metal_format.h"
#include "metal/metal_texture.h"
#include "metal_test_util.h"

namespace lumo {
namespace {

using testing_util::Contains;
using testing_util::CpuMetalTest;
using testing_util::DiscreteDevice;
using testing_util::LogCapture;
using testing_util::MakePixelBuffer;

// These casts let the tests pass raw numbers, including ones the conversions refuse, such as
// format 11.
MetalPixelFormat Format(int value) { return static_cast<MetalPixelFormat>(value); }
MetalTextureUsage Usage(int value) { return static_cast<MetalTextureUsage>(value); }

TEST(MetalFormatTest, SizesAndPlatformValues) {
  struct Case {
    int format;
    int size;
  };
  // The last row holds numbers without a supported format. They give size 0 instead of an error,
  // so callers must treat 0 as "no size".
  const Case cases[] = {{1, 1},   {10, 1},  {14, 1},  {20, 2},   {25, 2},   {34, 2},  {55, 4},
                        {65, 4},  {70, 4},  {81, 4},  {93, 4},   {105, 8},  {115, 8}, {125, 16},
                        {0, 0},   {11, 0},  {21, 0},  {31, 0},   {61, 0},   {111, 0}, {126, 0}};
  for (const Case& c : cases) EXPECT_EQ(GetMetalFormatSize(Format(c.format)), c.size) << c.format;

  EXPECT_EQ(GetMTLFormat(MetalPixelFormat::kRGBA8Unorm), MTLPixelFormatRGBA8Unorm);
  testing::internal::CaptureStderr();
  EXPECT_EQ(GetMTLFormat(Format(11)), MTLPixelFormatInvalid);
  EXPECT_TRUE(Contains(testing::internal::GetCapturedStderr(),
                       "Convert MetalPixelFormat err: case 11 NOT implemented"));

  // The two-plane formats have no single pixel size and so give 0, just like format 0. The pack
  // and texture checks build on that value.
  const struct {
    OSType format;
    int size;
  } buffers[] = {{CVFourCharCode("L008"), 1}, {CVFourCharCode("L00h"), 2}, {CVFourCharCode("2C08"), 2},
                 {CVFourCharCode("L00f"), 4}, {CVFourCharCode("2C0h"), 4}, {CVFourCharCode("BGRA"), 4},
                 {CVFourCharCode("RGBA"), 4}, {CVFourCharCode("2C0f"), 8}, {CVFourCharCode("RGhA"), 8},
                 {CVFourCharCode("RGfA"), 16}, {CVFourCharCode("420v"), 0}, {CVFourCharCode("x420"), 0},
                 {0, 0}};
  for (const auto& b : buffers) EXPECT_EQ(GetPixelBufferFormatSize(b.format), b.size) << b.format;
}

TEST(MetalFormatTest, UsagesOutsideTheAcceptedSetBecomeNoUsage) {
  for (int usage = -1; usage <= 24; ++usage) {
    // Accepted are 0 to 7, 16 to 20, 22 and 23. The loop also visits the gaps, 8 to 15 and 21, and
    // one value beyond each end.
    const bool accepted = (usage >= 0 && usage <= 7) || (usage >= 16 && usage <= 20) || usage == 22 ||
                          usage == 23;
    // A capture of its own for each value ties the message to that value.
    testing::internal::CaptureStderr();
    const MTLTextureUsage platform = GetMTLTextureUsage(Usage(usage));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(platform, accepted ? static_cast<MTLTextureUsage>(usage) : MTLTextureUsageUnknown) << usage;
    // For usage 0 the accepted result and the fallback are the same value, so only the missing
    // message shows that it was accepted.
    EXPECT_EQ(Contains(err, "Convert MetalTextureUsage err: case "), !accepted) << usage;
  }
}

using MetalBufferTest = CpuMetalTest;

TEST_F(MetalBufferTest, StorageFollowsTheDeviceAndTheFlag) {
  struct Case {
    bool discrete;
    bool shared;
    MTLStorageMode storage;
  };
  // With unified memory the flag chooses between shared and private storage. A discrete device
  // gets managed storage whatever the flag says.
  const Case cases[] = {{false, true, MTLStorageModeShared},
                        {false, false, MTLStorageModePrivate},
                        {true, true, MTLStorageModeManaged},
                        {true, false, MTLStorageModeManaged}};
  for (const Case& c : cases) {
    // This replaces the device and context from SetUp, so ctx_ must be read again after it.
    Install({c.discrete ? DiscreteDevice() : MTLCPUDeviceDescriptor()});
    MetalBuffer buffer;
    ASSERT_EQ(buffer.Create(ctx_->device(), 64, c.shared).code, 0);
    EXPECT_EQ(buffer.mtl_buffer()->storageMode(), c.storage) << c.discrete << c.shared;
    // Private storage has no CPU pointer; shared and managed storage do.
    EXPECT_EQ(buffer.content() != nullptr, c.storage != MTLStorageModePrivate);
  }
}

TEST_F(MetalBufferTest, CreateTexts) {
  MetalBuffer buffer;
  ASSERT_EQ(buffer.Create(ctx_->device(), 16, true).code, 0);
  // The second call asks for 32 bytes, so the length of 16 checked below shows that the first
  // buffer stayed.
  const aError again = buffer.Create(ctx_->device(), 32, true);
  EXPECT_EQ(again.code, -30);
  EXPECT_EQ(again.message, "Duplicate create MetalBuffer.");
  EXPECT_EQ(buffer.length(), 16u);
  // One object serves three failures: zero length, a device object that was never set up, and no
  // device. A failed Create must leave it empty, or the later calls would report a duplicate.
  MetalBuffer empty;
  EXPECT_EQ(empty.Create(ctx_->device(), 0, true).message, "Create MetalBuffer failed.");
  EXPECT_EQ(empty.Create(std::make_shared<MetalDevice>(), 16, true).message, "Create MetalBuffer failed.");
  EXPECT_EQ(empty.Create(nullptr, 16, true).message, "Create MetalBuffer failed.");
}

TEST_F(MetalBufferTest, CopiesStayInsideBothSides) {
  MetalBuffer buffer;
  ASSERT_EQ(buffer.Create(ctx_->device(), 64, true).code, 0);
  buffer.Memset(0xab);
  buffer.Upload(nullptr);  // nothing happens
  // The pointer goes straight into the buffer's memory, so the later uploads show through it
  // without a download.
  auto* bytes = static_cast<uint8_t*>(buffer.content());
  EXPECT_EQ(bytes[0], 0xab);

  // A caller's memory shorter than the buffer bounds the copy (the tools see any overrun).
  std::vector<uint8_t> four = {1, 2, 3, 4};
  buffer.Upload(four.data(), four.size());
  EXPECT_EQ(bytes[3], 4);
  EXPECT_EQ(bytes[4], 0xab);
  std::vector<uint8_t> out(8, 0);
  // Eight bytes of 64 are asked for: the four just uploaded, then four still holding the Memset
  // value.
  buffer.Download(out.data(), out.size());
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 4, 0xab, 0xab, 0xab, 0xab}));

  std::vector<uint8_t> whole(64, 7);
  // Without a size the whole buffer length is copied, so the caller's memory must hold at least 64
  // bytes here.
  buffer.Upload(whole.data());
  EXPECT_EQ(bytes[63], 7);

  MetalBuffer hidden;  // private storage: the CPU cannot reach it
  ASSERT_EQ(hidden.Create(ctx_->device(), 64, false).code, 0);
  // These three calls must return without following the null content pointer. The test checks no
  // data after them, only that they come back.
  hidden.Upload(whole.data());
  hidden.Download(out.data(), out.size());
  hidden.Memset(1);
  EXPECT_EQ(hidden.content(), nullptr);
}

using MetalTextureTest = CpuMetalTest;

TEST_F(MetalTextureTest, CreateKeepsItsValuesAndTexts) {
  MetalTexture texture;
  ASSERT_EQ(texture.Create(ctx_->device(), 20, 10, MetalPixelFormat::kRGBA16Float,
                           MetalTextureUsage::kShaderReadWrite, MetalStorageMode::kPrivate,
                           MetalCPUCacheMode::kWriteCombined)
                .code,
            0);
  // Four channels of two bytes each make 8.
  EXPECT_EQ(texture.format_size(), 8);
  EXPECT_EQ(texture.mtl_texture()->pixelFormat(), MTLPixelFormatRGBA16Float);
  EXPECT_EQ(texture.mtl_texture()->storageMode(), MTLStorageModePrivate);
  EXPECT_EQ(texture.mtl_texture()->cpuCacheMode(), MTLCPUCacheModeWriteCombined);
  // Read is 1 and write is 2, so read-write arrives as 3.
  EXPECT_EQ(texture.mtl_texture()->usage(), 3u);
  // The duplicate check applies even though the format and storage differ from the first call.
  EXPECT_EQ(texture.Create(ctx_->device(), 20, 10, MetalPixelFormat::kR8Unorm, Usage(1),
                           MetalStorageMode::kDefault, MetalCPUCacheMode::kDefault)
                .message,
            "Duplicate create MetalTexture.");

  // Usage 21 is not accepted: the texture declares no usage.
  MetalTexture unusual;
  testing::internal::CaptureStderr();
  // An unaccepted usage is logged but is no failure: creation goes on and succeeds.
  ASSERT_EQ(unusual.Create(ctx_->device(), 4, 4, MetalPixelFormat::kR8Unorm, Usage(21),
                           MetalStorageMode::kDefault, MetalCPUCacheMode::kDefault)
                .code,
            0);
  EXPECT_TRUE(Contains(testing::internal::GetCapturedStderr(),
                       "Convert MetalTextureUsage err: case 21 NOT implemented"));
  EXPECT_EQ(unusual.mtl_texture()->usage(), MTLTextureUsageUnknown);

  MetalTexture refused;
  // The unary plus turns each lambda into a plain function pointer. Two lambdas have different
  // types and could not share one braced list.
  for (auto make : {+[](MetalTexture& t, const std::shared_ptr<MetalDevice>& d) {
                      return t.Create(d, 4, 4, Format(11), Usage(1), MetalStorageMode::kDefault,
                                      MetalCPUCacheMode::kDefault);
                    },
                    +[](MetalTexture& t, const std::shared_ptr<MetalDevice>& d) {
                      return t.Create(d, -4, 4, MetalPixelFormat::kR8Unorm, Usage(1),
                                      MetalStorageMode::kDefault, MetalCPUCacheMode::kDefault);
                    }}) {
    testing::internal::CaptureStderr();
    // The same object is used for both attempts, so the second text also shows that the first
    // failure left nothing behind.
    EXPECT_EQ(make(refused, ctx_->device()).message, "Create MetalTexture failed.");
    // The bad format also logs a conversion message. Reading the capture ends it for the next
    // round, and the text is dropped.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(refused.metal_id(), nullptr);
  }
}

TEST_F(MetalTextureTest, UploadAndDownloadCheckSizesAndHonourRowSteps) {
  MetalTexture texture;
  // A pixel is two half floats, 4 bytes. CV_16UC2 has the same element size, which is all the
  // texture compares, so integer data can stand in and must come back bit for bit.
  ASSERT_EQ(texture.Create(ctx_->device(), 5, 3, MetalPixelFormat::kRG16Float, Usage(3),
                           MetalStorageMode::kDefault, MetalCPUCacheMode::kDefault)
                .code,
            0);
  // A 5 x 3 region of a larger image goes in and comes back out; nothing around it moves.
  cv::Mat big(6, 9, CV_16UC2);
  // The lower bound of 1 keeps zero out of the source, so copied pixels differ from the zero
  // background they land on.
  cv::randu(big, 1, 65535);
  const cv::Mat region = big(cv::Rect(2, 1, 5, 3));
  ASSERT_EQ(texture.Upload(region).code, 0);
  cv::Mat back_big(6, 9, CV_16UC2, cv::Scalar::all(0));
  // The pixels return at offset (3, 2) instead of (2, 1), so the two sides do not share a position
  // by chance.
  cv::Mat back = back_big(cv::Rect(3, 2, 5, 3));
  ASSERT_EQ(texture.Download(back).code, 0);
  EXPECT_EQ(cv::norm(back, region, cv::NORM_INF), 0.0);
  back.setTo(cv::Scalar::all(0));
  // Once the window is cleared, any value that is not zero was written outside it. countNonZero
  // takes one channel only, hence the reshape.
  EXPECT_EQ(cv::countNonZero(back_big.reshape(1)), 0);

  struct Case {
    cv::Mat mat;
    const char* upload;
  };
  // The first three rows are wrong in size, and the empty matrix falls under the same check. The
  // last two fit in size but have elements of 3 and 8 bytes instead of 4.
  const Case cases[] = {
      {cv::Mat(3, 4, CV_16UC2), "mat.cols != width_ || mat.rows != height_"},
      {cv::Mat(4, 5, CV_16UC2), "mat.cols != width_ || mat.rows != height_"},
      {cv::Mat(), "mat.cols != width_ || mat.rows != height_"},
      {cv::Mat(3, 5, CV_8UC3), "mat.elemSize() != format_size_"},
      {cv::Mat(3, 5, CV_32FC2), "mat.elemSize() != format_size_"},
  };
  for (const Case& c : cases) {
    LogCapture capture;
    const aError up = texture.Upload(c.mat);
    // The target has the refused matrix's shape but is zeroed, so that a partial write would show.
    cv::Mat target = c.mat.clone();
    if (!target.empty()) target.setTo(cv::Scalar::all(0));
    const aError down = texture.Download(target);
    const std::string log = capture.Text();
    EXPECT_EQ(up.code, -30);
    EXPECT_EQ(up.message, c.upload);
    EXPECT_TRUE(Contains(log, std::string("lumo: Upload: ") + c.upload)) << log;
    EXPECT_EQ(down.code, -30);
    // Download has one text for both kinds of mismatch and does not log it, while Upload names the
    // failed check and does.
    EXPECT_EQ(down.message, "Download failed: CVMat size not match.");
    EXPECT_FALSE(Contains(log, "Download")) << log;  // no record
    EXPECT_EQ(cv::countNonZero(target.reshape(1)), 0);  // nothing written
  }

  MetalTexture empty;
  cv::Mat any(3, 5, CV_16UC2);
  LogCapture capture;
  // On a texture that was never created, both directions stop at the missing id, and this time
  // Download is logged too.
  EXPECT_EQ(empty.Upload(any).message, "!tex_id");
  EXPECT_EQ(empty.Download(any).message, "!tex_id");
  EXPECT_TRUE(Contains(capture.Text(), "lumo: Download: !tex_id"));
}

TEST_F(MetalTextureTest, SharedTexturesWrapEachPlaneWithoutACopy) {
  struct Case {
    OSType format;
    MTLPixelFormat luma;
    MTLPixelFormat chroma;  // Invalid: one plane
    int format_size;
  };
  // The 10-bit formats map to 16-bit textures, as each sample fills two bytes. BGRA buffers get an
  // RGBA texture, so channel 0 reads blue and nothing swaps it. A format size of 0 marks the
  // two-plane rows, whose planes differ in pixel size.
  const Case cases[] = {
      {kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, MTLPixelFormatR8Unorm, MTLPixelFormatRG8Unorm, 0},
      {kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, MTLPixelFormatR8Unorm, MTLPixelFormatRG8Unorm, 0},
      {kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange, MTLPixelFormatR16Unorm, MTLPixelFormatRG16Unorm, 0},
      {kCVPixelFormatType_420YpCbCr10BiPlanarFullRange, MTLPixelFormatR16Unorm, MTLPixelFormatRG16Unorm, 0},
      {kCVPixelFormatType_32BGRA, MTLPixelFormatRGBA8Unorm, MTLPixelFormatInvalid, 4},
      {kCVPixelFormatType_32RGBA, MTLPixelFormatRGBA8Unorm, MTLPixelFormatInvalid, 4},
      {kCVPixelFormatType_OneComponent8, MTLPixelFormatR8Unorm, MTLPixelFormatInvalid, 1},
      {kCVPixelFormatType_OneComponent16Half, MTLPixelFormatR16Float, MTLPixelFormatInvalid, 2},
      {kCVPixelFormatType_OneComponent32Float, MTLPixelFormatR32Float, MTLPixelFormatInvalid, 4},
      {kCVPixelFormatType_TwoComponent8, MTLPixelFormatRG8Unorm, MTLPixelFormatInvalid, 2},
      {kCVPixelFormatType_TwoComponent16Half, MTLPixelFormatRG16Float, MTLPixelFormatInvalid, 4},
      {kCVPixelFormatType_TwoComponent32Float, MTLPixelFormatRG32Float, MTLPixelFormatInvalid, 8},
      {kCVPixelFormatType_64RGBAHalf, MTLPixelFormatRGBA16Float, MTLPixelFormatInvalid, 8},
      {kCVPixelFormatType_128RGBAFloat, MTLPixelFormatRGBA32Float, MTLPixelFormatInvalid, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.format);
    CVPixelBufferRef buffer = MakePixelBuffer(12, 6, c.format);
    MetalTexture texture;
    ASSERT_EQ(texture.CreateSharedTexture(ctx_->device(), buffer, MetalTextureUsage::kShaderReadWrite).code, 0);
    // Shared planes are kept apart from the texture's own id, so code that handles both kinds has
    // to ask GetSharedTextureId.
    EXPECT_EQ(texture.metal_id(), nullptr);
    EXPECT_EQ(texture.width(), 12);
    EXPECT_EQ(texture.height(), 6);
    EXPECT_EQ(texture.format_size(), c.format_size);
    MTLTexture* luma = texture.GetSharedTextureId(0);
    ASSERT_NE(luma, nullptr);
    EXPECT_EQ(luma->pixelFormat(), c.luma);
    EXPECT_EQ(luma->usage(), 3u);
    const bool planar = c.chroma != MTLPixelFormatInvalid;
    void* luma_memory = planar ? CVPixelBufferGetBaseAddressOfPlane(buffer, 0) : CVPixelBufferGetBaseAddress(buffer);
    // Equal addresses prove that the texture lies on the buffer's memory and is not a copy.
    EXPECT_EQ(luma->view().base, luma_memory);
    MTLTexture* chroma = texture.GetSharedTextureId(1);
    EXPECT_EQ(chroma != nullptr, planar);
    if (planar) {
      EXPECT_EQ(chroma->pixelFormat(), c.chroma);
      // Chroma is halved both ways: 12 x 6 becomes 6 x 3.
      EXPECT_EQ(chroma->width(), 6u);
      EXPECT_EQ(chroma->height(), 3u);
      EXPECT_EQ(chroma->view().base, CVPixelBufferGetBaseAddressOfPlane(buffer, 1));
    }
    // An index outside the planes gives null, so a caller may probe for a second plane as above.
    EXPECT_EQ(texture.GetSharedTextureId(2), nullptr);
    EXPECT_EQ(texture.GetSharedTextureId(-1), nullptr);

    // The same buffer again returns at once and makes nothing new.
    ASSERT_EQ(texture.CreateSharedTexture(ctx_->device(), buffer, MetalTextureUsage::kShaderRead).code, 0);
    EXPECT_EQ(texture.GetSharedTextureId(0), luma);
    CVPixelBufferRelease(buffer);
  }
}

TEST_F(MetalTextureTest, SharedTextureSeesWritesThroughEitherSide) {
  CVPixelBufferRef buffer = MakePixelBuffer(7, 3, kCVPixelFormatType_32BGRA);
  MetalTexture texture;
  ASSERT_EQ(texture.CreateSharedTexture(ctx_->device(), buffer, Usage(0)).code, 0);
  EXPECT_EQ(texture.GetSharedTextureId(0)->usage(), MTLTextureUsageShaderRead);  // no attributes
  cv::Mat image(3, 7, CV_8UC4);
  cv::randu(image, 0, 256);
  ASSERT_EQ(texture.Upload(image).code, 0);  // into the pixel buffer's memory
  const auto* base = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
  const size_t stride = CVPixelBufferGetBytesPerRow(buffer);
  // Row 2 is found through the buffer's own stride, which may be longer than the 7 * 4 = 28 pixel
  // bytes compared.
  EXPECT_EQ(std::memcmp(base + 2 * stride, image.ptr(2), 7 * 4), 0);

  static_cast<uint8_t*>(CVPixelBufferGetBaseAddress(buffer))[stride + 4] = 42;  // pixel (1, 1), B
  cv::Mat back(3, 7, CV_8UC4);
  // The byte was written behind the texture's back, so Download must read the shared memory and
  // not an earlier upload.
  ASSERT_EQ(texture.Download(back).code, 0);
  EXPECT_EQ(back.at<cv::Vec4b>(1, 1)[0], 42);
  CVPixelBufferRelease(buffer);
}

TEST_F(MetalTextureTest, SharedTextureGuards) {
  // One capture spans the whole test. Text may be called only once, so the records are all checked
  // together after the last failing call.
  LogCapture capture;
  // A texture of its own cannot share.
  auto own = ctx_->NewTexture(4, 4, MetalPixelFormat::kR8Unorm, Usage(1), MetalStorageMode::kDefault);
  CVPixelBufferRef nv12 = MakePixelBuffer(4, 4, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange);
  EXPECT_EQ(own->CreateSharedTexture(ctx_->device(), nv12, Usage(1)).message, "nullptr != metal_id_");

  // A format outside the table; the planes wrapped before stay.
  MetalTexture texture;
  // This first call succeeds, to give the failing calls below something they could damage.
  ASSERT_EQ(texture.CreateSharedTexture(ctx_->device(), nv12, Usage(1)).code, 0);
  MTLTexture* luma = texture.GetSharedTextureId(0);
  CVPixelBufferRef planar = MakePixelBuffer(4, 4, kCVPixelFormatType_420YpCbCr8Planar);
  // The three-plane format is refused before the planes already held are touched, so luma stays
  // valid.
  const aError three = texture.CreateSharedTexture(ctx_->device(), planar, Usage(1));
  EXPECT_EQ(three.code, -30);
  EXPECT_EQ(three.message, "MetalPixelFormat::kInvalid == metal_format");
  EXPECT_EQ(texture.GetSharedTextureId(0), luma);

  // CoreVideo refuses a buffer that is not Metal compatible.
  std::vector<uint8_t> memory(16 * 4);
  CVPixelBufferRef plain = nullptr;
  // Rows are 4 * 4 = 16 bytes, without padding. The null attributes leave out the Metal
  // compatibility key. The buffer borrows memory, which must outlive it.
  ASSERT_EQ(CVPixelBufferCreateWithBytes(nullptr, 4, 4, kCVPixelFormatType_32BGRA, memory.data(), 16,
                                         nullptr, nullptr, nullptr, &plain),
            0);
  EXPECT_EQ(texture.CreateSharedTexture(ctx_->device(), plain, Usage(1)).message,
            "status != kCVReturnSuccess");

  // No texture cache without a device.
  MetalTexture no_device;
  // The device object exists but holds no device, so the failure comes from making the cache and
  // carries its status in the text.
  const aError cache = no_device.CreateSharedTexture(std::make_shared<MetalDevice>(), nv12, Usage(1));
  EXPECT_EQ(cache.code, -30);
  EXPECT_EQ(cache.message, "CVMetalTextureCacheCreate error: -6661");
  const std::string log = capture.Text();
  EXPECT_TRUE(Contains(log, "lumo: CreateSharedTexture: nullptr != metal_id_")) << log;
  EXPECT_TRUE(Contains(log, "lumo: CreateSharedTexture: MetalPixelFormat::kInvalid == metal_format"));
  EXPECT_TRUE(Contains(log, "lumo: CreateSharedTexture: status != kCVReturnSuccess"));
  EXPECT_TRUE(Contains(log, "CVMetalTextureCacheCreate failed:-6661"));
  CVPixelBufferRelease(nv12);
  CVPixelBufferRelease(planar);
  CVPixelBufferRelease(plain);
}

TEST_F(MetalTextureTest, PixelBufferTextureBecomesTheTexturesOwn) {
  CVPixelBufferRef floats = MakePixelBuffer(6, 4, kCVPixelFormatType_OneComponent32Float);
  MetalTexture texture;
  // Unlike CreateSharedTexture, this call also makes plane 0 the texture's own, so metal_id and
  // mtl_texture work as for a created texture.
  ASSERT_EQ(texture.CreatePixelBufferTexture(ctx_->device(), floats, MetalPixelFormat::kR32Float).code, 0);
  ASSERT_NE(texture.metal_id(), nullptr);
  EXPECT_EQ(texture.mtl_texture(), texture.GetSharedTextureId(0));
  EXPECT_EQ(texture.format_size(), 4);
  cv::Mat values(4, 6, CV_32F);
  cv::randu(values, -1.0f, 1.0f);
  ASSERT_EQ(texture.Upload(values).code, 0);
  const auto* row = static_cast<const float*>(CVPixelBufferGetBaseAddress(floats));
  // Element 5 is the last of the first row, so the stride does not matter here.
  EXPECT_EQ(row[5], values.at<float>(0, 5));

  LogCapture capture;
  // Wrapping again is an error even for the same buffer, where CreateSharedTexture would return
  // success. The returned message is empty; the reason appears only in the log, which is read
  // further down.
  const aError again = texture.CreatePixelBufferTexture(ctx_->device(), floats, MetalPixelFormat::kR32Float);
  EXPECT_EQ(again.code, -30);
  EXPECT_EQ(again.message, "");
  MetalTexture narrow;
  // One byte per pixel cannot view a buffer that has four.
  const aError size = narrow.CreatePixelBufferTexture(ctx_->device(), floats, MetalPixelFormat::kR8Unorm);
  EXPECT_EQ(size.code, -10);
  EXPECT_EQ(size.message, "GetPixelBufferFormatSize(buf_format) != GetMetalFormatSize(format)");
  CVPixelBufferRef nv12 = MakePixelBuffer(6, 4, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
  MetalTexture planar;
  // The sizes disagree here as well, 0 against 1, but the planes are reported, so the plane count
  // is checked before the sizes.
  const aError planes = planar.CreatePixelBufferTexture(ctx_->device(), nv12, MetalPixelFormat::kR8Unorm);
  EXPECT_EQ(planes.code, -3);
  EXPECT_EQ(planes.message, "0 != CVPixelBufferGetPlaneCount(pixel_buf_ref)");
  EXPECT_TRUE(Contains(capture.Text(), "The texture is already created."));

  // Bytes per pixel agree, so another four-byte format may view the buffer.
  MetalTexture bytes;
  // Nothing is converted: each float is simply seen as four separate bytes.
  EXPECT_EQ(bytes.CreatePixelBufferTexture(ctx_->device(), floats, MetalPixelFormat::kRGBA8Unorm).code, 0);
  CVPixelBufferRelease(floats);
  CVPixelBufferRelease(nv12);
}

}  // namespace
}  // namespace lumo
