// In-memory archive streams of the view-direction classes. An archive is a plain concatenation
// of values in host byte order, without padding or type tags: each class writes a class-name
// string and then its fields in a fixed order, and reads them back in the same order.
//
//   vlm::mem_ostream<> out;
//   out.writeString("ProjectBoundry").writeQuaternion(q) << int32_t(7) << 0.5;
//   vlm::mem_istream<> in(out.data());
//   int32_t length = 0;
//   in.readValue4(&length);   // throws std::runtime_error at a premature end
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "lens/camera_params.h"
#include "logging/llog.h"

namespace vlm {

// The template argument names the byte order; only little-endian hosts
// (std::integral_constant<bool, true>) are built.
template <class LittleEndian = std::integral_constant<bool, true>>
class mem_ostream {
  static_assert(LittleEndian::value, "big-endian archives are not built");

 public:
  const std::vector<char>& data() const { return buffer_; }

  // Any fixed-size value: its bytes.
  template <class T, class = std::enable_if_t<std::is_arithmetic_v<T>>>
  mem_ostream& operator<<(T value) {
    append(&value, sizeof(value));
    return *this;
  }

  // A 32-bit signed length, then the characters without terminator.
  mem_ostream& writeString(const std::string& s) {
    LCHECK_LE(s.size(), static_cast<size_t>(INT32_MAX)) << "string too long for an archive";
    const int32_t length = static_cast<int32_t>(s.size());
    append(&length, sizeof(length));
    append(s.data(), s.size());
    return *this;
  }

  mem_ostream& writeVector3(const Eigen::Vector3d& v) {
    return *this << v.x() << v.y() << v.z();
  }

  // x, y, z, w: the storage order, not the order of Eigen's constructor.
  mem_ostream& writeQuaternion(const Eigen::Quaterniond& q) {
    return *this << q.x() << q.y() << q.z() << q.w();
  }

  // As a 2 x 1 matrix: row count 2 and column count 1 as 64-bit sizes, then the values.
  mem_ostream& writeMatrix2x1(const Eigen::Vector2d& v) {
    return *this << uint64_t{2} << uint64_t{1} << v.x() << v.y();
  }

  // Row and column counts 2 and 1, then the two 4-byte values.
  mem_ostream& writeVector2i(const Eigen::Vector2i& v) {
    return *this << uint64_t{2} << uint64_t{1} << int32_t{v.x()} << int32_t{v.y()};
  }

  // Row and column counts 3 and 3, then the values row by row.
  mem_ostream& writeMatrix3(const Eigen::Matrix3d& m) {
    *this << uint64_t{3} << uint64_t{3};
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) *this << m(r, c);
    }
    return *this;
  }

  // A lens record's optics: principal point, distortion (count, values), focal lengths, lens
  // type, camera model, image size and xi.
  mem_ostream& writeLensIntrinsics(const VelmoraLens::CameraParams& p) {
    writeMatrix2x1(Eigen::Vector2d(p.cx, p.cy));
    *this << static_cast<uint64_t>(p.distortion.size());
    for (Eigen::Index i = 0; i < p.distortion.size(); ++i) *this << p.distortion[i];
    *this << p.fx << p.fy << int32_t{p.lensType} << int32_t{p.modelType};
    writeVector2i(Eigen::Vector2i(p.width, p.height));
    return *this << p.xi;
  }

  // The rest of a lens record: mirror flag, rotation, translation (no header), lens version.
  mem_ostream& writeLensExtrinsics(const VelmoraLens::CameraParams& p) {
    *this << int32_t{p.flip};
    writeMatrix3(p.rotation);
    writeVector3(p.translation);
    return *this << int32_t{p.lensVersion};
  }

 private:
  void append(const void* bytes, size_t length) {
    const char* p = static_cast<const char*>(bytes);
    buffer_.insert(buffer_.end(), p, p + length);
  }

  std::vector<char> buffer_;
};

// Reads an archive held elsewhere; the bytes must outlive the stream.
template <class LittleEndian = std::integral_constant<bool, true>>
class mem_istream {
  static_assert(LittleEndian::value, "big-endian archives are not built");

 public:
  mem_istream(const char* begin, const char* end) : begin_(begin), size_(end - begin) {}
  explicit mem_istream(const std::vector<char>& bytes)
      : mem_istream(bytes.data(), bytes.data() + bytes.size()) {}

  uint64_t position() const { return position_; }

  // Each read copies its bytes and advances, or throws "Premature end of array!" and stays.
  uint64_t readValue8(void* out) {
    uint64_t v = 0;
    read(&v, 8);
    std::memcpy(out, &v, 8);
    return v;
  }
  void readValue4(void* out) { read(out, 4); }
  void readSize(uint64_t* out) { read(out, 8); }
  // An element count that the remaining bytes can hold, `elementSize` bytes each, so that a
  // corrupt count never reserves memory: throws "Premature end of array!" (and stays) otherwise.
  void readCount(uint64_t* out, uint64_t elementSize) {
    const uint64_t start = position_;
    uint64_t count = 0;
    read(&count, 8);
    const uint64_t size = elementSize > 0 ? elementSize : 1;
    if (count > (size_ - position_) / size) {
      position_ = start;
      throw std::runtime_error("Premature end of array!");
    }
    *out = count;
  }
  void readString(std::string& out, unsigned length) {
    check(length);
    out.assign(begin_ + position_, length);
    position_ += length;
  }
  // The stored row and column counts are read and not checked.
  void readMatrix2x1(Eigen::Vector2d& v) {
    uint64_t rows = 0, cols = 0;
    readSize(&rows);
    readSize(&cols);
    readValue8(&v.x());
    readValue8(&v.y());
  }

  // The lens-record readers check their headers: false when the stored counts are not the
  // shape they read (the values are then not read).
  bool readVector2i(Eigen::Vector2i& v) {
    if (!readShape(2, 1)) return false;
    readValue4(&v.x());
    readValue4(&v.y());
    return true;
  }
  bool readMatrix3(Eigen::Matrix3d& m) {
    if (!readShape(3, 3)) return false;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) readValue8(&m(r, c));
    }
    return true;
  }

  // The fields writeLensIntrinsics wrote, into `p`. False for a wrong header or more than
  // kMaxLensCoefficients distortion coefficients; `p` may then be partly written.
  static constexpr uint64_t kMaxLensCoefficients = 16;
  bool readLensIntrinsics(VelmoraLens::CameraParams& p) {
    if (!readShape(2, 1)) return false;
    readValue8(&p.cx);
    readValue8(&p.cy);
    uint64_t count = 0;
    readSize(&count);
    if (count > kMaxLensCoefficients) return false;
    p.distortion.resize(static_cast<Eigen::Index>(count));
    for (Eigen::Index i = 0; i < p.distortion.size(); ++i) readValue8(&p.distortion[i]);
    readValue8(&p.fx);
    readValue8(&p.fy);
    readValue4(&p.lensType);
    readValue4(&p.modelType);
    Eigen::Vector2i size;
    if (!readVector2i(size)) return false;
    p.width = size.x();
    p.height = size.y();
    readValue8(&p.xi);
    return true;
  }

 private:
  void check(uint64_t length) const {
    // The position must lie before the end even for an empty read.
    if (!(position_ < size_ && position_ + length <= size_)) {
      throw std::runtime_error("Premature end of array!");
    }
  }
  bool readShape(uint64_t rows, uint64_t cols) {
    uint64_t r = 0, c = 0;
    readSize(&r);
    readSize(&c);
    return r == rows && c == cols;
  }
  void read(void* out, uint64_t length) {
    check(length);
    std::memcpy(out, begin_ + position_, length);
    position_ += length;
  }

  const char* begin_;
  uint64_t size_;
  uint64_t position_ = 0;
};

}  // namespace vlm
