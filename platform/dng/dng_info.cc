/*
 * Walks a TIFF stream into a flat list of IFDs, picks the raw image and its mask from that list,
 * and reads entry values on request. Parse comes first and fixes the byte order and file length;
 * PostParse then sets the indexes that IsValidDNG and SkippedDamage consult. During the walk only
 * the image description, the SubIFD offsets and the versions are read, and other entries are just
 * recorded with their position and damage. The value readers move the shared stream position, so
 * the walk seeks explicitly before each structure it reads.
 */
#include "platform/dng/dng_info.h"

#include <algorithm>
#include <cstring>

#include "platform/dng/dng_tags.h"

namespace {

constexpr int kMaxIFDs = 64;
constexpr uint32_t kMaxEntriesPerIFD = 4096;
// IFDs of the main chain have depth 0, so SubIFDs of SubIFDs are still parsed, while a SubIFDs tag
// found at depth 2 is ignored without an error.
constexpr int kMaxSubIFDDepth = 2;
constexpr uint32_t kMaxSubIFDs = 64;
// Also bounds the area computed in PostParse: at most 2^20 times 2^20, or 2^40 pixels, which fits
// its 64-bit product.
constexpr uint32_t kMaxDimension = 1u << 20;
constexpr uint32_t kMaxBitsPerSampleCount = 16;

// Reads one value at the current position and advances past it, so repeated calls walk an array.
// Integers of up to 32 bits are exact in a double, which lets ReadUInts cast them back without
// loss.
double ToDouble(uint16_t type, dng_stream& s) {
  switch (type) {
    case ttTiffByte:
    case ttTiffUndefined: return s.Get_uint8();
    case ttTiffSByte: return static_cast<int8_t>(s.Get_uint8());
    case ttTiffShort: return s.Get_uint16();
    case ttTiffSShort: return static_cast<int16_t>(s.Get_uint16());
    case ttTiffLong:
    case ttTiffIFD: return s.Get_uint32();
    case ttTiffSLong: return static_cast<int32_t>(s.Get_uint32());
    case ttTiffRational: {
      const uint32_t n = s.Get_uint32();
      const uint32_t d = s.Get_uint32();
      // A zero denominator yields 0 instead of infinity or NaN, so callers that require a positive
      // value reject it with an ordinary comparison.
      return d ? double(n) / double(d) : 0.0;
    }
    case ttTiffSRational: {
      const int32_t n = static_cast<int32_t>(s.Get_uint32());
      const int32_t d = static_cast<int32_t>(s.Get_uint32());
      return d ? double(n) / double(d) : 0.0;
    }
    case ttTiffFloat: {
      const uint32_t bits = s.Get_uint32();
      float f;
      std::memcpy(&f, &bits, 4);
      return f;
    }
    case ttTiffDouble: {
      const uint64_t hi_lo_a = s.Get_uint32();
      const uint64_t hi_lo_b = s.Get_uint32();
      // Each half is already in host order, but which half comes first depends on the file. For
      // 1.0, stored as 0x3FF0000000000000, a big-endian file delivers 0x3FF00000 first and a
      // little-endian file delivers it second.
      const uint64_t bits = s.BigEndian() ? (hi_lo_a << 32) | hi_lo_b : (hi_lo_b << 32) | hi_lo_a;
      double d;
      std::memcpy(&d, &bits, 8);
      return d;
    }
    // ASCII and undefined type codes end here; the array readers below refuse both before they
    // call this.
    default: ThrowBadFormat("tag type");
  }
}

std::string DescribeDamage(const dng_tiff_entry& e, uint64_t file_length) {
  switch (e.damage) {
    case dng_entry_damage::unknown_type:
      return dng_info::TypeText(e.type) + " is no TIFF type";
    case dng_entry_damage::outside_file:
      // The product is taken in 64 bits: 0x20000000 values of type DOUBLE need 2^32 bytes, which
      // would wrap to 0 in 32 bits.
      return "count " + std::to_string(e.count) + " of " + dng_info::TypeText(e.type) +
             " needs " + std::to_string(uint64_t(e.count) * TiffTypeSize(e.type)) +
             " bytes at offset " + std::to_string(e.data_offset) +
             ", past the end of the file (" + std::to_string(file_length) + " bytes)";
    case dng_entry_damage::none: break;
  }
  return "intact";
}

// Checks the upper bound alone, so an entry with no values passes. Readers that need at least one
// value go through RequireCount.
void CheckCount(const dng_tiff_entry& e, uint32_t max_count) {
  if (e.count > max_count) dng_info::ThrowWrongCount(e, "at most " + std::to_string(max_count));
}

}  // namespace

void dng_info::ThrowWrongType(const dng_tiff_entry& e) {
  ThrowBadTag(e.tag, TypeText(e.type) + " does not fit the tag");
}

void dng_info::ThrowWrongCount(const dng_tiff_entry& e, const std::string& expected) {
  ThrowBadTag(e.tag, "count " + std::to_string(e.count) + ", " + expected + " expected");
}

std::string dng_info::TypeText(uint16_t type) {
  static const char* const kNames[] = {nullptr,  "BYTE",   "ASCII",     "SHORT",  "LONG",
                                       "RATIONAL", "SBYTE", "UNDEFINED", "SSHORT", "SLONG",
                                       "SRATIONAL", "FLOAT", "DOUBLE",   "IFD"};
  std::string text = "type " + std::to_string(type);
  // The range test guards the table index; type 14 gives just "type 14".
  if (type >= 1 && type <= 13) text += std::string(" (") + kNames[type] + ")";
  return text;
}

void dng_info::RequireIntact(dng_stream& stream, const dng_tiff_entry& e) {
  if (e.damage != dng_entry_damage::none) ThrowBadTag(e.tag, DescribeDamage(e, stream.Length()));
}

void dng_info::RequireCount(dng_stream& stream, const dng_tiff_entry& e, uint32_t min_count,
                            uint32_t max_count) {
  RequireIntact(stream, e);
  if (e.count >= min_count && e.count <= max_count) return;
  std::string expected = std::to_string(min_count);
  // With equal bounds the message reads "count 3, 4 expected", otherwise for example "count 20, 1
  // to 16 expected".
  if (max_count != min_count) expected += " to " + std::to_string(max_count);
  ThrowWrongCount(e, expected);
}

uint32_t TiffTypeSize(uint16_t type) {
  switch (type) {
    case ttTiffByte:
    case ttTiffAscii:
    case ttTiffSByte:
    case ttTiffUndefined: return 1;
    case ttTiffShort:
    case ttTiffSShort: return 2;
    case ttTiffLong:
    case ttTiffSLong:
    case ttTiffFloat:
    case ttTiffIFD: return 4;
    case ttTiffRational:
    case ttTiffSRational:
    case ttTiffDouble: return 8;
    default: return 0;
  }
}

uint32_t DngVersionValue(const uint8_t v[4]) {
  return (uint32_t(v[0]) << 24) | (uint32_t(v[1]) << 16) | (uint32_t(v[2]) << 8) | v[3];
}

const dng_tiff_entry* dng_ifd::Find(uint16_t tag) const {
  // The first match wins if a tag is repeated, and the entries need not be sorted. The result
  // points into the vector, so it is valid only until entries changes.
  for (const dng_tiff_entry& e : entries) {
    if (e.tag == tag) return &e;
  }
  return nullptr;
}

std::vector<uint32_t> dng_info::ReadUInts(dng_stream& stream, const dng_tiff_entry& e,
                                          uint32_t max_count) {
  RequireIntact(stream, e);
  CheckCount(e, max_count);
  // Signed and fractional types are refused because the cast back to uint32_t would be undefined
  // for negative values and would drop fractions.
  switch (e.type) {
    case ttTiffByte:
    case ttTiffShort:
    case ttTiffLong:
    case ttTiffIFD:
    case ttTiffUndefined: break;
    default: ThrowWrongType(e);
  }
  std::vector<uint32_t> out(e.count);
  stream.SetReadPosition(e.data_offset);
  for (uint32_t i = 0; i < e.count; ++i) out[i] = static_cast<uint32_t>(ToDouble(e.type, stream));
  return out;
}

uint32_t dng_info::ReadFirstUInt(dng_stream& stream, const dng_tiff_entry& e) {
  RequireCount(stream, e, 1, UINT32_MAX);
  if (e.type != ttTiffShort && e.type != ttTiffLong && e.type != ttTiffByte) ThrowWrongType(e);
  // Works on a copy cut to one value so that a longer array passes the limit of 1. The position
  // was settled from the full count during the walk, so trimming does not change where the value
  // is read.
  dng_tiff_entry first = e;
  first.count = 1;
  return ReadUInts(stream, first, 1)[0];
}

std::vector<double> dng_info::ReadReals(dng_stream& stream, const dng_tiff_entry& e,
                                        uint32_t max_count) {
  RequireIntact(stream, e);
  CheckCount(e, max_count);
  if (e.type == ttTiffAscii || e.type == ttTiffIFD || TiffTypeSize(e.type) == 0) ThrowWrongType(e);
  std::vector<double> out(e.count);
  stream.SetReadPosition(e.data_offset);
  for (uint32_t i = 0; i < e.count; ++i) out[i] = ToDouble(e.type, stream);
  return out;
}

std::vector<uint8_t> dng_info::ReadBytes(dng_stream& stream, const dng_tiff_entry& e,
                                         uint32_t max_bytes) {
  RequireIntact(stream, e);
  // The limit is in bytes, not values: 16 admits sixteen BYTE values but only two DOUBLE values.
  // The bytes are returned in file order, with no swapping.
  const uint64_t bytes = uint64_t(e.count) * TiffTypeSize(e.type);
  if (bytes > max_bytes) {
    ThrowBadTag(e.tag, "count " + std::to_string(e.count) + " of " + TypeText(e.type) + " (" +
                           std::to_string(bytes) + " bytes), at most " +
                           std::to_string(max_bytes) + " bytes expected");
  }
  std::vector<uint8_t> out(bytes);
  stream.SetReadPosition(e.data_offset);
  stream.Get(out.data(), bytes);
  return out;
}

std::string dng_info::ReadString(dng_stream& stream, const dng_tiff_entry& e,
                                 uint32_t max_count) {
  RequireIntact(stream, e);
  if (e.type != ttTiffAscii && e.type != ttTiffByte && e.type != ttTiffUndefined) {
    ThrowWrongType(e);
  }
  std::vector<uint8_t> bytes = ReadBytes(stream, e, max_count);
  std::string s(bytes.begin(), bytes.end());
  // The text ends at the first NUL, so later strings packed into the same tag are dropped. Without
  // a NUL all the bytes are kept.
  const size_t nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  return s;
}

void dng_info::Parse(dng_host&, dng_stream& stream) {
  fIFD.clear();
  fMainIndex = fMaskIndex = -1;
  fStreamLength = stream.Length();
  stream.SetReadPosition(0);
  uint8_t order[2];
  if (stream.GetSome(order, 2) != 2) ThrowBadFormat("no TIFF header");
  if (order[0] == 'I' && order[1] == 'I') {
    fBigEndian = false;
  } else if (order[0] == 'M' && order[1] == 'M') {
    fBigEndian = true;
  } else {
    ThrowBadFormat("no TIFF header");
  }
  // Must precede the first multi-byte read: the little-endian bytes 2A 00 give 42, but would give
  // 10752 if read as big-endian.
  stream.SetBigEndian(fBigEndian);
  if (stream.Get_uint16() != 42) ThrowBadFormat("not a classic TIFF");
  uint64_t next = stream.Get_uint32();
  if (next == 0) ThrowBadFormat("no IFD");

  // IFD0 and the IFDs chained after it, then whatever SubIFDs they name.
  std::vector<uint64_t> chain{next};
  // ParseIFD appends to chain while this loop runs, so the size is tested afresh each time. The
  // offset is passed by value and survives a reallocation of the vector.
  for (size_t i = 0; i < chain.size(); ++i) ParseIFD(stream, chain[i], -1, 0, chain);
  if (fIFD.empty()) ThrowBadFormat("no IFD");

  std::memset(fDNGVersion, 0, 4);
  std::memset(fDNGBackwardVersion, 0, 4);
  // Versions come from IFD0 only. A missing tag leaves the zeros set above, which IsValidDNG
  // interprets; a present one must hold exactly four bytes.
  auto version = [&](uint16_t tag, uint8_t out[4]) {
    const dng_tiff_entry* e = fIFD[0].Find(tag);
    if (e == nullptr) return;
    RequireCount(stream, *e, 4, 4);
    if (e->type != ttTiffByte && e->type != ttTiffUndefined) ThrowWrongType(*e);
    std::vector<uint8_t> v = ReadBytes(stream, *e, 4);
    std::memcpy(out, v.data(), 4);
  };
  version(tcDNGVersion, fDNGVersion);
  version(tcDNGBackwardVersion, fDNGBackwardVersion);
}

void dng_info::ParseIFD(dng_stream& stream, uint64_t offset, int32_t parent, int depth,
                        std::vector<uint64_t>& pending_chain) {
  if (offset == 0) return;
  // An IFD reached by two routes is stored once, with the parent that led to it first.
  for (const dng_ifd& seen : fIFD) {
    if (seen.offset == offset) return;  // a loop in the structure
  }
  if (static_cast<int>(fIFD.size()) >= kMaxIFDs) ThrowBadFormat("too many IFDs");
  if (offset + 2 > fStreamLength) ThrowBadFormat("IFD outside the file");
  stream.SetReadPosition(offset);
  const uint32_t n = stream.Get_uint16();
  if (n == 0 || n > kMaxEntriesPerIFD) ThrowBadFormat("IFD entry count");
  // A directory takes 2 bytes for the count, 12 per entry and 4 for the next offset, so 10 entries
  // need 126 bytes. Testing the whole extent here keeps the seeks in the loop inside the file.
  if (offset + 2 + uint64_t(n) * 12 + 4 > fStreamLength) ThrowBadFormat("IFD outside the file");

  dng_ifd ifd;
  ifd.offset = offset;
  ifd.parent = parent;
  ifd.entries.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t pos = offset + 2 + uint64_t(i) * 12;
    stream.SetReadPosition(pos);
    dng_tiff_entry e;
    e.tag = stream.Get_uint16();
    e.type = stream.Get_uint16();
    e.count = stream.Get_uint32();
    const uint32_t size = TiffTypeSize(e.type);
    const uint64_t bytes = uint64_t(e.count) * size;
    // Values of up to 4 bytes sit in the entry itself, at pos + 8; longer ones are reached through
    // the offset stored there. Two SHORT values are inline, three take 6 bytes and are not.
    e.data_offset = bytes <= 4 ? pos + 8 : stream.Get_uint32();
    // Kept, so that a reader that needs the tag learns what is wrong with it.
    if (size == 0) {
      e.damage = dng_entry_damage::unknown_type;
    } else if (e.data_offset > fStreamLength || bytes > fStreamLength - e.data_offset) {
      e.damage = dng_entry_damage::outside_file;
    }
    ifd.entries.push_back(e);
  }
  // The loop leaves the position inside the last entry when its value is inline, so the next
  // offset needs its own seek.
  stream.SetReadPosition(offset + 2 + uint64_t(n) * 12);
  const uint64_t next = stream.Get_uint32();
  ReadBasics(stream, ifd);

  const int32_t index = static_cast<int32_t>(fIFD.size());
  std::vector<uint32_t> subs;
  if (const dng_tiff_entry* e = ifd.Find(tcSubIFDs); e != nullptr && depth < kMaxSubIFDDepth) {
    RequireIntact(stream, *e);
    if (e->type != ttTiffLong && e->type != ttTiffIFD) ThrowWrongType(*e);
    subs = ReadUInts(stream, *e, kMaxSubIFDs);
  }
  // Stored before the SubIFDs are parsed, so that index is right as their parent and a SubIFD
  // pointing back here is recognised as seen.
  fIFD.push_back(std::move(ifd));
  // Only IFDs of the main chain extend it; the next offset of a SubIFD is not followed.
  if (depth == 0 && next != 0) pending_chain.push_back(next);
  for (uint32_t sub : subs) ParseIFD(stream, sub, index, depth + 1, pending_chain);
}

void dng_info::ReadBasics(dng_stream& stream, dng_ifd& ifd) {
  auto one = [&](uint16_t tag, uint32_t fallback) -> uint32_t {
    const dng_tiff_entry* e = ifd.Find(tag);
    return e == nullptr ? fallback : ReadFirstUInt(stream, *e);
  };
  // These pick the raw IFD and its mask, so they must hold in every IFD.
  ifd.new_subfile_type = one(tcNewSubFileType, 0);
  ifd.width = one(tcImageWidth, 0);
  ifd.height = one(tcImageLength, 0);
  ifd.photometric = one(tcPhotometricInterpretation, 0xFFFFFFFF);

  // The rest matters only for an IFD whose image is read; a damaged one keeps its default.
  auto deferred = [&](uint16_t tag, auto&& read) {
    // Only tag errors are held back; any other exception still ends the parse. The exception_ptr
    // keeps the first error alive so that PostParse can raise it later.
    try {
      read();
    } catch (const dng_tag_exception&) {
      if (!ifd.layout_error) {
        ifd.layout_error = std::current_exception();
        ifd.layout_error_tag = tag;
      }
    }
  };
  deferred(tcCompression, [&] { ifd.compression = one(tcCompression, 1); });
  deferred(tcSamplesPerPixel, [&] { ifd.samples = one(tcSamplesPerPixel, 1); });
  deferred(tcPlanarConfiguration, [&] { ifd.planar_config = one(tcPlanarConfiguration, 1); });
  deferred(tcSampleFormat, [&] { ifd.sample_format = one(tcSampleFormat, 1); });
  deferred(tcTileWidth, [&] { ifd.tile_width = one(tcTileWidth, 0); });
  deferred(tcTileLength, [&] { ifd.tile_length = one(tcTileLength, 0); });
  ifd.bits = 0;
  deferred(tcBitsPerSample, [&] {
    const dng_tiff_entry* e = ifd.Find(tcBitsPerSample);
    if (e == nullptr) {
      ifd.bits = 1;  // the TIFF default
      return;
    }
    RequireCount(stream, *e, 1, kMaxBitsPerSampleCount);
    if (e->type != ttTiffShort && e->type != ttTiffLong) ThrowWrongType(*e);
    std::vector<uint32_t> bits = ReadUInts(stream, *e, kMaxBitsPerSampleCount);
    ifd.bits = bits[0];
    // Bits of 8, 8, 8 give 8, while 8, 8, 16 give 0, which IsValidDNG refuses for the raw image.
    for (uint32_t b : bits) {
      if (b != bits[0]) ifd.bits = 0;
    }
  });
}

void dng_info::PostParse(dng_host&) {
  fMainIndex = fMaskIndex = -1;
  if (fIFD.empty()) return;
  uint64_t best_area = 0;
  for (size_t i = 0; i < fIFD.size(); ++i) {
    const dng_ifd& ifd = fIFD[i];
    const bool raw = ifd.photometric == piCFA || ifd.photometric == piLinearRaw;
    if (ifd.width == 0 || ifd.height == 0 || ifd.width > kMaxDimension ||
        ifd.height > kMaxDimension) {
      continue;
    }
    if (ifd.new_subfile_type == 0 && raw) {
      const uint64_t area = uint64_t(ifd.width) * ifd.height;
      // The largest full-resolution raw image wins, and the strict comparison keeps the earlier
      // IFD when areas are equal.
      if (area > best_area) {
        best_area = area;
        fMainIndex = static_cast<int32_t>(i);
      }
    }
  }
  if (fMainIndex >= 0 && fIFD[fMainIndex].layout_error) {
    std::rethrow_exception(fIFD[fMainIndex].layout_error);
  }
  // A second pass is needed because the mask may come before the raw IFD in the list, and its size
  // must be compared with the final choice.
  for (size_t i = 0; i < fIFD.size(); ++i) {
    const dng_ifd& ifd = fIFD[i];
    if (ifd.new_subfile_type == 4 && ifd.photometric == piTransparencyMask && fMainIndex >= 0 &&
        ifd.width == fIFD[fMainIndex].width && ifd.height == fIFD[fMainIndex].height) {
      fMaskIndex = static_cast<int32_t>(i);
      break;
    }
  }
}

bool dng_info::IsValidDNG() const {
  if (fIFD.empty() || fMainIndex < 0) return false;
  if (fDNGVersion[0] < 1) return false;
  // A file that needs a newer reader than DNG 1.4 is not ours to read.
  const uint8_t* back = fDNGBackwardVersion;
  const uint32_t needed = back[0] == 0 ? 0x01000000u : DngVersionValue(back);
  if (needed > 0x0104FFFFu) return false;
  const dng_ifd& main = fIFD[fMainIndex];
  if (main.bits == 0 || main.bits > 32) return false;
  // A mosaic stores one sample per pixel, its colour given by position, so several samples
  // contradict the CFA interpretation.
  if (main.photometric == piCFA && main.samples != 1) return false;
  if (main.samples < 1 || main.samples > 4) return false;
  if (main.planar_config != 1 && main.planar_config != 2) return false;
  return true;
}

std::vector<std::string> dng_info::SkippedDamage() const {
  std::vector<std::string> lines;
  for (size_t i = 0; i < fIFD.size(); ++i) {
    const dng_ifd& ifd = fIFD[i];
    const std::string where = "IFD " + std::to_string(i) + ", ";
    // Avoids reporting one tag twice, as a damaged entry and again as the layout error. An intact
    // entry with a wrong count or type appears only through the layout error.
    bool layout_tag_listed = false;
    for (const dng_tiff_entry& e : ifd.entries) {
      if (e.damage == dng_entry_damage::none) continue;
      lines.push_back(where + DngTagLabel(e.tag) + ": " + DescribeDamage(e, fStreamLength));
      layout_tag_listed = layout_tag_listed || e.tag == ifd.layout_error_tag;
    }
    const bool image_read = static_cast<int32_t>(i) == fMainIndex ||
                            static_cast<int32_t>(i) == fMaskIndex;
    if (ifd.layout_error && !image_read && !layout_tag_listed) {
      // Rethrowing is how the description is recovered from the stored exception_ptr.
      try {
        std::rethrow_exception(ifd.layout_error);
      } catch (const dng_tag_exception& x) {
        lines.push_back(where + x.Description());
      } catch (...) {
      }
    }
  }
  return lines;
}
