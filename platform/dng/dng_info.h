// The TIFF structure of a DNG file: its image file directories (IFDs) and their entries, and
// the checked readers of entry values. Parse only walks the structure. An entry whose value
// bytes would lie outside the file, or whose type TIFF does not define, is kept but marked
// damaged: reading it raises dng_tag_exception, as does a count or type that does not fit
// what the reader asks for. Damage in entries that nothing reads is listed by SkippedDamage.
#pragma once

#include <cstdint>
#include <exception>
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

enum class dng_entry_damage : uint8_t {
  none,
  unknown_type,  // a type code TIFF does not define
  outside_file,  // the value bytes would lie past the end of the file
};

struct dng_tiff_entry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint64_t data_offset = 0;  // where the value bytes start in the stream (as the file says)
  dng_entry_damage damage = dng_entry_damage::none;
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

  // The first damaged tag of the description above other than the ones that pick the raw
  // IFD (those raise at once). Raised only when this IFD's image is used, so a broken
  // preview does not stop the raw image from being read.
  std::exception_ptr layout_error;
  uint16_t layout_error_tag = 0;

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

  // Walks header, IFD chain and SubIFDs. dng_error_bad_format for a stream that is not TIFF;
  // dng_tag_exception for a damaged tag the walk needs (SubIFDs, the DNG versions, the size,
  // type and photometric interpretation of any IFD).
  void Parse(dng_host& host, dng_stream& stream);
  // Picks the raw IFD and the transparency mask and decides whether this is a DNG. Raises
  // the raw IFD's layout_error.
  void PostParse(dng_host& host);
  bool IsValidDNG() const;

  // One line per damaged entry, and per damaged description of an IFD whose image is not
  // the raw image or its mask: what a complete read skipped.
  std::vector<std::string> SkippedDamage() const;

  bool fBigEndian = false;
  std::vector<dng_ifd> fIFD;
  int32_t fMainIndex = -1;
  int32_t fMaskIndex = -1;
  uint8_t fDNGVersion[4] = {};
  uint8_t fDNGBackwardVersion[4] = {};
  uint64_t fStreamLength = 0;

  // Checked value readers. A damaged entry, a count above max_count or a type that does not
  // fit the request raises dng_tag_exception.
  static std::vector<uint32_t> ReadUInts(dng_stream& stream, const dng_tiff_entry& e,
                                         uint32_t max_count);
  static std::vector<double> ReadReals(dng_stream& stream, const dng_tiff_entry& e,
                                       uint32_t max_count);
  static std::vector<uint8_t> ReadBytes(dng_stream& stream, const dng_tiff_entry& e,
                                        uint32_t max_bytes);
  static std::string ReadString(dng_stream& stream, const dng_tiff_entry& e, uint32_t max_count);
  // The first value of a BYTE, SHORT or LONG tag of at least one value.
  static uint32_t ReadFirstUInt(dng_stream& stream, const dng_tiff_entry& e);
  // Raises dng_tag_exception for a damaged entry, then for a count outside min..max.
  static void RequireCount(dng_stream& stream, const dng_tiff_entry& e, uint32_t min_count,
                           uint32_t max_count);
  static void RequireIntact(dng_stream& stream, const dng_tiff_entry& e);
  // The two complaints about a sound entry, naming its tag.
  [[noreturn]] static void ThrowWrongType(const dng_tiff_entry& e);
  [[noreturn]] static void ThrowWrongCount(const dng_tiff_entry& e, const std::string& expected);
  // "type 2 (ASCII)", as the messages name a type.
  static std::string TypeText(uint16_t type);

 private:
  void ParseIFD(dng_stream& stream, uint64_t offset, int32_t parent, int depth,
                std::vector<uint64_t>& pending_chain);
  static void ReadBasics(dng_stream& stream, dng_ifd& ifd);
};

// Packs a four-byte version (1, 4, 0, 0) as 0x01040000.
uint32_t DngVersionValue(const uint8_t v[4]);
