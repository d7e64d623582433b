/*
 * Builds TIFF and DNG files in memory for tests, and finds and overwrites fields in files already
 * built. The value helpers turn numbers into entry bytes in the builder's byte order, and Build
 * computes every offset before it writes the chunks, then each IFD followed by its longer values.
 * MakeCameraDng describes a preview, a raw image and an optional mask as Ifd records, encodes the
 * samples and hands the records to Build. FindEntries walks a finished file and returns the places
 * that the SetEntry functions patch; patching moves no bytes, so the other places found keep their
 * offsets.
 */
#include "platform/dng/test/dng_test_files.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace dngtest {

// Only the low 16 bits of v are written. 0x1234 becomes 12 34 in a big-endian file and 34 12 in a
// little-endian one.
void TiffBuilder::Put16(std::vector<uint8_t>& out, uint32_t v) const {
  if (big_) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
  } else {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  }
}

// The order of the two halves and the order inside each half must both follow big_: 0x01020304 is
// written as 04 03 02 01 when little-endian.
void TiffBuilder::Put32(std::vector<uint8_t>& out, uint32_t v) const {
  if (big_) {
    Put16(out, v >> 16);
    Put16(out, v & 0xFFFF);
  } else {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
  }
}

Entry TiffBuilder::Shorts(uint16_t tag, const std::vector<uint32_t>& v) const {
  // The count is in values, not bytes: three shorts give count 3 and six value bytes.
  Entry e{tag, 3, uint32_t(v.size()), {}};
  for (uint32_t x : v) Put16(e.value, x);
  return e;
}

Entry TiffBuilder::Longs(uint16_t tag, const std::vector<uint32_t>& v) const {
  Entry e{tag, 4, uint32_t(v.size()), {}};
  for (uint32_t x : v) Put32(e.value, x);
  return e;
}

// The count is the number of bytes, so type has to be one whose elements are one byte long, such
// as 1 (BYTE) or 7 (UNDEFINED).
Entry TiffBuilder::Bytes(uint16_t tag, const std::vector<uint8_t>& v, uint16_t type) const {
  return Entry{tag, type, uint32_t(v.size()), v};
}

Entry TiffBuilder::Ascii(uint16_t tag, const std::string& s) const {
  std::vector<uint8_t> v(s.begin(), s.end());
  // TIFF counts the closing NUL as part of the string, so an eight-letter text gets count 9.
  v.push_back(0);
  return Entry{tag, 2, uint32_t(v.size()), v};
}

Entry TiffBuilder::Rationals(uint16_t tag, const std::vector<double>& v) const {
  Entry e{tag, 5, uint32_t(v.size()), {}};
  for (double x : v) {
    // The fixed denominator keeps four decimals: 0.25 is stored as 2500/10000. Values must not be
    // negative and must stay below about 429496 for the numerator to fit 32 bits.
    Put32(e.value, uint32_t(std::lround(x * 10000)));
    Put32(e.value, 10000);
  }
  return e;
}

Entry TiffBuilder::SRationals(uint16_t tag, const std::vector<double>& v) const {
  Entry e{tag, 10, uint32_t(v.size()), {}};
  for (double x : v) {
    // The cast through int32_t keeps the two's complement bits: -0.3 becomes -3000, written as
    // 0xFFFFF448.
    Put32(e.value, uint32_t(int32_t(std::lround(x * 10000))));
    Put32(e.value, 10000);
  }
  return e;
}

// Needs at least one IFD, and sub_ifds must hold valid indices into ifds. The list is taken by
// value because entries are added, sorted and replaced during layout.
std::vector<uint8_t> TiffBuilder::Build(std::vector<Ifd> ifds) const {
  // The header takes eight bytes: two for the byte order, two for the number 42 and four for the
  // offset of the first IFD.
  uint64_t pos = 8;
  std::vector<std::vector<uint32_t>> chunk_offsets(ifds.size());
  for (size_t i = 0; i < ifds.size(); ++i) {
    for (const auto& c : ifds[i].chunks) {
      chunk_offsets[i].push_back(uint32_t(pos));
      // Odd chunks get a pad byte so that whatever follows starts at an even offset: a 5-byte
      // chunk at 8 puts the next one at 14. The byte counts stored below leave the padding out.
      pos += c.size() + (c.size() & 1);
    }
  }
  for (size_t i = 0; i < ifds.size(); ++i) {
    Ifd& ifd = ifds[i];
    if (!ifd.chunks.empty()) {
      std::vector<uint32_t> counts;
      for (const auto& c : ifd.chunks) counts.push_back(uint32_t(c.size()));
      // 324 and 325 are the tile offsets and byte counts, 273 and 279 the same for strips.
      ifd.entries.push_back(Longs(ifd.tiled ? 324 : 273, chunk_offsets[i]));
      ifd.entries.push_back(Longs(ifd.tiled ? 325 : 279, counts));
    }
    if (!ifd.sub_ifds.empty()) {
      // The SubIFD offsets are not known yet, but their number is. Zeros reserve the right size,
      // so filling in the real offsets later does not shift the layout.
      ifd.entries.push_back(Longs(330, std::vector<uint32_t>(ifd.sub_ifds.size(), 0)));
    }
    // TIFF wants entries in ascending tag order. The stable sort keeps entries with equal tags in
    // the order they were added.
    std::stable_sort(ifd.entries.begin(), ifd.entries.end(),
                     [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  }
  std::vector<uint64_t> ifd_offsets(ifds.size());
  std::vector<std::vector<uint64_t>> value_offsets(ifds.size());
  for (size_t i = 0; i < ifds.size(); ++i) {
    ifd_offsets[i] = pos;
    // An IFD is a 2-byte entry count, 12 bytes per entry and a 4-byte link to the next IFD: 42
    // bytes for three entries. Its long values follow directly.
    pos += 2 + 12 * ifds[i].entries.size() + 4;
    for (const Entry& e : ifds[i].entries) {
      // Recorded for inline values too, so that index k matches the entry; the writer reads it
      // only for values longer than four bytes.
      value_offsets[i].push_back(pos);
      if (e.value.size() > 4) pos += e.value.size() + (e.value.size() & 1);
    }
  }
  for (size_t i = 0; i < ifds.size(); ++i) {
    for (Entry& e : ifds[i].entries) {
      // An entry 330 supplied by the caller in an IFD without sub_ifds is left as it is.
      if (e.tag != 330 || ifds[i].sub_ifds.empty()) continue;
      std::vector<uint32_t> offs;
      for (int s : ifds[i].sub_ifds) offs.push_back(uint32_t(ifd_offsets[s]));
      e = Longs(330, offs);
    }
  }
  // Only chained IFDs are linked through their next fields; the others are reached through entry
  // 330 alone.
  std::vector<int> chain;
  for (size_t i = 0; i < ifds.size(); ++i) {
    if (ifds[i].in_chain) chain.push_back(int(i));
  }

  std::vector<uint8_t> out;
  out.push_back(big_ ? 'M' : 'I');
  out.push_back(big_ ? 'M' : 'I');
  Put16(out, 42);
  Put32(out, uint32_t(ifd_offsets[0]));
  for (const auto& chunks : ifds) {
    for (const auto& c : chunks.chunks) {
      out.insert(out.end(), c.begin(), c.end());
      if (c.size() & 1) out.push_back(0);
    }
  }
  for (size_t i = 0; i < ifds.size(); ++i) {
    // The bytes written so far already end here. The writing loops must stay in step with the
    // layout loops above, since a resize to a smaller offset would cut off data.
    out.resize(ifd_offsets[i]);
    Put16(out, uint32_t(ifds[i].entries.size()));
    for (size_t k = 0; k < ifds[i].entries.size(); ++k) {
      const Entry& e = ifds[i].entries[k];
      Put16(out, e.tag);
      Put16(out, e.type);
      Put32(out, e.count);
      if (e.value.size() <= 4) {
        std::vector<uint8_t> v = e.value;
        // Short values sit at the start of the four-byte field and are padded with zeros behind:
        // one big-endian short 3 is 00 03 00 00.
        v.resize(4, 0);
        out.insert(out.end(), v.begin(), v.end());
      } else {
        Put32(out, uint32_t(value_offsets[i][k]));
      }
    }
    uint32_t next = 0;
    auto it = std::find(chain.begin(), chain.end(), int(i));
    // The last chained IFD and those outside the chain keep 0, which ends the list.
    if (it != chain.end() && it + 1 != chain.end()) next = uint32_t(ifd_offsets[*(it + 1)]);
    Put32(out, next);
    for (size_t k = 0; k < ifds[i].entries.size(); ++k) {
      const Entry& e = ifds[i].entries[k];
      if (e.value.size() <= 4) continue;
      out.resize(value_offsets[i][k]);
      out.insert(out.end(), e.value.begin(), e.value.end());
      if (e.value.size() & 1) out.push_back(0);
    }
  }
  return out;
}

std::vector<uint8_t> Samples16(const TiffBuilder& b, const std::vector<uint16_t>& v) {
  std::vector<uint8_t> out;
  out.reserve(v.size() * 2);
  for (uint16_t x : v) b.Put16(out, x);
  return out;
}

// The start state is fixed, so equal arguments give equal samples and a test can rebuild what it
// expects. Values run from 0 to max_value, which should be at most 65535 to fit a sample.
std::vector<uint16_t> TestPattern(int width, int height, int planes, uint32_t max_value) {
  std::vector<uint16_t> v(size_t(width) * height * planes);
  uint32_t state = 12345;
  for (size_t i = 0; i < v.size(); ++i) {
    state = state * 1103515245u + 12345u;
    // The lowest bits of such a generator repeat after very few steps, so they are shifted out
    // before the remainder is taken.
    v[i] = uint16_t((state >> 8) % (max_value + 1));
  }
  return v;
}

namespace {

// Packs bits into bytes, highest bit first, as JPEG entropy data requires. Finish must be called
// before out is read, or up to seven bits stay behind in acc_.
class BitWriter {
 public:
  // Writes the low count bits of bits; higher bits are ignored.
  void Put(uint32_t bits, int count) {
    for (int i = count - 1; i >= 0; --i) {
      acc_ = uint8_t((acc_ << 1) | ((bits >> i) & 1));
      if (++n_ == 8) Flush();
    }
  }
  // JPEG pads the last byte with one bits. Nothing is added when the data already ends on a byte
  // boundary.
  void Finish() {
    while (n_ != 0) Put(1, 1);
  }
  std::vector<uint8_t> out;

 private:
  void Flush() {
    out.push_back(acc_);
    // The zero after 0xFF tells a decoder that this byte is data and not the start of a marker.
    if (acc_ == 0xFF) out.push_back(0);
    acc_ = 0;
    n_ = 0;
  }
  uint8_t acc_ = 0;
  int n_ = 0;
};

void Marker(std::vector<uint8_t>& out, uint8_t m, const std::vector<uint8_t>& body) {
  out.push_back(0xFF);
  out.push_back(m);
  // The length field counts itself but not the two marker bytes: a 9-byte body gives 11.
  const size_t len = body.size() + 2;
  out.push_back(uint8_t(len >> 8));
  out.push_back(uint8_t(len));
  out.insert(out.end(), body.begin(), body.end());
}

}  // namespace

// Each sample is coded as its difference from a neighbour: a 5-bit category, then that many bits
// for the value. stride is in samples, and width and height must fit 16 bits.
std::vector<uint8_t> EncodeLosslessJpeg(const uint16_t* samples, int width, int height,
                                        int stride) {
  std::vector<uint8_t> out{0xFF, 0xD8};
  // One table: the 17 difference categories, all with 5-bit codes, so category k is code k.
  std::vector<uint8_t> dht{0x00};
  // The table lists how many codes there are of each length from 1 to 16, then the symbols.
  // Seventeen codes fit in the 32 patterns of five bits.
  for (int len = 1; len <= 16; ++len) dht.push_back(len == 5 ? 17 : 0);
  for (int k = 0; k <= 16; ++k) dht.push_back(uint8_t(k));
  Marker(out, 0xC4, dht);
  // Frame header of the lossless process: 16-bit precision, height before width, then one
  // component with id 1, no subsampling.
  Marker(out, 0xC3, {16, uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8),
                     uint8_t(width), 1, 1, 0x11, 0});
  // Scan header: component 1 with table 0; the fourth byte selects predictor 1, the left
  // neighbour.
  Marker(out, 0xDA, {1, 1, 0x00, 1, 0, 0});
  BitWriter bits;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int v = samples[y * stride + x];
      int pred;
      if (x > 0) {
        pred = samples[y * stride + x - 1];
      } else {
        // The first column has no left neighbour and uses the sample above. The very first sample
        // uses half the 16-bit range, as the decoder does.
        pred = y > 0 ? samples[(y - 1) * stride] : 1 << 15;
      }
      // Differences are taken modulo 65536, so they fit 16 signed bits: going from 0 to 65535 is
      // coded as -1, and the decoder's sum wraps back to 65535.
      int diff = int16_t(uint16_t(v - pred));
      int mag = diff < 0 ? -diff : diff;
      // The category is the bit length of the magnitude: 0 for 0, 3 for 5, 16 for 32768.
      int cat = 0;
      while (mag >> cat) ++cat;
      bits.Put(uint32_t(cat), 5);
      // Category 16 can only mean -32768, so no further bits follow it.
      if (cat == 16) continue;
      // Negative differences are stored less one, which makes their first bit 0: in category 3, 5
      // is 101 and -5 is 010.
      if (cat > 0) bits.Put(uint32_t(diff < 0 ? diff - 1 : diff) & ((1u << cat) - 1), cat);
    }
  }
  bits.Finish();
  out.insert(out.end(), bits.out.begin(), bits.out.end());
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

// samples must hold width x height values, row by row. lossless_jpeg takes precedence over tiled,
// and both over 12-bit packing, so bits should stay 16 when tiles are asked for.
std::vector<uint8_t> MakeCameraDng(const CameraDngOptions& o,
                                   const std::vector<uint16_t>& samples) {
  TiffBuilder b(o.big_endian);
  const int w = o.width, h = o.height;

  Ifd preview;  // IFD0: a tiny RGB preview, as cameras write
  preview.entries = {b.Longs(254, {1}),      b.Longs(256, {8}),        b.Longs(257, {8}),
                     b.Shorts(258, {8, 8, 8}), b.Shorts(259, {1}),     b.Shorts(262, {2}),
                     b.Ascii(271, "Velmora"),  b.Ascii(272, "Test Cam"), b.Shorts(274, {1}),
                     b.Shorts(277, {3}),       b.Longs(278, {8}),        b.Shorts(284, {1}),
                     b.Ascii(50708, "Velmora Test Cam"),
                     b.SRationals(50721, {0.9, -0.3, -0.1, -0.4, 1.2, 0.2, -0.05, 0.15, 0.6}),
                     b.Rationals(50728, {0.5, 1.0, 0.25}),
                     b.SRationals(50730, {0.5}),
                     b.Shorts(50778, {21})};
  if (o.dng_version) {
    // DNGVersion and DNGBackwardVersion; without them the file carries the camera tags but does
    // not declare itself a DNG.
    preview.entries.push_back(b.Bytes(50706, {1, 4, 0, 0}));
    preview.entries.push_back(b.Bytes(50707, {1, 1, 0, 0}));
  }
  preview.chunks.push_back(std::vector<uint8_t>(8 * 8 * 3, 128));
  // Index of the raw image in the list given to Build, so raw has to stay second there.
  preview.sub_ifds = {1};

  Ifd raw;
  raw.in_chain = false;
  // The active area (50829) is top, left, bottom, right: 2, 2, 46, 62 for the default 64 x 48. The
  // crop origin (50719) counts from its corner, so the 56 x 40 crop lies inside the 60 x 44 area.
  // The black levels (50714) differ across the 2 x 2 pattern, which shows up a reader that mixes
  // up their positions.
  raw.entries = {b.Longs(254, {0}),       b.Longs(256, {uint32_t(w)}), b.Longs(257, {uint32_t(h)}),
                 b.Shorts(258, {uint32_t(o.bits)}), b.Shorts(259, {o.lossless_jpeg ? 7u : 1u}),
                 b.Shorts(262, {32803}),  b.Shorts(277, {1}),          b.Shorts(284, {1}),
                 b.Shorts(33421, {2, 2}), b.Bytes(33422, {0, 1, 1, 2}), b.Bytes(50710, {0, 1, 2}),
                 b.Shorts(50711, {1}),    b.Shorts(50713, {2, 2}),
                 b.Rationals(50714, {64, 65, 66, 67}),
                 b.Longs(50717, {4095}),  b.Rationals(50719, {2, 2}),
                 b.Rationals(50720, {double(w - 8), double(h - 8)}),
                 b.Longs(50829, {2, 2, uint32_t(h - 2), uint32_t(w - 2)}),
                 b.Bytes(51009, {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, 7)};
  if (o.lossless_jpeg) {
    const int tile = 32;
    raw.tiled = true;
    raw.entries.push_back(b.Longs(322, {uint32_t(tile)}));
    raw.entries.push_back(b.Longs(323, {uint32_t(tile)}));
    for (int ty = 0; ty < h; ty += tile) {
      for (int tx = 0; tx < w; tx += tile) {
        // Tiles are always full size; the part beyond the image stays zero. At 64 x 48 there are
        // four tiles, and the lower two hold 16 rows of image each. They are stored left to right,
        // then down, as TIFF numbers them.
        std::vector<uint16_t> t(tile * tile, 0);
        for (int y = 0; y < tile && ty + y < h; ++y) {
          for (int x = 0; x < tile && tx + x < w; ++x) t[y * tile + x] = samples[(ty + y) * w + tx + x];
        }
        raw.chunks.push_back(EncodeLosslessJpeg(t.data(), tile, tile, tile));
      }
    }
  } else if (o.tiled) {
    const int tile = 32;
    raw.tiled = true;
    raw.entries.push_back(b.Longs(322, {uint32_t(tile)}));
    raw.entries.push_back(b.Longs(323, {uint32_t(tile)}));
    for (int ty = 0; ty < h; ty += tile) {
      for (int tx = 0; tx < w; tx += tile) {
        std::vector<uint16_t> t(tile * tile, 0);
        for (int y = 0; y < tile && ty + y < h; ++y) {
          for (int x = 0; x < tile && tx + x < w; ++x) t[y * tile + x] = samples[(ty + y) * w + tx + x];
        }
        raw.chunks.push_back(Samples16(b, t));
      }
    }
  } else if (o.bits == 12) {
    raw.entries.push_back(b.Longs(278, {uint32_t(h)}));
    std::vector<uint8_t> packed;
    for (int y = 0; y < h; ++y) {
      // The accumulator starts afresh on each row because rows begin on a byte boundary. Samples
      // 0xABC and 0xDEF become AB CD EF.
      uint64_t acc = 0;
      int n = 0;
      for (int x = 0; x < w; ++x) {
        acc = (acc << 12) | (samples[y * w + x] & 0xFFF);
        n += 12;
        while (n >= 8) {
          packed.push_back(uint8_t(acc >> (n - 8)));
          n -= 8;
        }
      }
      // An odd width leaves four bits, which go into the upper half of the row's last byte.
      if (n > 0) packed.push_back(uint8_t(acc << (8 - n)));
    }
    raw.chunks.push_back(packed);
  } else {
    raw.entries.push_back(b.Longs(278, {uint32_t(h)}));
    raw.chunks.push_back(Samples16(b, samples));
  }

  raw.entries.insert(raw.entries.end(), o.extra_raw_entries.begin(), o.extra_raw_entries.end());

  std::vector<Ifd> ifds{preview, raw};
  if (o.with_mask) {
    Ifd mask;
    mask.in_chain = false;
    mask.entries = {b.Longs(254, {4}), b.Longs(256, {uint32_t(w)}), b.Longs(257, {uint32_t(h)}),
                    b.Shorts(258, {8}), b.Shorts(259, {1}), b.Shorts(262, {4}),
                    b.Shorts(277, {1}), b.Longs(278, {uint32_t(h)})};
    std::vector<uint8_t> m(size_t(w) * h);
    for (size_t i = 0; i < m.size(); ++i) m[i] = uint8_t(i * 7);
    mask.chunks.push_back(m);
    // preview was copied into ifds above, so the new index must be added to the copy.
    ifds[0].sub_ifds.push_back(2);
    ifds.push_back(mask);
  }
  return b.Build(ifds);
}

namespace {

bool BigEndianFile(const std::vector<uint8_t>& t) { return t.size() >= 2 && t[0] == 'M'; }

// Reads through at(), so a position past the end throws std::out_of_range.
uint32_t GetField(const std::vector<uint8_t>& t, size_t pos, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) {
    const uint32_t b = t.at(pos + size_t(i));
    v |= BigEndianFile(t) ? b << (8 * (bytes - 1 - i)) : b << (8 * i);
  }
  return v;
}

void SetField(std::vector<uint8_t>& t, size_t pos, int bytes, uint32_t v) {
  for (int i = 0; i < bytes; ++i) {
    const int shift = BigEndianFile(t) ? 8 * (bytes - 1 - i) : 8 * i;
    t.at(pos + size_t(i)) = uint8_t(v >> shift);
  }
}

uint32_t TypeBytes(uint16_t type) {
  // Element sizes indexed by TIFF field type. An unknown type counts as zero bytes, which makes
  // its entry look inline.
  static const uint32_t kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  return type < 14 ? kSizes[type] : 0;
}

// Records the entries of one IFD that carry tag, then descends into its SubIFDs. chain_next is
// null for SubIFDs, so their own next links are not followed.
void WalkIfd(const std::vector<uint8_t>& t, uint32_t offset, uint16_t tag, size_t& index,
             std::vector<EntryPlace>& out, std::vector<uint32_t>* chain_next) {
  const size_t ifd = index++;
  const uint32_t n = GetField(t, offset, 2);
  std::vector<uint32_t> subs;
  for (uint32_t i = 0; i < n; ++i) {
    const size_t pos = offset + 2 + 12 * size_t(i);
    EntryPlace e;
    e.ifd = ifd;
    e.offset = pos;
    const uint16_t entry_tag = uint16_t(GetField(t, pos, 2));
    e.type = uint16_t(GetField(t, pos + 2, 2));
    e.count = GetField(t, pos + 4, 4);
    e.value_inline = uint64_t(e.count) * TypeBytes(e.type) <= 4;
    if (entry_tag == tag) out.push_back(e);
    if (entry_tag == 330) {
      for (uint32_t k = 0; k < e.count; ++k) {
        // A single offset is stored in the entry itself; with two or more, the field points to an
        // array of 4-byte offsets.
        subs.push_back(e.value_inline ? GetField(t, pos + 8, 4)
                                      : GetField(t, GetField(t, pos + 8, 4) + 4 * k, 4));
      }
    }
  }
  if (chain_next != nullptr) chain_next->push_back(GetField(t, offset + 2 + 12 * size_t(n), 4));
  for (uint32_t sub : subs) WalkIfd(t, sub, tag, index, out, nullptr);
}

}  // namespace

std::vector<EntryPlace> FindEntries(const std::vector<uint8_t>& tiff, uint16_t tag) {
  std::vector<EntryPlace> out;
  size_t index = 0;
  std::vector<uint32_t> next{GetField(tiff, 4, 4)};
  // WalkIfd appends the next link to the vector this loop runs over, hence the index instead of an
  // iterator. The limit of 16 stops a chain that loops back on itself.
  for (size_t i = 0; i < next.size() && next[i] != 0 && i < 16; ++i) {
    WalkIfd(tiff, next[i], tag, index, out, &next);
  }
  return out;
}

void SetEntryTag(std::vector<uint8_t>& tiff, const EntryPlace& e, uint16_t tag) {
  SetField(tiff, e.offset, 2, tag);
}

// e is not updated: its type, count and value_inline still describe the entry as it was found.
void SetEntryType(std::vector<uint8_t>& tiff, const EntryPlace& e, uint16_t type) {
  SetField(tiff, e.offset + 2, 2, type);
}

void SetEntryCount(std::vector<uint8_t>& tiff, const EntryPlace& e, uint32_t count) {
  SetField(tiff, e.offset + 4, 4, count);
}

// Writes all four bytes as one number. To replace an inline short in a big-endian file, the new
// value belongs in the upper half: 7 is passed as 0x00070000.
void SetEntryValueField(std::vector<uint8_t>& tiff, const EntryPlace& e, uint32_t value) {
  SetField(tiff, e.offset + 8, 4, value);
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(f);
}

}  // namespace dngtest
