// A resource setup together with the bytes it is created from, as a builder hands them out.
#pragma once

#include <utility>

#include "Core/Memory.h"

namespace Oryol {

// A growable byte block in engine memory; moved, never copied.
class Buffer {
 public:
  Buffer() = default;
  Buffer(Buffer&& rhs) noexcept { take(rhs); }
  Buffer& operator=(Buffer&& rhs) noexcept {
    if (this != &rhs) {
      Clear();
      take(rhs);
    }
    return *this;
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { Clear(); }

  int Size() const { return size_; }
  int Capacity() const { return capacity_; }
  bool Empty() const { return size_ == 0; }
  const unsigned char* Data() const { return data_; }
  unsigned char* Data() { return data_; }

  // Appends numBytes of uninitialised room and returns its start.
  unsigned char* Add(int numBytes) {
    Reserve(size_ + numBytes);
    unsigned char* at = data_ + size_;
    size_ += numBytes;
    return at;
  }
  // At least this much room; the contents move to the new block.
  void Reserve(int capacity) {
    if (capacity <= capacity_) return;
    auto* block = static_cast<unsigned char*>(Memory::Alloc(capacity));
    if (data_ != nullptr) {
      Memory::Copy(data_, block, size_);
      Memory::Free(data_);
    }
    data_ = block;
    capacity_ = capacity;
  }
  void Clear() {
    if (data_ != nullptr) Memory::Free(data_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
  }

 private:
  void take(Buffer& rhs) {
    data_ = std::exchange(rhs.data_, nullptr);
    size_ = std::exchange(rhs.size_, 0);
    capacity_ = std::exchange(rhs.capacity_, 0);
  }
  int size_ = 0;
  int capacity_ = 0;
  unsigned char* data_ = nullptr;
};

template <class SETUP>
class SetupAndData {
 public:
  SetupAndData() = default;
  SetupAndData(const SETUP& setup, Buffer&& data) : Setup(setup), Data(std::move(data)) {}

  SETUP Setup;
  Buffer Data;
};

}  // namespace Oryol
