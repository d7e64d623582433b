/*
 * Moves pixel bytes on the CPU between the buffer a pack holds and an image or another pixel
 * buffer. Each copy first checks that both sides agree in size and layout, then locks, copies and
 * unlocks, so a rejected call changes no pixels. Strides are read anew for each copy, because
 * CoreVideo may pad rows, and they decide between one block copy and a copy row by row. A pack
 * whose creation failed keeps a null buffer, which the copies check before anything else.
 */
#include "metal/cv_pixel_buffer_pack.h"

#include <algorithm>
#include <cstring>

#include "logging/llog.h"
#include "metal/metal_format.h"

namespace lumo {

namespace {

// Bytes per pixel of an image; 0 for an image with no dimensions.
size_t ElemSize(const cv::Mat& mat) { return mat.dims == 0 ? 0 : mat.elemSize(); }

// The attributes of the buffers packs make, fixed for the life of the process.
CFDictionaryRef BufferAttributes(bool opengl_compatible) {
  // Built on the first call, which C++ makes thread-safe for a local static, and never released,
  // so the returned reference needs no release by the caller.
  static const CFDictionaryRef metal_only = [] {
    const void* keys[] = {kCVPixelBufferMetalCompatibilityKey};
    const void* values[] = {kCFBooleanTrue};
    // The standard CFType callbacks make the dictionary retain its keys and values, so the local
    // arrays may go out of scope.
    return CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                              &kCFTypeDictionaryValueCallBacks);
  }();
  static const CFDictionaryRef metal_and_gl = [] {
    const void* keys[] = {kCVPixelBufferMetalCompatibilityKey, kCVPixelBufferOpenGLCompatibilityKey};
    const void* values[] = {kCFBooleanTrue, kCFBooleanTrue};
    return CFDictionaryCreate(kCFAllocatorDefault, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                              &kCFTypeDictionaryValueCallBacks);
  }();
  return opengl_compatible ? metal_and_gl : metal_only;
}

// Copies rows of `row_bytes` between two strides, in one block when the strides agree.
void CopyRows(uint8_t* dst, size_t dst_stride, const uint8_t* src, size_t src_stride, size_t rows,
              size_t row_bytes) {
  // Returns before the pointers are used, as memcpy must not be given null even for zero bytes.
  if (rows == 0 || row_bytes == 0) return;
  // Equal strides alone are not enough: row_bytes must fill the stride too, or the block would
  // also write the bytes between the rows.
  if (dst_stride == src_stride && row_bytes == src_stride) {
    std::memcpy(dst, src, rows * row_bytes);
    return;
  }
  for (size_t y = 0; y < rows; ++y) std::memcpy(dst + y * dst_stride, src + y * src_stride, row_bytes);
}

}  // namespace

CVPixelBufferPack::CVPixelBufferPack(uint64_t width, uint64_t height, uint32_t format,
                                     bool opengl_compatible) {
  if (format == 0) {
    LLOG(E) << "lumo: Invalid format: 0";
    return;
  }
  const CVReturn status = CVPixelBufferCreate(kCFAllocatorDefault, width, height, format,
                                              BufferAttributes(opengl_compatible), &cv_px_buf_);
  if (status != kCVReturnSuccess) {
    LLOG(E) << "lumo: CVPixelBufferCreate error:" << status;
    // Null is what the copies test for; owned_ stays false, so the destructor releases nothing.
    cv_px_buf_ = nullptr;
    return;
  }
  // Set only after success, so an empty pack reports a size and format of 0.
  owned_ = true;
  width_ = width;
  height_ = height;
  format_ = format;
}

// owned_ stays false here, so the caller has to keep the buffer alive for as long as the pack uses
// it.
CVPixelBufferPack::CVPixelBufferPack(CVPixelBufferRef pixel_buffer)
    : cv_px_buf_(pixel_buffer),
      width_(CVPixelBufferGetWidth(pixel_buffer)),
      height_(CVPixelBufferGetHeight(pixel_buffer)),
      format_(CVPixelBufferGetPixelFormatType(pixel_buffer)) {}

CVPixelBufferPack::~CVPixelBufferPack() {
  if (owned_) CVPixelBufferRelease(cv_px_buf_);
}

aError CVPixelBufferPack::Upload(const cv::Mat& src_mat) {
  LUMO_GUARD(nullptr == cv_px_buf_, kErrUninited);
  LUMO_GUARD_TEXT(static_cast<uint64_t>(src_mat.rows) != height_, kErrInvalidParam,
                  "src_mat.rows != height_");
  LUMO_GUARD_TEXT(static_cast<uint64_t>(src_mat.cols) != width_, kErrInvalidParam,
                  "src_mat.cols != width_");
  // Compares bytes per pixel only, not channel order or element type: a CV_8UC4 image and a CV_32F
  // image both count as 4 bytes.
  LUMO_GUARD_TEXT(ElemSize(src_mat) != static_cast<size_t>(GetPixelBufferFormatSize(format_)),
                  kErrInvalidParam, "src_mat.elemSize() != GetPixelBufferFormatSize(format_)");
  // The base address may be used only between lock and unlock, so it is fetched after this call.
  // Flag 0 locks for reading and writing.
  CVPixelBufferLockBaseAddress(cv_px_buf_, 0);
  auto* base = static_cast<uint8_t*>(CVPixelBufferGetBaseAddress(cv_px_buf_));
  const size_t bytes_per_row = CVPixelBufferGetBytesPerRow(cv_px_buf_);
  // A row of the image is its pixels: a region of a larger image has a longer step.
  const size_t row_bytes = std::min(width_ * ElemSize(src_mat), bytes_per_row);
  if (src_mat.isContinuous() && src_mat.step[0] == bytes_per_row) {
    std::memcpy(base, src_mat.data, bytes_per_row * height_);
  } else {
    // With 100 pixels of 4 bytes and a buffer stride of 448, each row copies 400 bytes and leaves
    // the 48 bytes of padding as they were.
    CopyRows(base, bytes_per_row, src_mat.data, src_mat.step[0], height_, row_bytes);
  }
  CVPixelBufferUnlockBaseAddress(cv_px_buf_, 0);
  return aError();
}

// The mirror of Upload. dst_mat must already have the buffer's size and bytes per pixel, because
// nothing here allocates it.
aError CVPixelBufferPack::Download(cv::Mat& dst_mat) {
  LUMO_GUARD(nullptr == cv_px_buf_, kErrUninited);
  LUMO_GUARD_TEXT(static_cast<uint64_t>(dst_mat.rows) != height_, kErrInvalidParam,
                  "dst_mat.rows != height_");
  LUMO_GUARD_TEXT(static_cast<uint64_t>(dst_mat.cols) != width_, kErrInvalidParam,
                  "dst_mat.cols != width_");
  LUMO_GUARD_TEXT(ElemSize(dst_mat) != static_cast<size_t>(GetPixelBufferFormatSize(format_)),
                  kErrInvalidParam, "dst_mat.elemSize() != GetPixelBufferFormatSize(format_)");
  CVPixelBufferLockBaseAddress(cv_px_buf_, 0);
  const auto* base = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddress(cv_px_buf_));
  const size_t bytes_per_row = CVPixelBufferGetBytesPerRow(cv_px_buf_);
  const size_t row_bytes = std::min(width_ * ElemSize(dst_mat), bytes_per_row);
  if (dst_mat.isContinuous() && dst_mat.step[0] == bytes_per_row) {
    std::memcpy(dst_mat.data, base, bytes_per_row * height_);
  } else {
    CopyRows(dst_mat.data, dst_mat.step[0], base, bytes_per_row, height_, row_bytes);
  }
  CVPixelBufferUnlockBaseAddress(cv_px_buf_, 0);
  return aError();
}

// Strides may differ between the two buffers, while size, plane count and pixel format must match
// exactly. All checks come before the locks, so the early returns have nothing to unlock.
aError CVPixelBufferPack::CopyFrom(CVPixelBufferRef src) {
  LUMO_GUARD(nullptr == cv_px_buf_, kErrUninited);
  LUMO_GUARD(nullptr == src, kErrInvalidParam);
  if (CVPixelBufferGetWidth(src) != width_ || CVPixelBufferGetHeight(src) != height_) {
    return aError(kErrInvalidParam, "CVPixelBuffer size not match.", "lumo");
  }
  if (CVPixelBufferGetPlaneCount(src) != CVPixelBufferGetPlaneCount(cv_px_buf_)) {
    return aError(kErrInvalidParam, "CVPixelBuffer PlaneCount not match.", "lumo");
  }
  // Another format of the same size and plane count would be copied byte for byte into a
  // layout it does not have.
  if (CVPixelBufferGetPixelFormatType(src) != CVPixelBufferGetPixelFormatType(cv_px_buf_)) {
    return aError(kErrInvalidParam, "CVPixelBuffer format not match.", "lumo");
  }
  CVPixelBufferLockBaseAddress(src, 0);
  CVPixelBufferLockBaseAddress(cv_px_buf_, 0);
  if (CVPixelBufferIsPlanar(cv_px_buf_)) {
    const size_t planes = CVPixelBufferGetPlaneCount(cv_px_buf_);
    for (size_t i = 0; i < planes; ++i) {
      // Stride and height are taken per plane, as planes can differ: in a 4:2:0 format the chroma
      // plane has half the rows of the luma plane.
      const size_t a = CVPixelBufferGetBytesPerRowOfPlane(src, i);
      const size_t b = CVPixelBufferGetBytesPerRowOfPlane(cv_px_buf_, i);
      // Never more rows or bytes than the destination plane has.
      const size_t rows = std::min(CVPixelBufferGetHeightOfPlane(src, i),
                                   CVPixelBufferGetHeightOfPlane(cv_px_buf_, i));
      // The shorter stride still holds a full row of pixels, since both planes have the same width
      // and format. With strides of 1920 and 1984, each row copies 1920 bytes.
      CopyRows(static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(cv_px_buf_, i)), b,
               static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(src, i)), a, rows,
               std::min(a, b));
    }
  } else {
    const size_t a = CVPixelBufferGetBytesPerRow(src);
    const size_t b = CVPixelBufferGetBytesPerRow(cv_px_buf_);
    auto* dst_base = static_cast<uint8_t*>(CVPixelBufferGetBaseAddress(cv_px_buf_));
    const auto* src_base = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddress(src));
    if (a == b) {
      // Equal strides put every row at the same offset, so one block is enough; the smaller data
      // size bounds it on both sides.
      std::memcpy(dst_base, src_base,
                  std::min(CVPixelBufferGetDataSize(src), CVPixelBufferGetDataSize(cv_px_buf_)));
    } else {
      const size_t rows = std::min(CVPixelBufferGetHeight(src), static_cast<size_t>(height_));
      CopyRows(dst_base, b, src_base, a, rows, std::min(a, b));
    }
  }
  CVPixelBufferUnlockBaseAddress(src, 0);
  CVPixelBufferUnlockBaseAddress(cv_px_buf_, 0);
  return aError();
}

}  // namespace lumo
