// Values and small records of the Metal interface: pixel formats, usages, storage and cache
// modes, resource options, sizes and regions, and the texture descriptor.
#pragma once

#include <cstddef>
#include <cstdint>

// Gives C++ code Metal's numeric names and plain value records. The enums are unscoped over one
// 64-bit unsigned type, so a name converts to a number by itself, while a number needs a cast to
// become an enum. Sizes and origins combine into regions for texture copies, and the descriptor
// gathers what a device needs to make a texture.
typedef uint64_t NSUInteger;

// The numbering has gaps, so a cast integer may name no format: 20 and 22 exist, 21 does not. An
// sRGB variant sits one above its linear partner, as with 70 and 71.
enum MTLPixelFormat : NSUInteger {
  MTLPixelFormatInvalid = 0,
  MTLPixelFormatA8Unorm = 1,
  MTLPixelFormatR8Unorm = 10,
  MTLPixelFormatR8Unorm_sRGB = 11,
  MTLPixelFormatR8Snorm = 12,
  MTLPixelFormatR8Uint = 13,
  MTLPixelFormatR8Sint = 14,
  MTLPixelFormatR16Unorm = 20,
  MTLPixelFormatR16Snorm = 22,
  MTLPixelFormatR16Uint = 23,
  MTLPixelFormatR16Sint = 24,
  MTLPixelFormatR16Float = 25,
  MTLPixelFormatRG8Unorm = 30,
  MTLPixelFormatRG8Unorm_sRGB = 31,
  MTLPixelFormatRG8Snorm = 32,
  MTLPixelFormatRG8Uint = 33,
  MTLPixelFormatRG8Sint = 34,
  MTLPixelFormatR32Uint = 53,
  MTLPixelFormatR32Sint = 54,
  MTLPixelFormatR32Float = 55,
  MTLPixelFormatRG16Unorm = 60,
  MTLPixelFormatRG16Snorm = 62,
  MTLPixelFormatRG16Uint = 63,
  MTLPixelFormatRG16Sint = 64,
  MTLPixelFormatRG16Float = 65,
  MTLPixelFormatRGBA8Unorm = 70,
  MTLPixelFormatRGBA8Unorm_sRGB = 71,
  MTLPixelFormatRGBA8Snorm = 72,
  MTLPixelFormatRGBA8Uint = 73,
  MTLPixelFormatRGBA8Sint = 74,
  MTLPixelFormatBGRA8Unorm = 80,
  MTLPixelFormatBGRA8Unorm_sRGB = 81,
  MTLPixelFormatRGB10A2Unorm = 90,
  MTLPixelFormatRGB10A2Uint = 91,
  MTLPixelFormatRG11B10Float = 92,
  MTLPixelFormatRGB9E5Float = 93,
  MTLPixelFormatRG32Uint = 103,
  MTLPixelFormatRG32Sint = 104,
  MTLPixelFormatRG32Float = 105,
  MTLPixelFormatRGBA16Unorm = 110,
  MTLPixelFormatRGBA16Snorm = 112,
  MTLPixelFormatRGBA16Uint = 113,
  MTLPixelFormatRGBA16Sint = 114,
  MTLPixelFormatRGBA16Float = 115,
  MTLPixelFormatRGBA32Uint = 123,
  MTLPixelFormatRGBA32Sint = 124,
  MTLPixelFormatRGBA32Float = 125,
};

// Bytes of one pixel; 0 for a format this device cannot make textures of.
size_t MTLPixelFormatBytesPerPixel(MTLPixelFormat format);

// Bits to be combined: read and write together make 3. In C++ the OR yields an integer, which has
// to be cast back to this type.
enum MTLTextureUsage : NSUInteger {
  MTLTextureUsageUnknown = 0,
  MTLTextureUsageShaderRead = 1,
  MTLTextureUsageShaderWrite = 2,
  MTLTextureUsageRenderTarget = 4,
  MTLTextureUsagePixelFormatView = 16,
};

// Shifted left by 4, these become the storage part of the resource options: 1 gives 16 and 2 gives
// 32.
enum MTLStorageMode : NSUInteger {
  MTLStorageModeShared = 0,
  MTLStorageModeManaged = 1,
  MTLStorageModePrivate = 2,
};

enum MTLCPUCacheMode : NSUInteger {
  MTLCPUCacheModeDefaultCache = 0,
  MTLCPUCacheModeWriteCombined = 1,
};

// Resource options: the CPU cache mode in the low bits, the storage mode shifted by 4.
enum MTLResourceOptions : NSUInteger {
  MTLResourceCPUCacheModeDefaultCache = 0,
  MTLResourceCPUCacheModeWriteCombined = 1,
  // Zero, like the default cache mode, so shared storage cannot be found by testing a bit; the
  // storage bits have to be compared as a whole.
  MTLResourceStorageModeShared = 0,
  MTLResourceStorageModeManaged = 16,
  MTLResourceStorageModePrivate = 32,
};

enum MTLPurgeableState : NSUInteger {
  MTLPurgeableStateKeepCurrent = 1,
  MTLPurgeableStateNonVolatile = 2,
  MTLPurgeableStateVolatile = 3,
  MTLPurgeableStateEmpty = 4,
};

enum MTLDispatchType : NSUInteger {
  MTLDispatchTypeSerial = 0,
  MTLDispatchTypeConcurrent = 1,
};

// A failed buffer ranks above a completed one, so a test for at least Completed also accepts
// Error.
enum MTLCommandBufferStatus : NSUInteger {
  MTLCommandBufferStatusNotEnqueued = 0,
  MTLCommandBufferStatusEnqueued = 1,
  MTLCommandBufferStatusCommitted = 2,
  MTLCommandBufferStatusScheduled = 3,
  MTLCommandBufferStatusCompleted = 4,
  MTLCommandBufferStatusError = 5,
};

// A default size is empty. A 2D size needs depth 1, since depth 0 would hold no pixels.
struct MTLSize {
  NSUInteger width = 0;
  NSUInteger height = 0;
  NSUInteger depth = 0;
};
inline MTLSize MTLSizeMake(NSUInteger width, NSUInteger height, NSUInteger depth) {
  return MTLSize{width, height, depth};
}

struct MTLOrigin {
  NSUInteger x = 0;
  NSUInteger y = 0;
  NSUInteger z = 0;
};
inline MTLOrigin MTLOriginMake(NSUInteger x, NSUInteger y, NSUInteger z) {
  return MTLOrigin{x, y, z};
}

struct MTLRegion {
  MTLOrigin origin;
  MTLSize size;
};
// Lies in plane z = 0 and is one plane deep.
inline MTLRegion MTLRegionMake2D(NSUInteger x, NSUInteger y, NSUInteger width, NSUInteger height) {
  return MTLRegion{MTLOrigin{x, y, 0}, MTLSize{width, height, 1}};
}

struct MTLTextureDescriptor {
  MTLPixelFormat pixelFormat = MTLPixelFormatRGBA8Unorm;
  NSUInteger width = 1;
  NSUInteger height = 1;
  NSUInteger mipmapLevelCount = 1;
  MTLTextureUsage usage = MTLTextureUsageShaderRead;
  MTLStorageMode storageMode = MTLStorageModeManaged;
  MTLCPUCacheMode cpuCacheMode = MTLCPUCacheModeDefaultCache;

  // Returns a value, so the caller can still change fields such as storageMode before creating the
  // texture.
  static MTLTextureDescriptor texture2DDescriptor(MTLPixelFormat format, NSUInteger width,
                                                  NSUInteger height, bool mipmapped);
};
