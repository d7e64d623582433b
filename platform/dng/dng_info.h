// The TIFF structure of a DNG file: its image file directories (IFDs) and their entries, and
// the checked readers of entry values. Parse only walks the structure; every entry whose
// value bytes would lie outside the file is dropped, every count is bounded before use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dng/dng_core.h"
#include "platform/dng/dng_stream.h"

class dng_host;

// TIFF field types.
enum : uint16_t {
  ttTiffByte = 1,
  ttTiffAscii = 2,
  ttTiffShort = 3,
  ttTiffLong = 4,
  ttTiffRational = 5,
  ttTiffSByte = 6,
  ttTiffUndefined = 7,
  ttTiffSShort = 8,
  ttTiffSLong = 9,
  ttTiffSRational = 10,
  ttTiffFloat = 11,
  ttTiffDouble = 12,
  ttTiffIFD = 13,
};

// Bytes of one value of a TIFF field type; 0 for an unknown type.
uint32_t TiffTypeSize(uint16_t type);

struct dng_tiff_entry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint64_t data_offset = 0;  // where the value bytes start in the stream
};

struct dng_ifd {
  uint64_t offset = 0;
  int32_t parent = -1;  // index of the IFD whose SubIFDs tag named this one
  std::vector<dng_tiff_entry> entries;

  // Basic image description, 0 where the tag is missing.
  uint32_t new_subfile_type = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t samples = 1;
  uint32_t bits = 0;           // the common BitsPerSample; 0 when samples disagree
  uint32_t compression = 1;
  uint32_t photometric = 0xFFFFFFFF;
  uint32_t planar_config = 1;
  uint32_t sample_format = 1;
  uint32_t tile_width = 0;
  uint32_t tile_length = 0;

  const dng_tiff_entry* Find(uint16_t tag) const;
};

// Photometric interpretations of DNG raw IFDs.
enum : uint32_t {
  piCFA = 32803,
  piLinearRaw = 34892,
  piTransparencyMask = 4,
};

class dng_info {
 public:
  dng_info() = default;

  // Walks header, IFD chain and SubIFDs. dng_error_bad_format for a stream that is not TIFF.
  void Parse(dng_host& host, dng_stream& stream);
  // Picks the raw IFD and the transparency mask and decides whether this is a DNG.
  void PostParse(dng_host& host);
  bool IsValidDNG() const;

  bool fBigEndian = false;
  std::vector<dng_ifd> fIFD;
  int32_t fMainIndex = -1;
  int32_t fMaskIndex = -1;
  uint8_t fDNGVersion[4] = {};
  uint8_t fDNGBackwardVersion[4] = {};
  uint64_t fStreamLength = 0;

  // Checked value readers. A count above max_count, a type that does not fit the request or
  // a value outside the stream raises dng_error_bad_format.
  static std::vector<uint32_t> ReadUInts(dng_stream& stream, const dng_tiff_entry& e,
                                         uint32_t max_count);
  static std::vector<double> ReadReals(dng_stream& stream, const dng_tiff_entry& e,
                                       uint32_t max_count);
  static std::vector<uint8_t> ReadBytes(dng_stream& stream, const dng_tiff_entry& e,
                                        uint32_t max_bytes);
  static std::string ReadString(dng_stream& stream, const dng_tiff_entry& e, uint32_t max_count);

 private:
  void ParseIFD(dng_stream& stream, uint64_t offset, int32_t parent, int depth,
                std::vector<uint64_t>& pending_chain);
  static void ReadBasics(dng_stream& stream, dng_ifd& ifd);
};

// Packs a four-byte version (1, 4, 0, 0) as 0x01040000.
uint32_t DngVersionValue(const uint8_t v[4]);
