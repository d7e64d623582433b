/*
 * Converts float components to the stored form of a vertex format and appends them at the
 * destination, returning the advanced pointer so that calls can be chained. The overloads differ
 * by component count, and the three-component one falls back on the four-component one. Integer
 * formats go through cut or norm, which clamp before converting, and put stores each result.
 */
#include "Assets/Gfx/VertexWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace Oryol {

namespace {

// Copying bytes lets dst have any alignment, which a store through a T pointer would not.
template <class T>
unsigned char* put(unsigned char* dst, T value) {
  std::memcpy(dst, &value, sizeof(T));
  return dst + sizeof(T);
}

// Clamped first, then the fraction cut off.
template <class T>
T cut(float v, float lo, float hi) {
  // Converting a float outside T's range is undefined, so the clamp has to come before the cast.
  // 1.9 becomes 1 and -1.9 becomes -1.
  return static_cast<T>(std::clamp(v, lo, hi));
}

// Clamped first, then scaled and rounded half away from zero.
template <class T>
T norm(float v, float lo, float hi, float scale) {
  // For signed bytes 0.5 * 127 = 63.5 gives 64, and -0.5 gives -64.
  return static_cast<T>(std::round(std::clamp(v, lo, hi) * scale));
}

}  // namespace

unsigned char* VertexWriter::Write(unsigned char* dst, VertexFormat::Code format, float x,
                                   float y) {
  switch (format) {
    case VertexFormat::Float2:
      dst = put(dst, x);
      return put(dst, y);
    case VertexFormat::Short2:
      dst = put(dst, cut<int16_t>(x, -32768.0f, 32767.0f));
      return put(dst, cut<int16_t>(y, -32768.0f, 32767.0f));
    case VertexFormat::Short2N:
      dst = put(dst, norm<int16_t>(x, -1.0f, 1.0f, 32767.0f));
      return put(dst, norm<int16_t>(y, -1.0f, 1.0f, 32767.0f));
    default:
      return nullptr;
  }
}

unsigned char* VertexWriter::Write(unsigned char* dst, VertexFormat::Code format, float x,
                                   float y, float z) {
  if (format == VertexFormat::Float3) {
    dst = put(dst, x);
    dst = put(dst, y);
    return put(dst, z);
  }
  // Float2 and the other two-component formats end in null here too, as the four-component write
  // does not take them.
  return Write(dst, format, x, y, z, 0.0f);
}

unsigned char* VertexWriter::Write(unsigned char* dst, VertexFormat::Code format, float x,
                                   float y, float z, float w) {
  const float v[4] = {x, y, z, w};
  switch (format) {
    case VertexFormat::Float4:
      for (float c : v) dst = put(dst, c);
      return dst;
    case VertexFormat::Byte4:
      for (float c : v) dst = put(dst, cut<int8_t>(c, -128.0f, 127.0f));
      return dst;
    case VertexFormat::Byte4N:
      for (float c : v) dst = put(dst, norm<int8_t>(c, -1.0f, 1.0f, 127.0f));
      return dst;
    case VertexFormat::UByte4:
      for (float c : v) dst = put(dst, cut<uint8_t>(c, 0.0f, 255.0f));
      return dst;
    case VertexFormat::UByte4N:
      for (float c : v) dst = put(dst, norm<uint8_t>(c, 0.0f, 1.0f, 255.0f));
      return dst;
    case VertexFormat::Short4:
      for (float c : v) dst = put(dst, cut<int16_t>(c, -32768.0f, 32767.0f));
      return dst;
    case VertexFormat::Short4N:
      for (float c : v) dst = put(dst, norm<int16_t>(c, -1.0f, 1.0f, 32767.0f));
      return dst;
    case VertexFormat::UInt10_2N: {
      // x lands in the lowest ten bits and w in the top two. The clamps keep each field within its
      // width, so none spills into its neighbour: 0.5 gives 512 in a ten-bit field and 2 in w.
      const uint32_t word = norm<uint32_t>(x, 0.0f, 1.0f, 1023.0f) |
                            (norm<uint32_t>(y, 0.0f, 1.0f, 1023.0f) << 10) |
                            (norm<uint32_t>(z, 0.0f, 1.0f, 1023.0f) << 20) |
                            (norm<uint32_t>(w, 0.0f, 1.0f, 3.0f) << 30);
      return put(dst, word);
    }
    default:
      return nullptr;
  }
}

}  // namespace Oryol
