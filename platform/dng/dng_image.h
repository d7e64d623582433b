// Images of the DNG layer: a dng_image owns interleaved pixels of one pixel type over a
// rectangle; a dng_pixel_buffer describes caller memory that pixels are copied into or from.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/dng/dng_core.h"

enum : uint32_t {
  pcInterleaved = 0,
  pcPlanar = 1,
};

class dng_pixel_buffer {
 public:
  dng_pixel_buffer() = default;
  // Memory laid out as `planar_config` describes, rows packed at area.W() pixels.
  dng_pixel_buffer(const dng_rect& area, uint32_t plane, uint32_t planes, uint32_t pixel_type,
                   uint32_t planar_config, void* data);

  dng_rect fArea;
  uint32_t fPlane = 0;
  uint32_t fPlanes = 1;
  int64_t fRowStep = 0;    // in samples
  int64_t fColStep = 0;    // in samples
  int64_t fPlaneStep = 0;  // in samples
  uint32_t fPixelType = ttShort;
  uint32_t fPixelSize = 2;
  void* fData = nullptr;
};

class dng_image {
 public:
  enum edge_option { edge_none, edge_zero };

  // dng_error_memory when the size does not fit; dng_error_bad_format for a pixel type the
  // image cannot hold.
  dng_image(const dng_rect& bounds, uint32_t planes, uint32_t pixel_type);

  const dng_rect& Bounds() const { return bounds_; }
  uint32_t Width() const { return bounds_.W(); }
  uint32_t Height() const { return bounds_.H(); }
  uint32_t Planes() const { return planes_; }
  uint32_t PixelType() const { return pixel_type_; }
  uint32_t PixelSize() const { return pixel_size_; }

  // Copies buffer.fArea (inside the bounds; edge_zero fills what lies outside with 0) into the
  // buffer. The repeat counts must be 1.
  void Get(dng_pixel_buffer& buffer, edge_option edge = edge_none, uint32_t repeat_v = 1,
           uint32_t repeat_h = 1) const;
  // Copies the buffer's area, which must lie inside the bounds, into the image.
  void Put(const dng_pixel_buffer& buffer);

  // Row-major interleaved samples of PixelSize() bytes each.
  uint8_t* Data() { return data_.data(); }
  const uint8_t* Data() const { return data_.data(); }
  uint64_t RowBytes() const { return uint64_t(bounds_.W()) * planes_ * pixel_size_; }
  uint8_t* Row(uint32_t row) { return data_.data() + row * RowBytes(); }
  const uint8_t* Row(uint32_t row) const { return data_.data() + row * RowBytes(); }

 private:
  dng_rect bounds_;
  uint32_t planes_;
  uint32_t pixel_type_;
  uint32_t pixel_size_;
  std::vector<uint8_t> data_;
};

// The most bytes one image may take; larger images are refused as too big.
constexpr uint64_t kMaxImageBytes = uint64_t(1) << 31;
