/*
 * Creates pixel buffers and answers the C-style queries on them. ShapeOf turns a format code into
 * plane shapes, from which the create calls work out or check the plane sizes: CVPixelBufferCreate
 * allocates one zeroed block for all planes, while the other two wrap the caller's memory. Each
 * create call clears its output before the other checks, so a failure leaves nullptr there. The
 * queries go through Object or PlaneOf and give 0, false or nullptr for a null or unsuitable
 * buffer. Locking passes to the buffer object, whose hooks keep a mirroring GPU texture in step.
 */
#include "platform/corevideo/cv_pixel_buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/corevideo/cv_buffer_object.h"

const CFStringRef kCVPixelBufferPixelFormatTypeKey = CFSTR("PixelFormatType");
const CFStringRef kCVPixelBufferWidthKey = CFSTR("Width");
const CFStringRef kCVPixelBufferHeightKey = CFSTR("Height");
const CFStringRef kCVPixelBufferBytesPerRowAlignmentKey = CFSTR("BytesPerRowAlignment");
const CFStringRef kCVPixelBufferMetalCompatibilityKey = CFSTR("MetalCompatibility");
const CFStringRef kCVPixelBufferOpenGLCompatibilityKey = CFSTR("OpenGLCompatibility");
const CFStringRef kCVPixelBufferIOSurfacePropertiesKey = CFSTR("IOSurfaceProperties");
const CFStringRef kCVPixelBufferIOSurfaceOpenGLTextureCompatibilityKey =
    CFSTR("IOSurfaceOpenGLTextureCompatibility");

namespace {

// Default row alignment, and the alignment of the block and of each plane's start whatever row
// alignment is asked for.
constexpr size_t kDefaultAlignment = 64;
// Limits each side to 65536, which keeps the size sums far from overflow in a 64-bit size_t: 65536
// * 65536 * 16 bytes is 2^36.
constexpr size_t kMaxSide = 1 << 16;
constexpr size_t kMaxDataSize = size_t(1) << 31;  // no picture of the system comes near

// One plane of a format: bytes per block of block_width pixels, and the plane's size as a
// fraction of the image (rounded up).
struct PlaneShape {
  size_t block_bytes;
  size_t block_width;
  size_t divisor_x;
  size_t divisor_y;
};

// planar is kept apart from the plane count because one-plane formats have an entry in planes too;
// it decides whether the per-plane or the whole-buffer queries answer.
struct FormatShape {
  bool planar = false;
  std::vector<PlaneShape> planes;
};

bool ShapeOf(OSType format, FormatShape* shape) {
  const PlaneShape full1{1, 1, 1, 1}, full2{2, 1, 1, 1}, full4{4, 1, 1, 1}, full8{8, 1, 1, 1},
      full16{16, 1, 1, 1};
  switch (format) {
    case kCVPixelFormatType_OneComponent8: *shape = {false, {full1}}; return true;
    case kCVPixelFormatType_OneComponent16Half:
    case kCVPixelFormatType_TwoComponent8: *shape = {false, {full2}}; return true;
    case kCVPixelFormatType_OneComponent32Float:
    case kCVPixelFormatType_TwoComponent16Half:
    case kCVPixelFormatType_32BGRA:
    case kCVPixelFormatType_32RGBA: *shape = {false, {full4}}; return true;
    case kCVPixelFormatType_TwoComponent32Float:
    case kCVPixelFormatType_64RGBAHalf: *shape = {false, {full8}}; return true;
    case kCVPixelFormatType_128RGBAFloat: *shape = {false, {full16}}; return true;
    // Two pixels share a 4-byte block, so an odd width takes a whole extra block: 5 pixels need 3
    // blocks, 12 bytes.
    case kCVPixelFormatType_422YpCbCr8: *shape = {false, {PlaneShape{4, 2, 1, 1}}}; return true;
    // Full-size luma, then a half-size plane of interleaved chroma pairs: a 5 × 3 image has a 5 ×
    // 3 plane of 1-byte samples and a 3 × 2 plane of 2-byte pairs.
    case kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange:
    case kCVPixelFormatType_420YpCbCr8BiPlanarFullRange:
      *shape = {true, {full1, PlaneShape{2, 1, 2, 2}}};
      return true;
    case kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange:
    case kCVPixelFormatType_420YpCbCr10BiPlanarFullRange:
      *shape = {true, {full2, PlaneShape{4, 1, 2, 2}}};
      return true;
    case kCVPixelFormatType_420YpCbCr8Planar:
    case kCVPixelFormatType_420YpCbCr8PlanarFullRange:
      *shape = {true, {full1, PlaneShape{1, 1, 2, 2}, PlaneShape{1, 1, 2, 2}}};
      return true;
    default:
      return false;
  }
}

// Rounds up so that an odd last column keeps its chroma: 5 pixels with divisor 2 give 3.
size_t PlaneWidth(const PlaneShape& p, size_t width) { return (width + p.divisor_x - 1) / p.divisor_x; }
size_t PlaneHeight(const PlaneShape& p, size_t height) {
  return (height + p.divisor_y - 1) / p.divisor_y;
}
size_t RowBytes(const PlaneShape& p, size_t plane_width) {
  return (plane_width + p.block_width - 1) / p.block_width * p.block_bytes;
}
// Works for any alignment above 0, not just powers of two: 400 to 64 gives 448, 10 to 3 gives 12.
size_t RoundUp(size_t value, size_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Accepts a CFNumber (nonzero is true) or a CFBoolean; a missing key is false. attributes must not
// be null, which the caller checks.
bool BoolAttribute(CFDictionaryRef attributes, CFStringRef key) {
  const void* value = CFDictionaryGetValue(attributes, key);
  if (!value) return false;
  if (CFGetTypeID(value) == CFNumberGetTypeID()) {
    int64_t v = 0;
    return CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &v) && v != 0;
  }
  return CFEqual(value, kCFBooleanTrue);
}

CVPixelBufferObject* Object(CVPixelBufferRef buffer) {
  return buffer ? CVPixelBufferObject::From(buffer) : nullptr;
}

// Returns nullptr for a one-plane buffer even at index 0, so the per-plane queries give 0 or
// nullptr there. The pointer refers into the buffer object and is valid only while that lives.
const CVPlane* PlaneOf(CVPixelBufferRef buffer, size_t index) {
  CVPixelBufferObject* object = Object(buffer);
  if (!object || !object->planar() || index >= object->planes().size()) return nullptr;
  return &object->planes()[index];
}

}  // namespace

CVBufferRef CVBufferRetain(CVBufferRef buffer) {
  if (buffer) buffer->retain();
  return buffer;
}

void CVBufferRelease(CVBufferRef buffer) {
  if (buffer) buffer->release();
}

CVPixelBufferRef CVPixelBufferRetain(CVPixelBufferRef pixelBuffer) { return CVBufferRetain(pixelBuffer); }

void CVPixelBufferRelease(CVPixelBufferRef pixelBuffer) { CVBufferRelease(pixelBuffer); }

// Lays the planes out as offsets first, since the total size must be known before the one block is
// allocated, then turns the offsets into addresses.
CVReturn CVPixelBufferCreate(CFAllocatorRef, size_t width, size_t height, OSType pixelFormatType,
                             CFDictionaryRef attributes, CVPixelBufferRef* pixelBufferOut) {
  if (!pixelBufferOut) return kCVReturnInvalidArgument;
  *pixelBufferOut = nullptr;
  FormatShape shape;
  if (!ShapeOf(pixelFormatType, &shape)) return kCVReturnInvalidPixelFormat;
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return kCVReturnInvalidSize;

  size_t alignment = kDefaultAlignment;
  bool metal_compatible = false;
  if (attributes) {
    if (const void* value = CFDictionaryGetValue(attributes, kCVPixelBufferBytesPerRowAlignmentKey)) {
      int64_t requested = 0;
      if (!CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &requested) ||
          requested < 1 ||
          requested > 4096) {
        return kCVReturnInvalidPixelBufferAttributes;
      }
      alignment = static_cast<size_t>(requested);
    }
    // The presence of IOSurface properties is enough, whatever the value holds, and makes the
    // buffer Metal compatible even if the Metal key is false.
    metal_compatible = BoolAttribute(attributes, kCVPixelBufferMetalCompatibilityKey) ||
                       CFDictionaryGetValue(attributes, kCVPixelBufferIOSurfacePropertiesKey);
  }

  std::vector<CVPlane> planes;
  size_t size = 0;
  for (const PlaneShape& p : shape.planes) {
    CVPlane plane;
    plane.width = PlaneWidth(p, width);
    plane.height = PlaneHeight(p, height);
    plane.bytes_per_row = RoundUp(RowBytes(p, plane.width), alignment);
    // Example for 5 × 3 in an 8-bit biplanar format: luma rows of 5 bytes become 64, taking bytes
    // 0 to 191; chroma starts at 192 with 2 rows of 6 bytes padded to 64, and size ends at 320.
    size = RoundUp(size, kDefaultAlignment);
    plane.base = reinterpret_cast<uint8_t*>(size);  // an offset until the block exists
    size += plane.bytes_per_row * plane.height;
    planes.push_back(plane);
  }
  if (size > kMaxDataSize) return kCVReturnAllocationFailed;
  // aligned_alloc wants a size that is a multiple of the alignment. The object's data size stays
  // the unrounded one.
  auto* data = static_cast<uint8_t*>(std::aligned_alloc(kDefaultAlignment, RoundUp(size, kDefaultAlignment)));
  if (!data) return kCVReturnAllocationFailed;
  std::memset(data, 0, size);
  for (CVPlane& plane : planes) plane.base = data + reinterpret_cast<size_t>(plane.base);
  // The lambda frees the block when the last reference to the object goes.
  auto* object = new CVPixelBufferObject(pixelFormatType, width, height, shape.planar,
                                         std::move(planes), data, size,
                                         [data] { std::free(data); }, metal_compatible);
  object->set_io_surface(attributes &&
                         CFDictionaryGetValue(attributes, kCVPixelBufferIOSurfacePropertiesKey));
  *pixelBufferOut = object;
  return kCVReturnSuccess;
}

// Wraps the caller's memory without a copy, so it must stay valid until the release callback runs.
// On failure no object exists and the callback is not called, so the memory stays the caller's.
// The buffer is marked not Metal compatible, and its IOSurface flag stays false, so both texture
// caches turn it down.
CVReturn CVPixelBufferCreateWithBytes(CFAllocatorRef, size_t width, size_t height,
                                      OSType pixelFormatType, void* baseAddress,
                                      size_t bytesPerRow,
                                      CVPixelBufferReleaseBytesCallback releaseCallback,
                                      void* releaseRefCon, CFDictionaryRef,
                                      CVPixelBufferRef* pixelBufferOut) {
  if (!pixelBufferOut) return kCVReturnInvalidArgument;
  *pixelBufferOut = nullptr;
  FormatShape shape;
  if (!ShapeOf(pixelFormatType, &shape)) return kCVReturnInvalidPixelFormat;
  if (shape.planar) return kCVReturnInvalidPixelFormat;
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return kCVReturnInvalidSize;
  if (!baseAddress || bytesPerRow < RowBytes(shape.planes[0], width)) return kCVReturnInvalidArgument;
  auto* data = static_cast<uint8_t*>(baseAddress);
  CVPlane plane{data, width, height, bytesPerRow};
  std::function<void()> release;
  if (releaseCallback) release = [releaseCallback, releaseRefCon, data] { releaseCallback(releaseRefCon, data); };
  *pixelBufferOut = new CVPixelBufferObject(pixelFormatType, width, height, false, {plane}, data,
                                            bytesPerRow * height, std::move(release), false);
  return kCVReturnSuccess;
}

// Pixel access goes through the plane addresses; dataPtr and dataSize are kept with the object and
// handed back to the callback.
CVReturn CVPixelBufferCreateWithPlanarBytes(
    CFAllocatorRef, size_t width, size_t height, OSType pixelFormatType, void* dataPtr,
    size_t dataSize, size_t numberOfPlanes, void* planeBaseAddress[], size_t planeWidth[],
    size_t planeHeight[], size_t planeBytesPerRow[],
    CVPixelBufferReleasePlanarBytesCallback releaseCallback, void* releaseRefCon, CFDictionaryRef,
    CVPixelBufferRef* pixelBufferOut) {
  if (!pixelBufferOut) return kCVReturnInvalidArgument;
  *pixelBufferOut = nullptr;
  FormatShape shape;
  if (!ShapeOf(pixelFormatType, &shape)) return kCVReturnInvalidPixelFormat;
  if (!shape.planar) return kCVReturnInvalidPixelFormat;
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return kCVReturnInvalidSize;
  if (numberOfPlanes != shape.planes.size() || !planeBaseAddress || !planeWidth || !planeHeight ||
      !planeBytesPerRow) {
    return kCVReturnInvalidArgument;
  }
  std::vector<CVPlane> planes;
  std::vector<const void*> addresses;
  for (size_t i = 0; i < numberOfPlanes; ++i) {
    const PlaneShape& p = shape.planes[i];
    CVPlane plane{static_cast<uint8_t*>(planeBaseAddress[i]), planeWidth[i], planeHeight[i],
                  planeBytesPerRow[i]};
    // Planes may be larger than the format asks. The row check uses the width given, not the
    // smallest allowed one.
    if (!plane.base || plane.width < PlaneWidth(p, width) || plane.height < PlaneHeight(p, height) ||
        plane.bytes_per_row < RowBytes(p, plane.width)) {
      return kCVReturnInvalidArgument;
    }
    planes.push_back(plane);
    addresses.push_back(plane.base);
  }
  std::function<void()> release;
  if (releaseCallback) {
    // Captures the addresses by value, because planes is moved into the object and the caller's
    // arrays need not outlive this call.
    release = [releaseCallback, releaseRefCon, dataPtr, dataSize, addresses] {
      std::vector<const void*> planes_out = addresses;
      releaseCallback(releaseRefCon, dataPtr, dataSize, planes_out.size(), planes_out.data());
    };
  }
  *pixelBufferOut = new CVPixelBufferObject(pixelFormatType, width, height, true, std::move(planes),
                                            static_cast<uint8_t*>(dataPtr), dataSize, std::move(release),
                                            false);
  return kCVReturnSuccess;
}

size_t CVPixelBufferGetWidth(CVPixelBufferRef pixelBuffer) {
  CVPixelBufferObject* object = Object(pixelBuffer);
  return object ? object->width() : 0;
}

size_t CVPixelBufferGetHeight(CVPixelBufferRef pixelBuffer) {
  CVPixelBufferObject* object = Object(pixelBuffer);
  return object ? object->height() : 0;
}

OSType CVPixelBufferGetPixelFormatType(CVPixelBufferRef pixelBuffer) {
  CVPixelBufferObject* object = Object(pixelBuffer);
  return object ? object->format() : 0;
}

bool CVPixelBufferIsPlanar(CVPixelBufferRef pixelBuffer) {
  CVPixelBufferObject* object = Object(pixelBuffer);
  return object && object->planar();
}

size_t CVPixelBufferGetPlaneCount(CVPixelBufferRef pixelBuffer) {
  CVPixelBufferObject* object = Object(pixelBuffer);
  return object && object->planar() ? object->planes().size() : 0;
}

size_t CVPixelBufferGetWidthOfPlane(CVPixelBufferRef pixelBuffer, size_t planeIndex) {
  const CVPlane* plane = PlaneOf(pixelBuffer, planeIndex);
  return plane ? plane->width : 0;
}

size_t CVPixelBufferGetHeightOfPlane(CVPixelBufferRef pixelBuffer, size_t planeIndex) {
  const CVPlane* plane = PlaneOf(pixelBuffer, planeIndex);
  return plane ? plane->height : 0;
}

size_t CVPixelBufferGetBytesPerRowOfPlane(CVPixelBufferRef pixelBuffer, size_t planeIndex) {
  const CVPlane* plane = PlaneOf(pixelBuffer, planeIndex);
  return plane ? plane->bytes_per_row : 0;
}

void* CVPixelBufferGetBaseAddressOfPlane(CVPixelBufferRef pixelBuffer, size_t planeIndex) {
  const CVPlane* plane = PlaneOf(pixelBuffer, planeIndex);
  return plane ? plane->base : nullptr;
}

void* CVPixelBufferGetBaseAddress(CVPixelBufferRef pixelBuffer) {
  CVPixelBufferObject* object = Object(pixelBuffer);
  return object && !object->planar() ? object->planes()[0].base : nullptr;
}

size_t CVPixelBufferGetBytesPerRow(CVPixelBufferRef pixelBuffer) {
  CVPixelBufferObject* object = Object(pixelBuffer);
  return object && !object->planar() ? object->planes()[0].bytes_per_row : 0;
}

// Covers row padding and the gaps between planes for an allocated buffer; for a wrapped planar one
// it is the caller's dataSize.
size_t CVPixelBufferGetDataSize(CVPixelBufferRef pixelBuffer) {
  CVPixelBufferObject* object = Object(pixelBuffer);
  return object ? object->data_size() : 0;
}

// Locks are counted by kind and do not exclude each other. The hook runs before this returns, so a
// mirroring texture has copied its pixels in by then if its context is current here.
CVReturn CVPixelBufferLockBaseAddress(CVPixelBufferRef pixelBuffer, CVOptionFlags lockFlags) {
  CVPixelBufferObject* object = Object(pixelBuffer);
  if (!object) return kCVReturnInvalidArgument;
  object->Lock(lockFlags & kCVPixelBufferLock_ReadOnly);
  return kCVReturnSuccess;
}

// The flag must match the lock's: a write unlock after only a read lock finds a count of 0 and
// gives kCVReturnError, without running the hook.
CVReturn CVPixelBufferUnlockBaseAddress(CVPixelBufferRef pixelBuffer, CVOptionFlags unlockFlags) {
  CVPixelBufferObject* object = Object(pixelBuffer);
  if (!object) return kCVReturnInvalidArgument;
  return object->Unlock(unlockFlags & kCVPixelBufferLock_ReadOnly) ? kCVReturnSuccess : kCVReturnError;
}
