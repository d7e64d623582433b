// The inertial sample record, the stabiliser's configuration codes and its ring buffer.
#pragma once

#include <Eigen/Core>
#include <Eigen/StdVector>

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vlm {
namespace Stabilizer {

// One IMU sample: acc in standard gravities, gyro in rad/s, mag carried along untouched, time in
// seconds on the recording's clock.
struct GyroData {
  Eigen::Vector3d acc = Eigen::Vector3d::Zero();
  Eigen::Vector3d gyro = Eigen::Vector3d::Zero();
  Eigen::Vector3d mag = Eigen::Vector3d::Zero();
  double time = 0.0;
};
static_assert(sizeof(GyroData) == 80, "GyroData is ten packed doubles");

// Sensor mounting of a camera model (selects the axis map of AlignAxes).
enum GYROTYPE : int {};
// Orientation filter and batch algorithm.
enum FILTERTYPE : int {};
// Recording mode; only 1 is told apart.
enum VIDEOMODE : int {};
enum FILTERPASSTYPE : int { LOWPASS = 0, HIGHPASS = 1 };

using GyroDataVector = std::vector<GyroData, Eigen::aligned_allocator<GyroData>>;

// 35 rad/s and 20 g on all three axes at once; strict, so NaN fails.
inline constexpr double kMaxGyroNorm = 60.6217782649107;
inline constexpr double kMaxAccNorm = 34.64101615137754;

inline bool IsPlausibleSample(const GyroData& s) {
  return s.gyro.norm() < kMaxGyroNorm && s.acc.norm() < kMaxAccNorm;
}

}  // namespace Stabilizer

// Ring buffer that doubles its storage when it fills, so it is never full after an append.
template <typename T, typename Allocator = Eigen::aligned_allocator<T>>
class Deque {
 public:
  using value_type = T;

  explicit Deque(uint64_t capacity = 16) { Allocate(capacity < 1 ? 1 : capacity); }
  Deque(const Deque& other) : Deque(other.capacity_) {
    for (uint64_t i = 0; i < other.count_; ++i) data_[i] = other[i];
    count_ = other.count_;
  }
  Deque(Deque&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        capacity_(std::exchange(other.capacity_, 0)),
        count_(std::exchange(other.count_, 0)),
        first_(std::exchange(other.first_, 0)) {}
  Deque& operator=(Deque other) noexcept {
    std::swap(data_, other.data_);
    std::swap(capacity_, other.capacity_);
    std::swap(count_, other.count_);
    std::swap(first_, other.first_);
    return *this;
  }
  ~Deque() { Release(); }

  uint64_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  uint64_t capacity() const { return capacity_; }

  T& operator[](uint64_t i) { return data_[(first_ + i) % capacity_]; }
  const T& operator[](uint64_t i) const { return data_[(first_ + i) % capacity_]; }

  T& front() { return (*this)[CheckedIndex(0)]; }
  const T& front() const { return (*this)[CheckedIndex(0)]; }
  T& back() { return (*this)[CheckedIndex(count_ - 1)]; }
  const T& back() const { return (*this)[CheckedIndex(count_ - 1)]; }

  void push_back(const T& value) {
    if (capacity_ == 0) Allocate(16);  // a moved-from buffer stays usable
    data_[(first_ + count_) % capacity_] = value;
    ++count_;
    if (count_ == capacity_) Relocate(capacity_ * 2);
  }
  void pop_front() {
    if (count_ == 0) return;
    --count_;
    first_ = (first_ + 1) % capacity_;
  }
  void pop_back() {
    if (count_ > 0) --count_;
  }
  void reserve(uint64_t capacity) {
    if (capacity > capacity_) Relocate(capacity);
  }
  void clear() {
    count_ = 0;
    first_ = 0;
  }

 private:
  uint64_t CheckedIndex(uint64_t i) const {
    if (count_ == 0) throw std::out_of_range("Deque: cannot access element in empty deque");
    return i;
  }
  void Allocate(uint64_t capacity) {
    Allocator alloc;
    T* data = alloc.allocate(capacity);
    uint64_t built = 0;
    try {
      for (; built < capacity; ++built) new (data + built) T();
    } catch (...) {
      for (uint64_t i = 0; i < built; ++i) data[i].~T();
      alloc.deallocate(data, capacity);
      throw;
    }
    data_ = data;
    capacity_ = capacity;
    count_ = 0;
    first_ = 0;
  }
  void Relocate(uint64_t capacity) {
    Deque bigger(capacity);
    for (uint64_t i = 0; i < count_; ++i) bigger.data_[i] = (*this)[i];
    bigger.count_ = count_;
    *this = std::move(bigger);
  }
  void Release() {
    if (data_ == nullptr) return;
    for (uint64_t i = 0; i < capacity_; ++i) data_[i].~T();
    Allocator().deallocate(data_, capacity_);
    data_ = nullptr;
  }

  T* data_ = nullptr;
  uint64_t capacity_ = 0;
  uint64_t count_ = 0;
  uint64_t first_ = 0;
};

}  // namespace vlm
