// The field readers and writers of the footage-filter archive records. Every count is checked
// against the bytes left before anything is reserved for it.
#pragma once

#include <Eigen/Geometry>
#include <cstdint>
#include <string>
#include <vector>

#include "lens/geometry_wrapper.h"
#include "lens/mem_stream.h"

namespace vlm {
namespace footage_archive {

// A stored bool is one byte; any non-zero byte reads as true.
inline bool ReadBool(mem_istream<>& in) {
  std::string byte;
  in.readString(byte, 1);
  return byte[0] != 0;
}

inline double ReadF64(mem_istream<>& in) {
  double v = 0;
  in.readValue8(&v);
  return v;
}

inline int32_t ReadI32(mem_istream<>& in) {
  int32_t v = 0;
  in.readValue4(&v);
  return v;
}

inline Eigen::Vector3d ReadVector3(mem_istream<>& in) {
  Eigen::Vector3d v;
  for (int i = 0; i < 3; ++i) in.readValue8(&v[i]);
  return v;
}

inline Eigen::Quaterniond ReadQuaternion(mem_istream<>& in) {
  Eigen::Quaterniond q;
  for (int i = 0; i < 4; ++i) in.readValue8(&q.coeffs()[i]);  // x, y, z, w
  return q;
}

// A 64-bit count, then the values.
template <class Vector>
void WriteDoubles(mem_ostream<>& out, const Vector& values) {
  out << static_cast<uint64_t>(values.size());
  for (double v : values) out << v;
}
template <class Vector>
void WriteQuaternions(mem_ostream<>& out, const Vector& values) {
  out << static_cast<uint64_t>(values.size());
  for (const Eigen::Quaterniond& q : values) out.writeQuaternion(q);
}
template <class Vector>
void WriteVectors3(mem_ostream<>& out, const Vector& values) {
  out << static_cast<uint64_t>(values.size());
  for (const Eigen::Vector3d& v : values) out.writeVector3(v);
}

template <class Vector>
void ReadDoubles(mem_istream<>& in, Vector& values) {
  uint64_t count = 0;
  in.readCount(&count, 8);
  values.resize(count);
  for (double& v : values) in.readValue8(&v);
}
template <class Vector>
void ReadQuaternions(mem_istream<>& in, Vector& values) {
  uint64_t count = 0;
  in.readCount(&count, 32);
  values.resize(count);
  for (Eigen::Quaterniond& q : values) q = ReadQuaternion(in);
}
template <class Vector>
void ReadVectors3(mem_istream<>& in, Vector& values) {
  uint64_t count = 0;
  in.readCount(&count, 24);
  values.resize(count);
  for (Eigen::Vector3d& v : values) v = ReadVector3(in);
}

}  // namespace footage_archive
}  // namespace vlm
