/*
 * Prepares H.264 and HEVC headers for reading: SplitAnnexB cuts a stream at its start codes,
 * UnescapeNal strips each unit to its payload, and BitReader takes fields from that. A read past
 * the end sets overread_, which no method here clears, so a caller can test it once after a series
 * of reads.
 */
#include "av_toolbox/h2645_bitstream.h"

namespace vlm {
namespace h2645 {

Rbsp UnescapeNal(const uint8_t* data, size_t size) {
  Rbsp out;
  out.reserve(size);
  int zeros = 0;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    // An encoder inserts 03 after two zeros to avoid a false start code, so 00 00 03 01 becomes 00
    // 00 01.
    if (zeros >= 2 && b == 0x03) {
      zeros = 0;
      continue;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    out.push_back(b);
  }
  while (!out.empty() && out.back() == 0) out.pop_back();
  return out;
}

std::vector<Rbsp> SplitAnnexB(const uint8_t* data, size_t size) {
  std::vector<Rbsp> units;
  size_t begin = 0;
  bool in_unit = false;
  size_t i = 0;
  while (i + 2 < size) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      // The extra zero of a four-byte start code falls into the preceding unit, where UnescapeNal
      // trims it.
      if (in_unit && i > begin) units.push_back(UnescapeNal(data + begin, i - begin));
      i += 3;
      begin = i;
      in_unit = true;
      continue;
    }
    ++i;
  }
  if (in_unit && size > begin) units.push_back(UnescapeNal(data + begin, size - begin));
  return units;
}

uint32_t BitReader::Bits(int n) {
  if (n <= 0) return 0;
  if (static_cast<size_t>(n) > size_bits_ - pos_ || pos_ > size_bits_) {
    overread_ = true;
    pos_ = size_bits_;
    return 0;
  }
  uint32_t value = 0;
  for (int i = 0; i < n; ++i) {
    const size_t p = pos_ + static_cast<size_t>(i);
    value = (value << 1) | ((data_[p >> 3] >> (7 - (p & 7))) & 1u);
  }
  pos_ += static_cast<size_t>(n);
  return value;
}

void BitReader::Skip(size_t n) {
  if (n > size_bits_ - pos_) {
    overread_ = true;
    pos_ = size_bits_;
    return;
  }
  pos_ += n;
}

uint32_t BitReader::Ue() {
  int leading_zeros = 0;
  while (!overread_ && Bits(1) == 0) {
    // With at most 31 zeros the largest value is 2^32 - 2, which fits the return type.
    if (++leading_zeros > 31) {
      overread_ = true;
      return 0;
    }
  }
  if (overread_) return 0;
  if (leading_zeros == 0) return 0;
  // For the bits 00101 two zeros give 4 - 1 = 3, plus the suffix 01, so 4.
  const uint64_t value = (uint64_t{1} << leading_zeros) - 1 + Bits(leading_zeros);
  return static_cast<uint32_t>(value);
}

int64_t BitReader::Se() {
  const int64_t k = Ue();
  // Codes 1, 2, 3, 4 map to 1, -1, 2, -2.
  return (k & 1) ? (k + 1) / 2 : -(k / 2);
}

}  // namespace h2645
}  // namespace vlm
