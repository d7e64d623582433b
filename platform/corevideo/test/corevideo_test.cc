// Pixel buffers and the Metal textures made over their planes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/corevideo/cv_metal_texture_cache.h"
#include "platform/corevideo/cv_pixel_buffer.h"
#include "platform/metal/cpu_device.h"
#include "platform/metal/mtl_device.h"
#include "platform/metal/mtl_resource.h"
#include "platform/system/core_foundation.h"

namespace {

// Returns a dictionary the caller must release. An alignment of 0 leaves the key out, so the
// buffer gets the default row alignment.
CFDictionaryRef Attributes(bool metal, int64_t alignment = 0) {
  CFMutableDictionaryRef dict = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                          &kCFTypeDictionaryValueCallBacks);
  if (metal) CFDictionarySetValue(dict, kCVPixelBufferMetalCompatibilityKey, kCFBooleanTrue);
  if (alignment) {
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt64Type, &alignment);
    CFDictionarySetValue(dict, kCVPixelBufferBytesPerRowAlignmentKey, n);
    // The dictionary's value callbacks retained the number, so the local reference can go.
    CFRelease(n);
  }
  return dict;
}

// Returns a buffer the caller must release. The check is an EXPECT because gtest's fatal ASSERT
// macros only work in functions returning void; after a failure the caller may therefore be handed
// nullptr.
CVPixelBufferRef Make(size_t w, size_t h, OSType format, CFDictionaryRef attributes = nullptr) {
  CVPixelBufferRef buffer = nullptr;
  EXPECT_EQ(CVPixelBufferCreate(kCFAllocatorDefault, w, h, format, attributes, &buffer),
            kCVReturnSuccess);
  return buffer;
}

TEST(PixelBufferTest, FormatsGiveTheirPlanesWithAlignedRows) {
  struct Case {
    OSType format;
    size_t planes;                 // 0: one-plane buffer
    std::vector<size_t> row_bytes; // unpadded bytes of one row, per plane
    std::vector<size_t> heights;
  };
  // Both sizes are odd so that the subsampled formats have to round up. For 420v the chroma plane
  // has (101 + 1) / 2 = 51 pairs of 2 bytes, 102 bytes a row, and (51 + 1) / 2 = 26 rows. 2vuy
  // stores pixels in pairs, so 101 pixels take the room of 102, at 2 bytes each 204.
  const size_t w = 101, h = 51;
  const Case cases[] = {
      {kCVPixelFormatType_OneComponent8, 0, {101}, {51}},
      {kCVPixelFormatType_OneComponent16Half, 0, {202}, {51}},
      {kCVPixelFormatType_TwoComponent32Float, 0, {808}, {51}},
      {kCVPixelFormatType_32BGRA, 0, {404}, {51}},
      {kCVPixelFormatType_128RGBAFloat, 0, {1616}, {51}},
      {kCVPixelFormatType_422YpCbCr8, 0, {204}, {51}},
      {kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, 2, {101, 102}, {51, 26}},
      {kCVPixelFormatType_420YpCbCr10BiPlanarFullRange, 2, {202, 204}, {51, 26}},
      {kCVPixelFormatType_420YpCbCr8Planar, 3, {101, 51, 51}, {51, 26, 26}},
  };
  for (const Case& c : cases) {
    // Printed in hex, the format's four characters can be read off a failure message: BGRA shows
    // as 42475241.
    SCOPED_TRACE(testing::Message() << "format " << std::hex << c.format);
    CVPixelBufferRef buffer = Make(w, h, c.format);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(CVPixelBufferGetWidth(buffer), w);
    EXPECT_EQ(CVPixelBufferGetHeight(buffer), h);
    EXPECT_EQ(CVPixelBufferGetPixelFormatType(buffer), c.format);
    EXPECT_EQ(CVPixelBufferGetPlaneCount(buffer), c.planes);
    EXPECT_EQ(CVPixelBufferIsPlanar(buffer), c.planes > 0);
    if (c.planes == 0) {
      const size_t bpr = CVPixelBufferGetBytesPerRow(buffer);
      // Together these three checks allow exactly one stride, the row size rounded up to 64: 101
      // bytes must give 128, and 404 must give 448.
      EXPECT_EQ(bpr % 64, 0u);
      EXPECT_GE(bpr, c.row_bytes[0]);
      EXPECT_LT(bpr, c.row_bytes[0] + 64);
      EXPECT_NE(CVPixelBufferGetBaseAddress(buffer), nullptr);
      EXPECT_EQ(CVPixelBufferGetBaseAddressOfPlane(buffer, 0), nullptr);
      EXPECT_EQ(CVPixelBufferGetWidthOfPlane(buffer, 0), 0u);
      // Only a lower bound, so the buffer may hold more than its padded rows.
      EXPECT_GE(CVPixelBufferGetDataSize(buffer), bpr * h);
    } else {
      EXPECT_EQ(CVPixelBufferGetBaseAddress(buffer), nullptr);
      // One past the last padded row of the previous plane. It is null before the first plane,
      // which has nothing to be compared with.
      const auto* end = static_cast<const uint8_t*>(nullptr);
      for (size_t p = 0; p < c.planes; ++p) {
        const size_t bpr = CVPixelBufferGetBytesPerRowOfPlane(buffer, p);
        const auto* base = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, p));
        EXPECT_EQ(bpr % 64, 0u);
        EXPECT_GE(bpr, c.row_bytes[p]);
        EXPECT_EQ(CVPixelBufferGetHeightOfPlane(buffer, p), c.heights[p]);
        EXPECT_TRUE(end == nullptr || base >= end) << "planes overlap";  // laid out in order
        end = base + bpr * c.heights[p];
      }
      // The plane count is itself the first index out of range.
      EXPECT_EQ(CVPixelBufferGetBaseAddressOfPlane(buffer, c.planes), nullptr);
    }
    CVPixelBufferRelease(buffer);
  }
  EXPECT_EQ(CVPixelBufferGetWidthOfPlane(nullptr, 0), 0u);
}

// Each call breaks one thing and leaves the rest valid, so the returned code points at that one
// check. No buffer is expected from any of them, hence no release.
TEST(PixelBufferTest, CreateRejectsBadArguments) {
  CVPixelBufferRef buffer = nullptr;
  EXPECT_EQ(CVPixelBufferCreate(nullptr, 16, 16, 0, nullptr, &buffer), kCVReturnInvalidPixelFormat);
  EXPECT_EQ(CVPixelBufferCreate(nullptr, 16, 16, CVFourCharCode("abcd"), nullptr, &buffer),
            kCVReturnInvalidPixelFormat);
  EXPECT_EQ(CVPixelBufferCreate(nullptr, 0, 16, kCVPixelFormatType_32BGRA, nullptr, &buffer),
            kCVReturnInvalidSize);
  // This and the next call pin the limit on a side: 65537 fails as a size, while 65536 passes that
  // check and fails only when 65536 * 65536 * 4 bytes are asked for.
  EXPECT_EQ(CVPixelBufferCreate(nullptr, 65537, 16, kCVPixelFormatType_32BGRA, nullptr, &buffer),
            kCVReturnInvalidSize);
  EXPECT_EQ(CVPixelBufferCreate(nullptr, 65536, 65536, kCVPixelFormatType_32BGRA, nullptr, &buffer),
            kCVReturnAllocationFailed);  // 16 GiB
  EXPECT_EQ(buffer, nullptr);
  const void* keys[] = {kCVPixelBufferBytesPerRowAlignmentKey};
  const void* values[] = {kCFBooleanTrue};  // not a number
  // With null callbacks the dictionary neither retains its entries nor compares keys by content.
  // That is enough here, where key and value are constants that outlive it.
  CFDictionaryRef bad = CFDictionaryCreate(nullptr, keys, values, 1, nullptr, nullptr);
  EXPECT_EQ(CVPixelBufferCreate(nullptr, 16, 16, kCVPixelFormatType_32BGRA, bad, &buffer),
            kCVReturnInvalidPixelBufferAttributes);
  CFRelease(bad);
}

TEST(PixelBufferTest, RowAlignmentAttributeSetsTheStride) {
  CFDictionaryRef attributes = Attributes(false, 256);
  CVPixelBufferRef buffer = Make(100, 4, kCVPixelFormatType_32BGRA, attributes);
  // 100 pixels of 4 bytes are 400 bytes, rounded up to a multiple of 256. The default alignment of
  // 64 would give 448, so the attribute must have been used.
  EXPECT_EQ(CVPixelBufferGetBytesPerRow(buffer), 512u);
  CVPixelBufferRelease(buffer);
  CFRelease(attributes);
}

TEST(PixelBufferTest, RetainCountsAndReleaseCallbacks) {
  struct Released {
    int count = 0;
    const void* address = nullptr;
  } released;
  // Four rows of two 4-byte pixels, with no padding: the caller's stride of 8 is taken as it is,
  // not rounded up to 64.
  std::vector<uint8_t> memory(8 * 4);
  CVPixelBufferRef buffer = nullptr;
  // The lambda captures nothing, so it converts to the plain function pointer the call takes; the
  // record reaches it through the refcon argument instead.
  ASSERT_EQ(CVPixelBufferCreateWithBytes(
                nullptr, 2, 4, kCVPixelFormatType_32RGBA, memory.data(), 8,
                [](void* refcon, const void* base) {
                  auto* r = static_cast<Released*>(refcon);
                  ++r->count;
                  r->address = base;
                },
                &released, nullptr, &buffer),
            kCVReturnSuccess);
  EXPECT_EQ(CVPixelBufferGetBaseAddress(buffer), memory.data());
  EXPECT_EQ(CFGetRetainCount(buffer), 1);
  EXPECT_EQ(CVPixelBufferRetain(buffer), buffer);
  EXPECT_EQ(CFGetRetainCount(buffer), 2);
  // Two references are held here. The first release leaves one and must not run the callback; the
  // second drops the last and must run it once, with the caller's own address.
  CVPixelBufferRelease(buffer);
  EXPECT_EQ(released.count, 0);
  CVPixelBufferRelease(buffer);
  EXPECT_EQ(released.count, 1);
  EXPECT_EQ(released.address, memory.data());

  EXPECT_EQ(CVPixelBufferCreateWithBytes(nullptr, 3, 4, kCVPixelFormatType_32RGBA, memory.data(), 8,
                                         nullptr, nullptr, nullptr, &buffer),
            kCVReturnInvalidArgument);  // rows shorter than 3 pixels
  // The memory and stride are not what fails here: a planar format is refused by its format code,
  // before or instead of any complaint about the arguments.
  EXPECT_EQ(CVPixelBufferCreateWithBytes(nullptr, 2, 2, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange,
                                         memory.data(), 8, nullptr, nullptr, nullptr, &buffer),
            kCVReturnInvalidPixelFormat);
}

TEST(PixelBufferTest, PlanarBytesCheckEveryPlaneAndReportThemOnRelease) {
  // A 6x4 image in 4:2:0 has 6 luma bytes in each of 4 rows, and 3 chroma pairs, 6 bytes, in each
  // of 2 rows. The chroma stride is 8, so each of its rows ends in 2 spare bytes.
  std::vector<uint8_t> y(6 * 4), uv(8 * 2);
  void* bases[2] = {y.data(), uv.data()};
  size_t widths[2] = {6, 3}, heights[2] = {4, 2}, rows[2] = {6, 8};
  // Static so that the lambda can use them without a capture and still convert to the callback's
  // function pointer.
  static int calls;
  static size_t planes_seen;
  // Statics outlive the test body, so the count is reset in case the test is repeated in one
  // process.
  calls = 0;
  auto release = [](void*, const void*, size_t, size_t count, const void* addresses[]) {
    ++calls;
    planes_seen = count;
    EXPECT_NE(addresses[1], nullptr);
  };
  CVPixelBufferRef buffer = nullptr;
  ASSERT_EQ(CVPixelBufferCreateWithPlanarBytes(nullptr, 6, 4, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange,
                                               nullptr, 0, 2, bases, widths, heights, rows, release,
                                               nullptr, nullptr, &buffer),
            kCVReturnSuccess);
  EXPECT_EQ(CVPixelBufferGetBytesPerRowOfPlane(buffer, 1), 8u);
  EXPECT_EQ(CVPixelBufferGetBaseAddressOfPlane(buffer, 1), uv.data());
  CVPixelBufferRelease(buffer);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(planes_seen, 2u);

  rows[1] = 5;  // chroma rows need 3 pairs = 6 bytes
  EXPECT_EQ(CVPixelBufferCreateWithPlanarBytes(nullptr, 6, 4, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange,
                                               nullptr, 0, 2, bases, widths, heights, rows, nullptr,
                                               nullptr, nullptr, &buffer),
            kCVReturnInvalidArgument);
  // The good stride comes back, so that the plane count is the only thing wrong in the next call.
  rows[1] = 8;
  EXPECT_EQ(CVPixelBufferCreateWithPlanarBytes(nullptr, 6, 4, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange,
                                               nullptr, 0, 1, bases, widths, heights, rows, nullptr,
                                               nullptr, nullptr, &buffer),
            kCVReturnInvalidArgument);  // one plane of two
}

TEST(PixelBufferTest, UnlocksMustMatchLocks) {
  CVPixelBufferRef buffer = Make(4, 4, kCVPixelFormatType_OneComponent8);
  EXPECT_EQ(CVPixelBufferUnlockBaseAddress(buffer, 0), kCVReturnError);
  EXPECT_EQ(CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
  EXPECT_EQ(CVPixelBufferUnlockBaseAddress(buffer, 0), kCVReturnError);  // flags differ
  // Succeeds only if the mismatched unlock above left the read-only lock in place.
  EXPECT_EQ(CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
  EXPECT_EQ(CVPixelBufferLockBaseAddress(nullptr, 0), kCVReturnInvalidArgument);
  CVPixelBufferRelease(buffer);
}

// Gives each test a texture cache on a CPU Metal device. The CPU devices must be installed before
// the default device is asked for. TearDown releases the cache while they are still installed;
// device_ lets go later, when the fixture object is destroyed.
class TextureCacheTest : public testing::Test {
 protected:
  void SetUp() override {
    MTLInstallCPUDevices();
    device_ = NSRef<MTLDevice>::Adopt(MTLCreateSystemDefaultDevice());
    ASSERT_EQ(CVMetalTextureCacheCreate(nullptr, nullptr, device_.get(), nullptr, &cache_),
              kCVReturnSuccess);
  }
  void TearDown() override {
    CFRelease(cache_);
    MTLRemoveCPUDevices();
  }
  // Fills in the fixture's cache, so a test names only what it varies. A texture returned in out
  // belongs to the caller, who gives it back with CVBufferRelease.
  CVReturn Wrap(CVPixelBufferRef buffer, MTLPixelFormat format, size_t w, size_t h, size_t plane,
                CVMetalTextureRef* out, CFDictionaryRef attributes = nullptr) {
    return CVMetalTextureCacheCreateTextureFromImage(nullptr, cache_, buffer, attributes, format, w, h,
                                                     plane, out);
  }

  NSRef<MTLDevice> device_;
  CVMetalTextureCacheRef cache_ = nullptr;
};

TEST_F(TextureCacheTest, PlaneTexturesShareThePixelBufferMemory) {
  CFDictionaryRef attributes = Attributes(true);
  CVPixelBufferRef nv12 = Make(6, 4, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, attributes);
  CFRelease(attributes);
  CVMetalTextureRef y = nullptr, uv = nullptr;
  // Luma is wrapped at full size with one byte per texel, chroma at half size, 3x2, with two bytes
  // per texel.
  ASSERT_EQ(Wrap(nv12, MTLPixelFormatR8Unorm, 6, 4, 0, &y), kCVReturnSuccess);
  ASSERT_EQ(Wrap(nv12, MTLPixelFormatRG8Unorm, 3, 2, 1, &uv), kCVReturnSuccess);
  EXPECT_EQ(CFGetRetainCount(nv12), 3);  // each texture holds the buffer
  MTLTexture* uv_texture = CVMetalTextureGetTexture(uv);
  ASSERT_NE(uv_texture, nullptr);
  EXPECT_EQ(uv_texture->width(), 3u);
  // Wrap passed no attributes, so this is the default usage.
  EXPECT_EQ(uv_texture->usage(), MTLTextureUsageShaderRead);

  // Through the texture into the plane, at the plane's stride.
  const uint8_t pair[2] = {11, 22};
  // Writes the one texel at x = 2, y = 1. With 2 bytes per texel it starts at byte 4 of the
  // plane's second row, which is where the checks below look.
  uv_texture->replaceRegion(MTLRegionMake2D(2, 1, 1, 1), 0, pair, 2);
  auto* plane1 = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(nv12, 1));
  const size_t stride = CVPixelBufferGetBytesPerRowOfPlane(nv12, 1);
  EXPECT_EQ(plane1[stride + 4], 11);
  EXPECT_EQ(plane1[stride + 5], 22);
  // And from the plane into the texture.
  auto* plane0 = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(nv12, 0));
  // Row 3, byte 5 is the last pixel of the 6x4 luma plane, so a wrong stride or origin would miss
  // it.
  plane0[3 * CVPixelBufferGetBytesPerRowOfPlane(nv12, 0) + 5] = 200;
  uint8_t luma = 0;
  CVMetalTextureGetTexture(y)->getBytes(&luma, 1, MTLRegionMake2D(5, 3, 1, 1), 0);
  EXPECT_EQ(luma, 200);

  CVPixelBufferRelease(nv12);  // the textures keep the memory alive
  // Only the two textures hold the buffer now, so this read depends on their references.
  CVMetalTextureGetTexture(y)->getBytes(&luma, 1, MTLRegionMake2D(5, 3, 1, 1), 0);
  EXPECT_EQ(luma, 200);
  CVBufferRelease(y);
  CVBufferRelease(uv);
  CVMetalTextureCacheFlush(cache_, 0);
}

TEST_F(TextureCacheTest, RefusesWhatDoesNotFit) {
  CFDictionaryRef attributes = Attributes(true);
  CVPixelBufferRef grey = Make(8, 8, kCVPixelFormatType_OneComponent8, attributes);
  CVPixelBufferRef nv12 = Make(8, 8, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, attributes);
  CFRelease(attributes);
  CVPixelBufferRef plain = Make(8, 8, kCVPixelFormatType_OneComponent8);  // not Metal compatible
  CVMetalTextureRef texture = nullptr;
  struct Case {
    CVPixelBufferRef buffer;
    MTLPixelFormat format;
    size_t w, h, plane;
    CVReturn expected;
  };
  // The 8x8 nv12 buffer has a 4x4 chroma plane, which is why 4, 4 fits plane 1. RGBA32Float needs
  // 8 * 16 = 128 bytes a row, but the grey rows are 8 bytes padded to 64.
  const Case cases[] = {
      {grey, MTLPixelFormatR8Unorm, 8, 8, 0, kCVReturnSuccess},
      {grey, MTLPixelFormatR8Unorm, 8, 8, 1, kCVReturnInvalidArgument},     // one plane only
      {grey, MTLPixelFormatR8Unorm, 9, 8, 0, kCVReturnInvalidArgument},     // wider than the plane
      {grey, MTLPixelFormatRGBA32Float, 8, 8, 0, kCVReturnInvalidPixelFormat},  // rows do not fit
      {grey, MTLPixelFormatInvalid, 8, 8, 0, kCVReturnInvalidPixelFormat},
      {nv12, MTLPixelFormatRG8Unorm, 4, 4, 1, kCVReturnSuccess},
      {nv12, MTLPixelFormatRG8Unorm, 4, 4, 2, kCVReturnInvalidArgument},
      {plain, MTLPixelFormatR8Unorm, 8, 8, 0, kCVReturnPixelBufferNotMetalCompatible},
      {nullptr, MTLPixelFormatR8Unorm, 8, 8, 0, kCVReturnInvalidArgument},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Wrap(c.buffer, c.format, c.w, c.h, c.plane, &texture), c.expected)
        << c.format << " " << c.w << " plane " << c.plane;
    EXPECT_EQ(texture != nullptr, c.expected == kCVReturnSuccess);
    // Runs for the refused cases too, where texture is null.
    CVBufferRelease(texture);
    // Cleared so that a stale pointer cannot pass for a texture made by the next case.
    texture = nullptr;
  }
  // The compiler accepts a pixel buffer here, so the call itself has to tell the two kinds apart
  // at run time.
  EXPECT_EQ(CVMetalTextureGetTexture(grey), nullptr);  // a pixel buffer is no texture
  CVPixelBufferRelease(grey);
  CVPixelBufferRelease(nv12);
  CVPixelBufferRelease(plain);
}

TEST_F(TextureCacheTest, UsageAttributeIsHonoured) {
  CFDictionaryRef attributes = Attributes(true);
  CVPixelBufferRef buffer = Make(4, 4, kCVPixelFormatType_32BGRA, attributes);
  CFRelease(attributes);
  int32_t usage = MTLTextureUsageShaderRead | MTLTextureUsageShaderWrite;
  CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &usage);
  const void* keys[] = {kCVMetalTextureUsage};
  const void* values[] = {number};
  CFDictionaryRef texture_attributes = CFDictionaryCreate(nullptr, keys, values, 1, nullptr, nullptr);
  CFRelease(number);
  CVMetalTextureRef texture = nullptr;
  // The buffer is BGRA and the texture RGBA8Unorm: both take 4 bytes per pixel, and the differing
  // channel order is no reason to refuse.
  ASSERT_EQ(Wrap(buffer, MTLPixelFormatRGBA8Unorm, 4, 4, 0, &texture, texture_attributes),
            kCVReturnSuccess);
  // Shader read is 1 and shader write is 2. The default seen in the plane test is read alone, so 3
  // can only come from the attribute.
  EXPECT_EQ(CVMetalTextureGetTexture(texture)->usage(), 3u);
  CFRelease(texture_attributes);
  CVBufferRelease(texture);
  CVPixelBufferRelease(buffer);
}

}  // namespace
