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
  std::vector<Entry> extra_raw_entries;  // added to the raw IFD as they are
};
std::vector<uint16_t> TestPattern(int width, int height, int planes, uint32_t max_value);
std::vector<uint8_t> MakeCameraDng(const CameraDngOptions& options,
                                   const std::vector<uint16_t>& samples);

// One lossless-JPEG image (predictor 1, one component) of 16-bit samples.
std::vector<uint8_t> EncodeLosslessJpeg(const uint16_t* samples, int width, int height,
                                        int stride);

// Where an IFD entry sits in a TIFF file, for tests that damage one entry in place.
struct EntryPlace {
  size_t ifd = 0;     // IFDs numbered as walked: IFD0, its SubIFDs, the next IFD, ...
  size_t offset = 0;  // of the 12-byte entry
  uint16_t type = 0;
  uint32_t count = 0;
  bool value_inline = false;  // the value sits in the entry's last four bytes
};
// Every entry with `tag` in a well-formed classic TIFF file.
std::vector<EntryPlace> FindEntries(const std::vector<uint8_t>& tiff, uint16_t tag);
// Overwrite one field of an entry, in the file's byte order.
void SetEntryTag(std::vector<uint8_t>& tiff, const EntryPlace& e, uint16_t tag);
void SetEntryType(std::vector<uint8_t>& tiff, const EntryPlace& e, uint16_t type);
void SetEntryCount(std::vector<uint8_t>& tiff, const EntryPlace& e, uint32_t count);
void SetEntryValueField(std::vector<uint8_t>& tiff, const EntryPlace& e, uint32_t value);

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);

using vlm_test::TempDir;

using vlm_test::RunProgram;

}  // namespace dngtest
