/*
 * Copies rectangles of samples between an image's own storage and memory described by a pixel
 * buffer. Get and Put first check that the buffer matches the image, then compare its area with
 * the bounds. When the buffer orders its samples as the image does, whole row spans are copied at
 * once; otherwise each sample is placed through the buffer's steps. Steps count samples and are
 * multiplied by the pixel size only when a byte address is formed. No sample value is converted.
 */
#include "platform/dng/dng_image.h"

#include <cstring>

// Stores the data pointer without taking ownership. For a 10 x 4 area with 3 planes, the
// interleaved column, row and plane steps are 3, 30 and 1; otherwise they are 1, 10 and 40. Any
// configuration other than pcInterleaved is laid out as planar.
dng_pixel_buffer::dng_pixel_buffer(const dng_rect& area, uint32_t plane, uint32_t planes,
                                   uint32_t pixel_type, uint32_t planar_config, void* data)
    : fArea(area),
      fPlane(plane),
      fPlanes(planes),
      fPixelType(pixel_type),
      fPixelSize(TagTypeSize(pixel_type)),
      fData(data) {
  if (fPixelSize == 0) ThrowBadFormat("pixel type");
  const int64_t w = area.W();
  const int64_t h = area.H();
  if (planar_config == pcInterleaved) {
    fColStep = planes;
    fRowStep = w * planes;
    fPlaneStep = 1;
  } else {
    fColStep = 1;
    fRowStep = w;
    fPlaneStep = w * h;
  }
}

// Accepts 1 to 4 planes. The storage starts zero-filled, so samples that are never Put read as 0.
dng_image::dng_image(const dng_rect& bounds, uint32_t planes, uint32_t pixel_type)
    : bounds_(bounds), planes_(planes), pixel_type_(pixel_type),
      pixel_size_(TagTypeSize(pixel_type)) {
  if (pixel_size_ == 0) ThrowBadFormat("pixel type");
  if (planes == 0 || planes > 4) ThrowBadFormat("plane count");
  const uint64_t bytes = uint64_t(bounds.W()) * bounds.H() * planes * pixel_size_;
  if (bytes > kMaxImageBytes) ThrowDngError(dng_error_memory, "image too large");
  data_.resize(bytes);
}

namespace {

// Checks that the buffer describes planes and a type this image can exchange with.
void CheckBuffer(const dng_pixel_buffer& buffer, uint32_t planes, uint32_t pixel_size) {
  // Only sample sizes are compared, so a ttSShort buffer can exchange raw bits with a ttShort
  // image.
  if (buffer.fPixelSize != pixel_size) ThrowBadFormat("pixel buffer type");
  // The first test keeps planes - fPlane from wrapping below zero. With 3 image planes and fPlane
  // 1, fPlanes may be 1 or 2.
  if (buffer.fPlane >= planes || buffer.fPlanes == 0 || buffer.fPlanes > planes - buffer.fPlane) {
    ThrowBadFormat("pixel buffer planes");
  }
  if (buffer.fData == nullptr && !buffer.fArea.IsEmpty()) ThrowBadFormat("pixel buffer data");
}

// Bottom and right are exclusive, so an area that shares those edges with the bounds is still
// inside.
bool Inside(const dng_rect& area, const dng_rect& bounds) {
  return area.t >= bounds.t && area.l >= bounds.l && area.b <= bounds.b && area.r <= bounds.r;
}

}  // namespace

void dng_image::Get(dng_pixel_buffer& buffer, edge_option edge, uint32_t repeat_v,
                    uint32_t repeat_h) const {
  CheckBuffer(buffer, planes_, pixel_size_);
  // Checked before the empty-area return, so an unsupported repeat count fails even when there is
  // nothing to copy.
  if (repeat_v != 1 || repeat_h != 1) ThrowDngError(dng_error_not_yet_implemented, "repeat");
  const dng_rect& a = buffer.fArea;
  if (a.IsEmpty()) return;
  if (!Inside(a, bounds_) && edge != edge_zero) ThrowBadFormat("area outside the image");
  auto* dst = static_cast<uint8_t*>(buffer.fData);
  const uint32_t ps = pixel_size_;
  // The row step is not part of this test: rows are copied one at a time, so a buffer with padded
  // rows still qualifies.
  if (Inside(a, bounds_) && buffer.fPlane == 0 && buffer.fPlanes == planes_ &&
      buffer.fColStep == planes_ && buffer.fPlaneStep == 1) {
    for (int64_t y = a.t; y < a.b; ++y) {
      const uint8_t* row = data_.data() + uint64_t(y - bounds_.t) * RowBytes();
      std::memcpy(dst + (y - a.t) * buffer.fRowStep * ps,
                  row + uint64_t(a.l - bounds_.l) * planes_ * ps, uint64_t(a.W()) * planes_ * ps);
    }
    return;
  }
  // The 64-bit counters keep differences such as y - a.t from overflowing when an edge_zero area
  // reaches far outside the bounds.
  for (int64_t y = a.t; y < a.b; ++y) {
    for (int64_t x = a.l; x < a.r; ++x) {
      const bool in = y >= bounds_.t && y < bounds_.b && x >= bounds_.l && x < bounds_.r;
      // In the planar 10 x 4 example, row 1, column 3, plane 2 lies at 1 * 10 + 3 + 2 * 40 = 93
      // samples, or byte 186 for 2-byte samples.
      const int64_t base = (y - a.t) * buffer.fRowStep + (x - a.l) * buffer.fColStep;
      for (uint32_t p = 0; p < buffer.fPlanes; ++p) {
        uint8_t* d = dst + (base + int64_t(p) * buffer.fPlaneStep) * ps;
        if (in) {
          const uint8_t* s = data_.data() +
                             ((uint64_t(y - bounds_.t) * bounds_.W() + uint64_t(x - bounds_.l)) *
                                  planes_ + buffer.fPlane + p) * ps;
          std::memcpy(d, s, ps);
        } else {
          std::memset(d, 0, ps);
        }
      }
    }
  }
}

void dng_image::Put(const dng_pixel_buffer& buffer) {
  CheckBuffer(buffer, planes_, pixel_size_);
  const dng_rect& a = buffer.fArea;
  if (a.IsEmpty()) return;
  // Tested before the first copy, so a refused area leaves the image unchanged. Unlike Get, there
  // is no edge option to relax it.
  if (!Inside(a, bounds_)) ThrowBadFormat("area outside the image");
  const auto* src = static_cast<const uint8_t*>(buffer.fData);
  const uint32_t ps = pixel_size_;
  const bool whole_rows = buffer.fPlane == 0 && buffer.fPlanes == planes_ &&
                          buffer.fColStep == planes_ && buffer.fPlaneStep == 1;
  for (int64_t y = a.t; y < a.b; ++y) {
    uint8_t* row = data_.data() + (uint64_t(y - bounds_.t) * bounds_.W() *
                                   planes_) * ps;
    const uint8_t* s_row = src + (y - a.t) * buffer.fRowStep * ps;
    if (whole_rows) {
      std::memcpy(row + uint64_t(a.l - bounds_.l) * planes_ * ps, s_row,
                  uint64_t(a.W()) * planes_ * ps);
      continue;
    }
    for (int64_t x = a.l; x < a.r; ++x) {
      for (uint32_t p = 0; p < buffer.fPlanes; ++p) {
        // The buffer's planes count from its own start, while the image side adds fPlane. A buffer
        // with fPlane 1 and one plane therefore updates only the second sample of each pixel.
        const uint8_t* s = s_row + ((x - a.l) * buffer.fColStep + int64_t(p) * buffer.fPlaneStep) * ps;
        std::memcpy(row + (uint64_t(x - bounds_.l) * planes_ + buffer.fPlane + p) * ps, s, ps);
      }
    }
  }
}
