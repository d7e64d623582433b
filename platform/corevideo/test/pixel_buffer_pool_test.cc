// Pixel-buffer pools: the attributes they need and the buffers they hand out.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/corevideo/cv_pixel_buffer.h"
#include "platform/corevideo/cv_pixel_buffer_pool.h"
#include "platform/system/core_foundation.h"

namespace {

// The dictionary made by PoolAttributes retains its values through the CFType callbacks, so
// releasing the local number here leaves the dictionary as its only owner.
void SetNumber(CFMutableDictionaryRef dict, CFStringRef key, int64_t value) {
  CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt64Type, &value);
  CFDictionarySetValue(dict, key, n);
  CFRelease(n);
}

// -1 leaves the key out.
CFMutableDictionaryRef PoolAttributes(int64_t format, int64_t width, int64_t height) {
  // The caller owns the returned dictionary and must release it. Capacity 0 sets no limit on the
  // number of entries.
  CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
      nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  // Only negative values are left out; 0 is stored, which lets a case ask for a present but zero
  // width.
  if (format >= 0) SetNumber(dict, kCVPixelBufferPixelFormatTypeKey, format);
  if (width >= 0) SetNumber(dict, kCVPixelBufferWidthKey, width);
  if (height >= 0) SetNumber(dict, kCVPixelBufferHeightKey, height);
  return dict;
}

}  // namespace

TEST(PixelBufferPoolTest, RefusesAttributesThatCannotMakeABuffer) {
  struct Case {
    int64_t format, width, height;
    CVReturn expected;
  };
  // Each row spoils one thing: a key is missing, a width is zero, a number is out of range or a
  // format is unknown. The two huge widths differ in their result: 1 << 40 does not fit in 32 bits
  // and is refused as an attribute, while 1 << 20 (1048576) is a usable number refused as a size.
  const Case cases[] = {
      {-1, 64, 32, kCVReturnInvalidPixelBufferAttributes},
      {kCVPixelFormatType_32BGRA, -1, 32, kCVReturnInvalidPixelBufferAttributes},
      {kCVPixelFormatType_32BGRA, 64, -1, kCVReturnInvalidPixelBufferAttributes},
      {kCVPixelFormatType_32BGRA, 0, 32, kCVReturnInvalidPixelBufferAttributes},
      {kCVPixelFormatType_32BGRA, int64_t(1) << 40, 32, kCVReturnInvalidPixelBufferAttributes},
      {CVFourCharCode("zzzz"), 64, 32, kCVReturnInvalidPixelFormat},
      {kCVPixelFormatType_32BGRA, 1 << 20, 32, kCVReturnInvalidSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.format << " " << c.width << "x" << c.height);
    CFMutableDictionaryRef attributes = PoolAttributes(c.format, c.width, c.height);
    // Starts from a non-null dummy, so the null check below proves that a failed create clears the
    // out pointer. Starting from null would prove nothing.
    CVPixelBufferPoolRef pool = reinterpret_cast<CVPixelBufferPoolRef>(1);
    EXPECT_EQ(CVPixelBufferPoolCreate(nullptr, nullptr, attributes, &pool), c.expected);
    EXPECT_EQ(pool, nullptr);
    CFRelease(attributes);
  }
  CVPixelBufferPoolRef pool = nullptr;
  EXPECT_EQ(CVPixelBufferPoolCreate(nullptr, nullptr, nullptr, &pool),
            kCVReturnInvalidPixelBufferAttributes);
}

TEST(PixelBufferPoolTest, HandsOutDistinctBuffersOfItsShape) {
  // A row of 642 pixels takes 642 * 4 = 2568 bytes, which is not a multiple of 16. The pool may
  // pad rows, so the stride check below asks for at least that many bytes, not exactly that many.
  CFMutableDictionaryRef attributes = PoolAttributes(kCVPixelFormatType_32BGRA, 642, 480);
  // An empty properties dictionary is enough to request IOSurface backing with default settings.
  CFMutableDictionaryRef surface = CFDictionaryCreateMutable(
      nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFDictionarySetValue(attributes, kCVPixelBufferIOSurfacePropertiesKey, surface);
  CFRelease(surface);
  CVPixelBufferPoolRef pool = nullptr;
  ASSERT_EQ(CVPixelBufferPoolCreate(nullptr, nullptr, attributes, &pool), kCVReturnSuccess);
  CFRelease(attributes);  // the pool keeps its own reference

  CVPixelBufferRef a = nullptr, b = nullptr;
  ASSERT_EQ(CVPixelBufferPoolCreatePixelBuffer(nullptr, pool, &a), kCVReturnSuccess);
  ASSERT_EQ(CVPixelBufferPoolCreatePixelBuffer(nullptr, pool, &b), kCVReturnSuccess);
  // Both buffers are still held at this point, so the pool cannot recycle the first one to satisfy
  // the second request.
  EXPECT_NE(a, b);
  for (CVPixelBufferRef buffer : {a, b}) {
    EXPECT_EQ(CVPixelBufferGetPixelFormatType(buffer), kCVPixelFormatType_32BGRA);
    EXPECT_EQ(CVPixelBufferGetWidth(buffer), 642u);
    EXPECT_EQ(CVPixelBufferGetHeight(buffer), 480u);
    EXPECT_GE(CVPixelBufferGetBytesPerRow(buffer), 642u * 4);
  }
  // The pool goes first on purpose, while both buffers are still referenced.
  CVPixelBufferPoolRelease(pool);
  // Buffers outlive their pool.
  EXPECT_EQ(CVPixelBufferLockBaseAddress(a, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
  // Unlocking must pass the same flags as the matching lock.
  EXPECT_EQ(CVPixelBufferUnlockBaseAddress(a, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
  CVPixelBufferRelease(a);
  CVPixelBufferRelease(b);

  CVPixelBufferRef none = nullptr;
  EXPECT_EQ(CVPixelBufferPoolCreatePixelBuffer(nullptr, nullptr, &none), kCVReturnInvalidArgument);
}
