// One DNG raw file in memory: read it, take its raw image as a cv::Mat, put a new image (a
// stitched Bayer frame or a developed colour image) in its place and write it back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "platform/dng/dng_negative.h"

namespace lumo {

class Dng {
 public:
  Dng();
  ~Dng();
  Dng(const Dng&) = delete;
  Dng& operator=(const Dng&) = delete;

  // 0 on success; 100006 when the file is TIFF but not a DNG, or when a tag that the record
  // or the raw development reads is damaged (one E record naming the tag); 100009 for any
  // other failure (logged with the path). A failed read leaves the record as it was. Damaged
  // entries that nothing reads are skipped with one W record.
  static int Read(const std::string& path, Dng& dng);
  // Writes the record as an uncompressed DNG 1.4 file, replacing the file at `path` only once
  // it is complete. 0 on success; 100008 when the file cannot be created, 100010 when a
  // write fails, 100000 for a record without an image.
  static int Write(const std::string& path, Dng& dng);

  // A copy of the raw image; three-plane images come back in B, G, R order. Raises
  // dng_exception for a record without an image.
  cv::Mat GetImage() const;
  // Makes `image` the new raw image. One channel keeps the mosaic, levels and opcode lists;
  // three channels make a linear DNG. Raises dng_exception for a depth DNG cannot hold or
  // a record without a negative.
  void SetImage(const cv::Mat& image);

  std::unique_ptr<dng_negative> negative;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t pixelType = 0;
};

}  // namespace lumo
