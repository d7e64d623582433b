/*
 * Checks the bytes that the vertex writer stores, the pointer it returns and that it leaves other
 * memory alone. Integer formats run from a table whose expected values are compared after Stored
 * decodes the buffer into plain integers. Float formats are compared directly, and unsupported
 * pairs of format and component count must return null. Buffers are prefilled with a marker byte
 * so that stray writes show up.
 */
#include "Assets/Gfx/VertexWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace Oryol;

namespace {

// Copies the bytes out instead of casting the pointer, so p needs no alignment for T.
template <class T>
std::vector<T> As(const unsigned char* p, int n) {
  std::vector<T> out(static_cast<size_t>(n));
  std::memcpy(out.data(), p, sizeof(T) * size_t(n));
  return out;
}

// One write and its outcome. Components beyond numComponents are not passed to the writer.
struct Case {
  const char* what;
  VertexFormat::Code format;
  int numComponents;  // which Write is called
  float x, y, z, w;
  std::vector<int64_t> expected;  // stored values, in the format's component type
  int bytes;
};

// Widens each component to int64_t, so signed and unsigned formats share one type of expected
// list. A format without a case gives an empty list.
std::vector<int64_t> Stored(VertexFormat::Code format, const unsigned char* p) {
  std::vector<int64_t> out;
  switch (format) {
    case VertexFormat::Byte4:
    case VertexFormat::Byte4N:
      for (int8_t v : As<int8_t>(p, 4)) out.push_back(v);
      break;
    case VertexFormat::UByte4:
    case VertexFormat::UByte4N:
      for (uint8_t v : As<uint8_t>(p, 4)) out.push_back(v);
      break;
    case VertexFormat::Short2:
    case VertexFormat::Short2N:
      for (int16_t v : As<int16_t>(p, 2)) out.push_back(v);
      break;
    case VertexFormat::Short4:
    case VertexFormat::Short4N:
      for (int16_t v : As<int16_t>(p, 4)) out.push_back(v);
      break;
    case VertexFormat::UInt10_2N: {
      const uint32_t word = As<uint32_t>(p, 1)[0];
      // Undoes the packing from the low bits up: three ten-bit fields, then the two bits left at
      // the top.
      out = {word & 1023u, (word >> 10) & 1023u, (word >> 20) & 1023u, word >> 30};
      break;
    }
    default:
      break;
  }
  return out;
}

TEST(VertexWriterTest, IntegerFormatsClampScaleAndRound) {
  // Inputs sit on the edges of clamping and rounding. For example, 0.004 * 127 = 0.508 rounds to
  // 1, 0.1 * 1023 = 102.3 to 102, and 0.25 * 32767 = 8191.75 to 8192. The three-component rows
  // carry w = 9, which must not reach the output: the stored w is 0.
  const Case cases[] = {
      {"Byte4N clamps and rounds", VertexFormat::Byte4N, 4, -2, 0.5f, 0.25f, 1, {-127, 64, 32, 127}, 4},
      {"Byte4N half away from zero", VertexFormat::Byte4N, 4, -0.5f, -1, 0, 0.004f, {-64, -127, 0, 1}, 4},
      {"Byte4 cuts the fraction", VertexFormat::Byte4, 4, -200, 1.9f, -1.9f, 300, {-128, 1, -1, 127}, 4},
      {"UByte4N 0.5 is 128", VertexFormat::UByte4N, 4, 0.5f, -1, 2, 0.2f, {128, 0, 255, 51}, 4},
      {"UByte4 clamps", VertexFormat::UByte4, 4, -3, 254.9f, 1000, 7.5f, {0, 254, 255, 7}, 4},
      {"Short2 clamps", VertexFormat::Short2, 2, -40000, 40000.5f, 0, 0, {-32768, 32767}, 4},
      {"Short2N rounds", VertexFormat::Short2N, 2, 0.5f, -3, 0, 0, {16384, -32767}, 4},
      {"Short4 cuts", VertexFormat::Short4, 4, 1.5f, -1.5f, 32767.9f, -32768.9f, {1, -1, 32767, -32768}, 8},
      {"Short4N", VertexFormat::Short4N, 4, 1, -1, 0.25f, 2, {32767, -32767, 8192, 32767}, 8},
      {"UInt10_2N packs four fields", VertexFormat::UInt10_2N, 4, 1, 0, 0.5f, 1, {1023, 0, 512, 3}, 4},
      {"UInt10_2N clamps", VertexFormat::UInt10_2N, 4, 2, -1, 0.1f, 0.5f, {1023, 0, 102, 2}, 4},
      {"three components: w is 0", VertexFormat::UByte4N, 3, 1, 1, 1, 9, {255, 255, 255, 0}, 4},
      {"three components into Short4N", VertexFormat::Short4N, 3, 0.5f, 0.5f, 0.5f, 9,
       {16384, 16384, 16384, 0}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unsigned char buf[20];
    std::memset(buf, 0xAB, sizeof(buf));
    // Stays null if no branch below matches the component count, which then fails the pointer
    // check.
    unsigned char* end = nullptr;
    if (c.numComponents == 2) end = VertexWriter::Write(buf, c.format, c.x, c.y);
    if (c.numComponents == 3) end = VertexWriter::Write(buf, c.format, c.x, c.y, c.z);
    if (c.numComponents == 4) end = VertexWriter::Write(buf, c.format, c.x, c.y, c.z, c.w);
    // Stops this test on a mismatch, because the checks below rely on the write having the
    // expected length.
    ASSERT_EQ(end, buf + c.bytes);
    EXPECT_EQ(Stored(c.format, buf), c.expected);
    // The byte right after the attribute must still hold the marker.
    EXPECT_EQ(buf[c.bytes], 0xAB);
  }
}

// 40000 lies beyond the 16-bit range and must come back unchanged, as float formats are not
// clamped.
TEST(VertexWriterTest, FloatFormatsStoreTheValues) {
  unsigned char buf[20];
  EXPECT_EQ(VertexWriter::Write(buf, VertexFormat::Float2, 1.5f, -2.0f), buf + 8);
  EXPECT_EQ(As<float>(buf, 2), (std::vector<float>{1.5f, -2.0f}));
  EXPECT_EQ(VertexWriter::Write(buf, VertexFormat::Float3, 1, 2, 3), buf + 12);
  EXPECT_EQ(As<float>(buf, 3), (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(VertexWriter::Write(buf, VertexFormat::Float4, 1, 2, 3, 40000), buf + 16);
  EXPECT_EQ(As<float>(buf, 4), (std::vector<float>{1, 2, 3, 40000}));
}

// Covers formats that no overload takes, such as Float, and formats handed to an overload of the
// wrong size, such as Float3 with two or four components.
TEST(VertexWriterTest, FormatsAWriteDoesNotHandleWriteNothing) {
  struct Refused {
    const char* what;
    VertexFormat::Code format;
    int numComponents;
  };
  const Refused cases[] = {
      {"Float, two", VertexFormat::Float, 2},     {"Float, three", VertexFormat::Float, 3},
      {"Float, four", VertexFormat::Float, 4},    {"Float3, two", VertexFormat::Float3, 2},
      {"Float4, two", VertexFormat::Float4, 2},   {"UByte4N, two", VertexFormat::UByte4N, 2},
      {"Short2, four", VertexFormat::Short2, 4},  {"Float2, three", VertexFormat::Float2, 3},
      {"Short2N, four", VertexFormat::Short2N, 4}, {"Float3, four", VertexFormat::Float3, 4},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.what);
    unsigned char buf[16];
    std::memset(buf, 0xAB, sizeof(buf));
    unsigned char* end = nullptr;
    if (c.numComponents == 2) end = VertexWriter::Write(buf, c.format, 1, 1);
    if (c.numComponents == 3) end = VertexWriter::Write(buf, c.format, 1, 1, 1);
    if (c.numComponents == 4) end = VertexWriter::Write(buf, c.format, 1, 1, 1, 1);
    EXPECT_EQ(end, nullptr);
    // The whole buffer is checked, since a refused write must not leave part of an attribute
    // behind.
    for (unsigned char b : buf) EXPECT_EQ(b, 0xAB);
  }
}

}  // namespace
