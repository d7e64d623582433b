#include "platform/dng/dng_info.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kMaxIFDs = 64;
constexpr uint32_t kMaxEntriesPerIFD = 4096;
constexpr int kMaxSubIFDDepth = 2;
constexpr uint32_t kMaxSubIFDs = 64;
constexpr uint16_t kTagSubIFDs = 330;
constexpr uint32_t kMaxDimension = 1u << 20;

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
      const uint64_t bits = s.BigEndian() ? (hi_lo_a << 32) | hi_lo_b : (hi_lo_b << 32) | hi_lo_a;
      double d;
      std::memcpy(&d, &bits, 8);
      return d;
    }
    default: ThrowBadFormat("tag type");
  }
}

void CheckCount(const dng_tiff_entry& e, uint32_t max_count) {
  if (e.count > max_count) ThrowBadFormat("tag count");
}

}  // namespace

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
  for (const dng_tiff_entry& e : entries) {
    if (e.tag == tag) return &e;
  }
  return nullptr;
}

std::vector<uint32_t> dng_info::ReadUInts(dng_stream& stream, const dng_tiff_entry& e,
                                          uint32_t max_count) {
  CheckCount(e, max_count);
  switch (e.type) {
    case ttTiffByte:
    case ttTiffShort:
    case ttTiffLong:
    case ttTiffIFD:
    case ttTiffUndefined: break;
    default: ThrowBadFormat("integer tag type");
  }
  std::vector<uint32_t> out(e.count);
  stream.SetReadPosition(e.data_offset);
  for (uint32_t i = 0; i < e.count; ++i) out[i] = static_cast<uint32_t>(ToDouble(e.type, stream));
  return out;
}

std::vector<double> dng_info::ReadReals(dng_stream& stream, const dng_tiff_entry& e,
                                        uint32_t max_count) {
  CheckCount(e, max_count);
  if (e.type == ttTiffAscii || TiffTypeSize(e.type) == 0) ThrowBadFormat("real tag type");
  std::vector<double> out(e.count);
  stream.SetReadPosition(e.data_offset);
  for (uint32_t i = 0; i < e.count; ++i) out[i] = ToDouble(e.type, stream);
  return out;
}

std::vector<uint8_t> dng_info::ReadBytes(dng_stream& stream, const dng_tiff_entry& e,
                                         uint32_t max_bytes) {
  const uint64_t bytes = uint64_t(e.count) * TiffTypeSize(e.type);
  if (bytes > max_bytes) ThrowBadFormat("tag size");
  std::vector<uint8_t> out(bytes);
  stream.SetReadPosition(e.data_offset);
  stream.Get(out.data(), bytes);
  return out;
}

std::string dng_info::ReadString(dng_stream& stream, const dng_tiff_entry& e,
                                 uint32_t max_count) {
  if (e.type != ttTiffAscii && e.type != ttTiffByte && e.type != ttTiffUndefined) {
    ThrowBadFormat("string tag type");
  }
  std::vector<uint8_t> bytes = ReadBytes(stream, e, max_count);
  std::string s(bytes.begin(), bytes.end());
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
  stream.SetBigEndian(fBigEndian);
  if (stream.Get_uint16() != 42) ThrowBadFormat("not a classic TIFF");
  uint64_t next = stream.Get_uint32();
  if (next == 0) ThrowBadFormat("no IFD");

  // IFD0 and the IFDs chained after it, then whatever SubIFDs they name.
  std::vector<uint64_t> chain{next};
  for (size_t i = 0; i < chain.size(); ++i) ParseIFD(stream, chain[i], -1, 0, chain);
  if (fIFD.empty()) ThrowBadFormat("no IFD");

  std::memset(fDNGVersion, 0, 4);
  std::memset(fDNGBackwardVersion, 0, 4);
  auto version = [&](uint16_t tag, uint8_t out[4]) {
    const dng_tiff_entry* e = fIFD[0].Find(tag);
    if (e == nullptr || e->count != 4 || (e->type != ttTiffByte && e->type != ttTiffUndefined)) {
      return;
    }
    std::vector<uint8_t> v = ReadBytes(stream, *e, 4);
    std::memcpy(out, v.data(), 4);
  };
  version(50706, fDNGVersion);
  version(50707, fDNGBackwardVersion);
}

void dng_info::ParseIFD(dng_stream& stream, uint64_t offset, int32_t parent, int depth,
                        std::vector<uint64_t>& pending_chain) {
  if (offset == 0) return;
  for (const dng_ifd& seen : fIFD) {
    if (seen.offset == offset) return;  // a loop in the structure
  }
  if (static_cast<int>(fIFD.size()) >= kMaxIFDs) ThrowBadFormat("too many IFDs");
  if (offset + 2 > fStreamLength) ThrowBadFormat("IFD outside the file");
  stream.SetReadPosition(offset);
  const uint32_t n = stream.Get_uint16();
  if (n == 0 || n > kMaxEntriesPerIFD) ThrowBadFormat("IFD entry count");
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
    if (size == 0) continue;  // unknown types are skipped, as TIFF asks
    const uint64_t bytes = uint64_t(e.count) * size;
    e.data_offset = bytes <= 4 ? pos + 8 : stream.Get_uint32();
    if (e.data_offset > fStreamLength || bytes > fStreamLength - e.data_offset) continue;
    ifd.entries.push_back(e);
  }
  stream.SetReadPosition(offset + 2 + uint64_t(n) * 12);
  const uint64_t next = stream.Get_uint32();
  ReadBasics(stream, ifd);

  const int32_t index = static_cast<int32_t>(fIFD.size());
  std::vector<uint32_t> subs;
  if (const dng_tiff_entry* e = ifd.Find(kTagSubIFDs); e != nullptr && depth < kMaxSubIFDDepth) {
    if (e->type == ttTiffLong || e->type == ttTiffIFD) subs = ReadUInts(stream, *e, kMaxSubIFDs);
  }
  fIFD.push_back(std::move(ifd));
  if (depth == 0 && next != 0) pending_chain.push_back(next);
  for (uint32_t sub : subs) ParseIFD(stream, sub, index, depth + 1, pending_chain);
}

void dng_info::ReadBasics(dng_stream& stream, dng_ifd& ifd) {
  auto one = [&](uint16_t tag, uint32_t fallback) -> uint32_t {
    const dng_tiff_entry* e = ifd.Find(tag);
    if (e == nullptr || e->count < 1) return fallback;
    if (e->type != ttTiffShort && e->type != ttTiffLong && e->type != ttTiffByte) return fallback;
    dng_tiff_entry first = *e;
    first.count = 1;
    return ReadUInts(stream, first, 1)[0];
  };
  ifd.new_subfile_type = one(254, 0);
  ifd.width = one(256, 0);
  ifd.height = one(257, 0);
  ifd.compression = one(259, 1);
  ifd.photometric = one(262, 0xFFFFFFFF);
  ifd.samples = one(277, 1);
  ifd.planar_config = one(284, 1);
  ifd.sample_format = one(339, 1);
  ifd.tile_width = one(322, 0);
  ifd.tile_length = one(323, 0);
  ifd.bits = 0;
  if (const dng_tiff_entry* e = ifd.Find(258); e != nullptr && e->count >= 1 && e->count <= 16 &&
                                               (e->type == ttTiffShort || e->type == ttTiffLong)) {
    std::vector<uint32_t> bits = ReadUInts(stream, *e, 16);
    ifd.bits = bits[0];
    for (uint32_t b : bits) {
      if (b != bits[0]) ifd.bits = 0;
    }
  } else if (e == nullptr) {
    ifd.bits = 1;  // the TIFF default
  }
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
      if (area > best_area) {
        best_area = area;
        fMainIndex = static_cast<int32_t>(i);
      }
    }
  }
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
  if (main.photometric == piCFA && main.samples != 1) return false;
  if (main.samples < 1 || main.samples > 4) return false;
  if (main.planar_config != 1 && main.planar_config != 2) return false;
  return true;
}
