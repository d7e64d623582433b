// Reads the pixels of one IFD: uncompressed and deflate data (strips or tiles) with libtiff,
// other compressions (lossless JPEG of camera files) with libraw.
#pragma once

#include <memory>

#include "platform/dng/dng_image.h"
#include "platform/dng/dng_info.h"
#include "platform/dng/dng_stream.h"

struct dng_read_result {
  std::unique_ptr<dng_image> image;
  bool decoded_by_libraw = false;  // libraw hands out linearised values
};

dng_read_result ReadIFDImage(dng_stream& stream, const dng_info& info, const dng_ifd& ifd,
                             bool allow_libraw);
