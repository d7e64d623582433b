// Fixtures of the DNG tests: a byte-level TIFF builder (for well-formed and broken files),
// a lossless-JPEG encoder for compressed tiles, temporary folders and the outside tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include "vlm_test/test_support.h"

namespace dngtest {

struct Entry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  std::vector<uint8_t> value;  // in the file's byte order
};

struct Ifd {
  std::vector<Entry> entries;
  std::vector<std::vector<uint8_t>> chunks;  // strips or tiles, already encoded
  bool tiled = false;
  std::vector<int> sub_ifds;                 // indices of IFDs this one names as SubIFDs
  bool in_chain = true;                      // chained after IFD0 (false: reached as SubIFD)
};

class TiffBuilder {
 public:
  explicit TiffBuilder(bool big_endian = false) : big_(big_endian) {}
  bool big_endian() const { return big_; }

  Entry Shorts(uint16_t tag, const std::vector<uint32_t>& v) const;
  Entry Longs(uint16_t tag, const std::vector<uint32_t>& v) const;
  Entry Bytes(uint16_t tag, const std::vector<uint8_t>& v, uint16_t type = 1) const;
  Entry Ascii(uint16_t tag, const std::string& s) const;
  Entry Rationals(uint16_t tag, const std::vector<double>& v) const;
  Entry SRationals(uint16_t tag, const std::vector<double>& v) const;
  void Put16(std::vector<uint8_t>& out, uint32_t v) const;
  void Put32(std::vector<uint8_t>& out, uint32_t v) const;

  // Lays out header, chunks, IFDs and their values; offsets and byte counts of the chunks
  // and the SubIFDs entries are added here.
  std::vector<uint8_t> Build(std::vector<Ifd> ifds) const;

 private:
  bool big_;
};

// 16-bit samples as bytes in the builder's byte order.
std::vector<uint8_t> Samples16(const TiffBuilder& b, const std::vector<uint16_t>& v);

// A 16-bit Bayer DNG (IFD0 a small RGB preview, the raw image in a SubIFD, one strip)
// with the usual camera tags: RGGB, black 64 (or a 2 x 2 pattern), white 4095, neutral, matrix,
// active area, crop and an opcode list.
struct CameraDngOptions {
  int width = 64;
  int height = 48;
  bool big_endian = false;
  bool tiled = false;
  bool lossless_jpeg = false;  // tiles of lossless JPEG, read through libraw
  int bits = 16;               // 12 gives packed 12-bit samples
  bool with_mask = false;
  bool dng_version = true;
};
std::vector<uint16_t> TestPattern(int width, int height, int planes, uint32_t max_value);
std::vector<uint8_t> MakeCameraDng(const CameraDngOptions& options,
                                   const std::vector<uint16_t>& samples);

// One lossless-JPEG image (predictor 1, one component) of 16-bit samples.
std::vector<uint8_t> EncodeLosslessJpeg(const uint16_t* samples, int width, int height,
                                        int stride);

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

using vlm_test::TempDir;

using vlm_test::RunProgram;

}  // namespace dngtest
