// Reading H.264 and HEVC NAL units: the start-code and length-prefixed layouts, emulation
// prevention, and a bounds-checked Exp-Golomb bit reader. Internal to the parameter-set readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vlm {
namespace h2645 {

// One NAL unit as its RBSP: header bytes included, emulation-prevention bytes removed and
// trailing zero bytes dropped.
using Rbsp = std::vector<uint8_t>;

Rbsp UnescapeNal(const uint8_t* data, size_t size);

// The NAL units of Annex B data (each from its header to the next start code).
std::vector<Rbsp> SplitAnnexB(const uint8_t* data, size_t size);

// Reads MSB first; a read past the end yields zeros and marks the reader overread.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_bits_(size * 8) {}

  uint32_t Bits(int n);  // 0 <= n <= 32
  bool Flag() { return Bits(1) != 0; }
  void Skip(size_t n);
  // ue(v) of up to 32 bits; a longer code overreads.
  uint32_t Ue();
  int64_t Se();

  bool overread() const { return overread_; }
  int64_t BitsLeft() const { return static_cast<int64_t>(size_bits_) - static_cast<int64_t>(pos_); }

 private:
  const uint8_t* data_;
  size_t size_bits_;
  size_t pos_ = 0;
  bool overread_ = false;
};

}  // namespace h2645
}  // namespace vlm
