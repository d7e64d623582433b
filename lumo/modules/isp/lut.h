// A one-dimensional lookup table: tone curves (8-bit entries) and histograms (counts).
#pragma once

#include <algorithm>
#include <utility>

namespace lumo {

template <typename T>
struct LUT {
  T* data = nullptr;  // owned
  int size = 0;       // entry count
  int max_index = 0;  // largest valid index; lookups clamp to it

  LUT() = default;
  ~LUT() { delete[] data; }
  LUT(const LUT&) = delete;
  LUT& operator=(const LUT&) = delete;
  LUT(LUT&& o) noexcept { *this = std::move(o); }
  LUT& operator=(LUT&& o) noexcept {
    std::swap(data, o.data);
    std::swap(size, o.size);
    std::swap(max_index, o.max_index);
    return *this;
  }

  // Releases the previous entries and allocates `count` zeroed ones.
  void Reset(int count) {
    delete[] data;
    data = nullptr;
    size = 0;
    max_index = 0;
    if (count <= 0) return;
    data = new T[count]();
    size = count;
    max_index = count - 1;
  }

  bool empty() const { return data == nullptr || size <= 0; }
  T operator[](long index) const {
    return data[std::clamp<long>(index, 0, static_cast<long>(max_index))];
  }
};

}  // namespace lumo
