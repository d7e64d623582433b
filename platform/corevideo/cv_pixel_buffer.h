// CoreVideo pixel buffers: one image in host memory, in one plane or several, with its pixel
// format code, size, per-plane base address, size and bytes per row, a lock count and a retain
// count. Every pixel buffer of the system is one of these.
//
// Buffers made by CVPixelBufferCreate pad each row to the row alignment (64 bytes unless the
// attributes ask for another) and are Metal compatible when the attributes ask for Metal
// compatibility or an IOSurface; buffers over the caller's memory are not. Base addresses
// stay valid for the life of the buffer; the lock count only has to balance.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/system/core_foundation.h"
#include "platform/system/ns_object.h"

typedef int32_t CVReturn;
enum : CVReturn {
  kCVReturnSuccess = 0,
  kCVReturnError = -6660,
  kCVReturnInvalidArgument = -6661,
  kCVReturnAllocationFailed = -6662,
  kCVReturnUnsupported = -6663,
  kCVReturnInvalidPixelFormat = -6680,
  kCVReturnInvalidSize = -6681,
  kCVReturnInvalidPixelBufferAttributes = -6682,
  kCVReturnPixelBufferNotOpenGLCompatible = -6683,
  kCVReturnPixelBufferNotMetalCompatible = -6684,
};

typedef uint32_t OSType;
typedef uint64_t CVOptionFlags;
enum : CVOptionFlags { kCVPixelBufferLock_ReadOnly = 1 };

// The four characters read as a big-endian number: CVFourCharCode("420v").
constexpr OSType CVFourCharCode(const char (&code)[5]) {
  return (OSType(uint8_t(code[0])) << 24) | (OSType(uint8_t(code[1])) << 16) |
         (OSType(uint8_t(code[2])) << 8) | OSType(uint8_t(code[3]));
}

// The pixel formats the system uses.
constexpr OSType kCVPixelFormatType_OneComponent8 = CVFourCharCode("L008");
constexpr OSType kCVPixelFormatType_OneComponent16Half = CVFourCharCode("L00h");
constexpr OSType kCVPixelFormatType_OneComponent32Float = CVFourCharCode("L00f");
constexpr OSType kCVPixelFormatType_TwoComponent8 = CVFourCharCode("2C08");
constexpr OSType kCVPixelFormatType_TwoComponent16Half = CVFourCharCode("2C0h");
constexpr OSType kCVPixelFormatType_TwoComponent32Float = CVFourCharCode("2C0f");
constexpr OSType kCVPixelFormatType_32BGRA = CVFourCharCode("BGRA");
constexpr OSType kCVPixelFormatType_32RGBA = CVFourCharCode("RGBA");
constexpr OSType kCVPixelFormatType_64RGBAHalf = CVFourCharCode("RGhA");
constexpr OSType kCVPixelFormatType_128RGBAFloat = CVFourCharCode("RGfA");
constexpr OSType kCVPixelFormatType_422YpCbCr8 = CVFourCharCode("2vuy");
constexpr OSType kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange = CVFourCharCode("420v");
constexpr OSType kCVPixelFormatType_420YpCbCr8BiPlanarFullRange = CVFourCharCode("420f");
constexpr OSType kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange = CVFourCharCode("x420");
constexpr OSType kCVPixelFormatType_420YpCbCr10BiPlanarFullRange = CVFourCharCode("xf20");
constexpr OSType kCVPixelFormatType_420YpCbCr8Planar = CVFourCharCode("y420");
constexpr OSType kCVPixelFormatType_420YpCbCr8PlanarFullRange = CVFourCharCode("f420");

// Pixel-buffer attribute keys.
extern const CFStringRef kCVPixelBufferPixelFormatTypeKey;
extern const CFStringRef kCVPixelBufferWidthKey;
extern const CFStringRef kCVPixelBufferHeightKey;
extern const CFStringRef kCVPixelBufferBytesPerRowAlignmentKey;  // a number of bytes
extern const CFStringRef kCVPixelBufferMetalCompatibilityKey;    // a boolean
extern const CFStringRef kCVPixelBufferOpenGLCompatibilityKey;   // a boolean
extern const CFStringRef kCVPixelBufferIOSurfacePropertiesKey;   // a dictionary
extern const CFStringRef kCVPixelBufferIOSurfaceOpenGLTextureCompatibilityKey;

typedef struct __CVBuffer* CVBufferRef;
typedef CVBufferRef CVImageBufferRef;
typedef CVImageBufferRef CVPixelBufferRef;

// The common base of pixel buffers and the textures made from them.
struct __CVBuffer : NSObject {};

CVBufferRef CVBufferRetain(CVBufferRef buffer);
void CVBufferRelease(CVBufferRef buffer);

CVReturn CVPixelBufferCreate(CFAllocatorRef allocator, size_t width, size_t height,
                             OSType pixelFormatType, CFDictionaryRef pixelBufferAttributes,
                             CVPixelBufferRef* pixelBufferOut);

typedef void (*CVPixelBufferReleaseBytesCallback)(void* releaseRefCon, const void* baseAddress);
// One-plane formats over the caller's memory.
CVReturn CVPixelBufferCreateWithBytes(CFAllocatorRef allocator, size_t width, size_t height,
                                      OSType pixelFormatType, void* baseAddress,
                                      size_t bytesPerRow,
                                      CVPixelBufferReleaseBytesCallback releaseCallback,
                                      void* releaseRefCon, CFDictionaryRef pixelBufferAttributes,
                                      CVPixelBufferRef* pixelBufferOut);

typedef void (*CVPixelBufferReleasePlanarBytesCallback)(void* releaseRefCon, const void* dataPtr,
                                                        size_t dataSize, size_t numberOfPlanes,
                                                        const void* planeAddresses[]);
// Planar formats over the caller's memory; every plane at least as large as the format needs.
CVReturn CVPixelBufferCreateWithPlanarBytes(
    CFAllocatorRef allocator, size_t width, size_t height, OSType pixelFormatType, void* dataPtr,
    size_t dataSize, size_t numberOfPlanes, void* planeBaseAddress[], size_t planeWidth[],
    size_t planeHeight[], size_t planeBytesPerRow[],
    CVPixelBufferReleasePlanarBytesCallback releaseCallback, void* releaseRefCon,
    CFDictionaryRef pixelBufferAttributes, CVPixelBufferRef* pixelBufferOut);

CVPixelBufferRef CVPixelBufferRetain(CVPixelBufferRef pixelBuffer);
void CVPixelBufferRelease(CVPixelBufferRef pixelBuffer);

size_t CVPixelBufferGetWidth(CVPixelBufferRef pixelBuffer);
size_t CVPixelBufferGetHeight(CVPixelBufferRef pixelBuffer);
OSType CVPixelBufferGetPixelFormatType(CVPixelBufferRef pixelBuffer);
bool CVPixelBufferIsPlanar(CVPixelBufferRef pixelBuffer);
// 0 for a one-plane buffer.
size_t CVPixelBufferGetPlaneCount(CVPixelBufferRef pixelBuffer);
// The plane calls answer 0 (nullptr) for a one-plane buffer or a plane it does not have.
size_t CVPixelBufferGetWidthOfPlane(CVPixelBufferRef pixelBuffer, size_t planeIndex);
size_t CVPixelBufferGetHeightOfPlane(CVPixelBufferRef pixelBuffer, size_t planeIndex);
size_t CVPixelBufferGetBytesPerRowOfPlane(CVPixelBufferRef pixelBuffer, size_t planeIndex);
void* CVPixelBufferGetBaseAddressOfPlane(CVPixelBufferRef pixelBuffer, size_t planeIndex);
// The one plane of a one-plane buffer; nullptr (0) for a planar one.
void* CVPixelBufferGetBaseAddress(CVPixelBufferRef pixelBuffer);
size_t CVPixelBufferGetBytesPerRow(CVPixelBufferRef pixelBuffer);
size_t CVPixelBufferGetDataSize(CVPixelBufferRef pixelBuffer);

// Each unlock needs an earlier lock with the same read-only flag; kCVReturnError otherwise.
CVReturn CVPixelBufferLockBaseAddress(CVPixelBufferRef pixelBuffer, CVOptionFlags lockFlags);
CVReturn CVPixelBufferUnlockBaseAddress(CVPixelBufferRef pixelBuffer, CVOptionFlags unlockFlags);
