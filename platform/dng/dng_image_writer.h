// Writes a negative as an uncompressed DNG: the raw image in IFD0 (CFA for a mosaic image,
// LinearRaw otherwise) with the tags a round trip keeps, and the transparency mask, when it
// matches the image, in a SubIFD.
#pragma once

#include <cstdint>

class dng_host;
class dng_negative;
class dng_stream;
class dng_preview_list;

class dng_image_writer {
 public:
  dng_image_writer() = default;

  // Only uncompressed output is written; a preview list is not supported and must be null.
  // Failures raise dng_exception (dng_error_write_file for a failed write).
  void WriteDNG(dng_host& host, dng_stream& stream, const dng_negative& negative,
                const dng_preview_list* previews, uint32_t max_backward_version,
                bool uncompressed);
};
