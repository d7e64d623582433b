// The byte view and byte buffer of the probe cache.
//
//   rtc::BufferT<uint8_t> buffer(0, 1024);      // size 0, room for 1024
//   buffer.AppendData(bytes, n);                // grows to max(needed, 1.5 x capacity)
//   rtc::ArrayView<const uint8_t> view(buffer.data(), buffer.size());
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

#include "logging/llog.h"

namespace rtc {

// A non-owning (pointer, length) view. An empty view holds a null pointer.
template <typename T>
class ArrayView {
 public:
  // A default view is already in the empty state the sized constructor produces: null pointer,
  // size 0.
  ArrayView() = default;
  // A zero size drops the caller's pointer, so data() == nullptr and size() == 0 hold together;
  // the check then tests for the one remaining mismatch, a null pointer with a nonzero size.
  ArrayView(T* data, size_t size) : data_(size == 0 ? nullptr : data), size_(size) {
    LCHECK_OP_TEXT("CHECK_EQ(!this->data() , this->size() == 0)", !this->data(),
                   this->size() == 0, ==);
  }
  // Comparing array pointers admits only qualification changes such as uint8_t to const uint8_t. A
  // derived-to-base conversion stays out, because indexing would then use the wrong element
  // stride.
  template <typename U,
            typename = std::enable_if_t<std::is_convertible<U (*)[], T (*)[]>::value>>
  ArrayView(const ArrayView<U>& other) : ArrayView(other.data(), other.size()) {}

  T* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* begin() const { return data_; }
  T* end() const { return data_ + size_; }
  T& operator[](size_t index) const { return data_[index]; }

 private:
  T* data_ = nullptr;
  size_t size_ = 0;
};

// An owning, movable byte buffer: `size` bytes in use out of `capacity`.
template <typename T>
class BufferT {
  // Elements are moved with memcpy in AppendData and Reserve, which is only defined for trivially
  // copyable types.
  static_assert(std::is_trivially_copyable<T>::value, "BufferT holds plain values");

 public:
  BufferT() = default;
  BufferT(size_t size, size_t capacity) : size_(size), capacity_(capacity < size ? size : capacity) {
    // The trailing () zero-fills the block, so the first `size` elements are readable before
    // anything is stored. Storage that comes from Reserve is not filled.
    if (capacity_ > 0) data_.reset(new T[capacity_]());
    if (data_ == nullptr) size_ = capacity_ = 0;
    LCHECK(IsConsistent());
  }
  BufferT(const T* data, size_t size) : BufferT(size_t{0}, size) { AppendData(data, size); }
  // A moved-from unique_ptr is null, so the counters of the source must become 0 as well or its
  // next IsConsistent() would fail. The source ends up as an empty buffer that can be used again.
  BufferT(BufferT&& other) noexcept
      : size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)),
        data_(std::move(other.data_)) {}
  BufferT& operator=(BufferT&& other) noexcept {
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    data_ = std::move(other.data_);
    return *this;
  }
  BufferT(const BufferT&) = delete;
  BufferT& operator=(const BufferT&) = delete;

  T* data() {
    LCHECK(IsConsistent());
    return data_.get();
  }
  const T* data() const {
    LCHECK(IsConsistent());
    return data_.get();
  }
  size_t size() const {
    LCHECK(IsConsistent());
    return size_;
  }
  size_t capacity() const {
    LCHECK(IsConsistent());
    return capacity_;
  }

  // Resetting the size first makes AppendData overwrite from the start and reuse the allocation
  // when the new data fits. The source must lie outside this buffer, as memcpy allows no overlap.
  void SetData(const T* data, size_t size) {
    LCHECK(IsConsistent());
    size_ = 0;
    AppendData(data, size);
  }

  // The source must not point into this buffer: when it grows, Reserve frees the old storage
  // before the copy reads from it.
  void AppendData(const T* data, size_t size) {
    LCHECK(IsConsistent());
    if (size == 0) return;
    const size_t needed = size_ + size;
    if (needed > capacity_) {
      // With capacity 1024 and 1000 bytes used, appending 100 needs 1100 and gets 1536; appending
      // 2000 needs 3000, more than 1536, and gets exactly 3000.
      const size_t grown = capacity_ + capacity_ / 2;
      Reserve(needed > grown ? needed : grown);
    }
    std::memcpy(data_.get() + size_, data, size * sizeof(T));
    size_ = needed;
  }

  // The allocation stays, so data() can be non-null while size() is 0.
  void Clear() {
    LCHECK(IsConsistent());
    size_ = 0;
  }

 private:
  // Only the first size_ elements are carried over and the rest is uninitialized. The new capacity
  // must not be below size_, which AppendData ensures by asking for at least `needed`.
  void Reserve(size_t capacity) {
    std::unique_ptr<T[]> grown(new T[capacity]);
    if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_ * sizeof(T));
    data_ = std::move(grown);
    capacity_ = capacity;
  }

  // Without storage both counters must be 0; with storage the used part may not exceed the
  // capacity.
  bool IsConsistent() const {
    return data_ == nullptr ? (size_ == 0 && capacity_ == 0) : size_ <= capacity_;
  }

  size_t size_ = 0;
  size_t capacity_ = 0;
  std::unique_ptr<T[]> data_;
};

}  // namespace rtc
