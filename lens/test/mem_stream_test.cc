/*
 * Checks the byte layout that mem_ostream writes and how mem_istream reads it back. Values are
 * stored raw and without padding; a string is preceded by a four-byte length and a matrix by two
 * eight-byte counts, while quaternions and vectors carry no header. The reader has to ask for the
 * same types in the same order, because the bytes hold no type marks. A read past the end throws,
 * and most of the reader tests look at what position and target hold afterwards.
 */
#include "lens/mem_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes BytesOf(const vlm::mem_ostream<>& out) {
  return Bytes(out.data().begin(), out.data().end());
}

// Copies the value's memory as it is, so T must be trivially copyable and the expected bytes
// follow the byte order of the machine.
template <class T>
Bytes Raw(T value) {
  Bytes b(sizeof(T));
  std::memcpy(b.data(), &value, sizeof(T));
  return b;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Takes the read as a callable so that the throw happens inside the try block. The message is
// compared as well as the type; an exception of another type escapes and fails the test.
void ExpectPrematureEnd(const std::function<void()>& read) {
  try {
    read();
    FAIL() << "read past the end did not throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Premature end of array!");
  }
}

TEST(MemOstream, WritesTheArchiveBytesExactly) {
  {
    vlm::mem_ostream<> out;
    out.writeString("ProjectBoundry");
    // The length 14 is 0x0E in the lowest byte first, and no terminating zero follows the text.
    const Bytes expected = {0x0E, 0, 0, 0, 'P', 'r', 'o', 'j', 'e', 'c', 't',
                            'B', 'o', 'u', 'n', 'd', 'r', 'y'};
    EXPECT_EQ(BytesOf(out), expected);
  }
  {
    vlm::mem_ostream<> out;
    out.writeString("");
    EXPECT_EQ(BytesOf(out), Bytes({0, 0, 0, 0}));
  }
  {
    vlm::mem_ostream<> out;
    out.writeMatrix2x1(Eigen::Vector2d(1.5, -2.0));
    EXPECT_EQ(BytesOf(out), Concat({Raw<uint64_t>(2), Raw<uint64_t>(1), Raw(1.5), Raw(-2.0)}));
  }
  {
    // Storage order x, y, z, w; Eigen's constructor takes w first.
    vlm::mem_ostream<> out;
    out.writeQuaternion(Eigen::Quaterniond(4, 1, 2, 3)).writeVector3(Eigen::Vector3d(5, 6, 7));
    EXPECT_EQ(BytesOf(out), Concat({Raw(1.0), Raw(2.0), Raw(3.0), Raw(4.0), Raw(5.0), Raw(6.0),
                                    Raw(7.0)}));
    vlm::mem_ostream<> identity;
    identity.writeQuaternion(Eigen::Quaterniond::Identity());
    EXPECT_EQ(BytesOf(identity), Concat({Raw(0.0), Raw(0.0), Raw(0.0), Raw(1.0)}));
  }
  {
    vlm::mem_ostream<> out;
    // The braces pin the integer widths: 4 + 8 + 4 + 1 + 1 + 8 = 26 bytes in all.
    out << int32_t{-2} << 0.25 << 1.5f << true << 'x' << uint64_t{9};
    EXPECT_EQ(BytesOf(out), Concat({Raw<int32_t>(-2), Raw(0.25), Raw(1.5f), Bytes{1}, Bytes{'x'},
                                    Raw<uint64_t>(9)}));
  }
}

TEST(MemIstream, ReadsWhatWasWrittenAndStopsAtTheEnd) {
  vlm::mem_ostream<> out;
  out.writeString("abc").writeMatrix2x1(Eigen::Vector2d(3, 4)) << 2.5;
  vlm::mem_istream<> in(out.data());
  int32_t length = 0;
  // readString does not read the length itself; it has to be taken from the stream first and
  // passed in.
  in.readValue4(&length);
  std::string s = "old";
  in.readString(s, static_cast<unsigned>(length));
  EXPECT_EQ(s, "abc");
  Eigen::Vector2d v;
  in.readMatrix2x1(v);
  EXPECT_EQ(v, Eigen::Vector2d(3, 4));
  double d = 0;
  // The value arrives twice: converted into d, and as its raw 64 bits in the return value.
  const uint64_t bits = in.readValue8(&d);
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(std::memcmp(&bits, &d, 8), 0);
  EXPECT_EQ(in.position(), out.data().size());
  ExpectPrematureEnd([&] { in.readValue4(&length); });
}

TEST(MemIstream, AShortReadThrowsAndKeepsThePosition) {
  const std::vector<char> eight(8, 1), four(4, 1);
  {
    vlm::mem_istream<> in(eight);
    uint64_t v = 0;
    in.readValue8(&v);
    EXPECT_EQ(in.position(), 8u);
    int32_t i = 0;
    ExpectPrematureEnd([&] { in.readValue4(&i); });
    EXPECT_EQ(in.position(), 8u);
  }
  {
    vlm::mem_istream<> in(four);
    uint64_t v = 7;
    // Four bytes are there but eight are needed, so nothing is consumed and v keeps its 7.
    ExpectPrematureEnd([&] { in.readValue8(&v); });
    EXPECT_EQ(in.position(), 0u);
    EXPECT_EQ(v, 7u);
  }
  {
    // An empty string reads before the end only.
    vlm::mem_istream<> in(four);
    std::string s = "kept";
    in.readString(s, 0);
    EXPECT_EQ(s, "");
    in.readString(s, 4);
    // At the very end even a read of zero characters throws, although it succeeded at position 0.
    ExpectPrematureEnd([&] { in.readString(s, 0); });
    EXPECT_EQ(in.position(), 4u);
  }
  {
    // A huge length from damaged data is refused without reading.
    vlm::mem_istream<> in(eight);
    std::string s;
    ExpectPrematureEnd([&] { in.readString(s, 0xFFFFFFFFu); });
  }
}

TEST(MemIstream, ACountMustFitTheBytesLeft) {
  struct Case {
    uint64_t count, elementSize;
    size_t tail;  // bytes after the count
    bool fits;
  } cases[] = {
      {0, 8, 0, true},          // nothing follows and nothing is needed
      {3, 8, 24, true},         // exactly enough
      {3, 8, 23, false},        // one byte short
      {2, 32, 64, true},
      {1ull << 40, 32, 64, false},
      {UINT64_MAX, 8, 64, false},     // count * size would wrap around
      {UINT64_MAX / 2, 3, 64, false},
      {5, 0, 5, true},          // a zero element size counts as one byte
      {6, 0, 5, false},
  };
  // A count passes if count times element size fits the bytes behind it: 3 x 8 needs 24, so a tail
  // of 24 passes and 23 does not. On success the stream stands just after the count, at 8; on
  // refusal it goes back to 0 and the target keeps 99.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " x " + std::to_string(c.elementSize));
    vlm::mem_ostream<> out;
    out << c.count;
    for (size_t i = 0; i < c.tail; ++i) out << uint8_t{0};
    vlm::mem_istream<> in(out.data());
    uint64_t count = 99;
    if (c.fits) {
      in.readCount(&count, c.elementSize);
      EXPECT_EQ(count, c.count);
      EXPECT_EQ(in.position(), 8u);
    } else {
      ExpectPrematureEnd([&] { in.readCount(&count, c.elementSize); });
      EXPECT_EQ(count, 99u);
      EXPECT_EQ(in.position(), 0u);
    }
  }
  vlm::mem_istream<> empty(std::vector<char>(4, 0));
  uint64_t count = 0;
  ExpectPrematureEnd([&] { empty.readCount(&count, 8); });
}

TEST(MemIstream, MatrixCountsAreNotCheckedAndAShortMatrixKeepsWhatWasRead) {
  vlm::mem_ostream<> out;
  // The first record claims 7 by 3 but holds two values, which is all a 2x1 read takes. The second
  // claims 2 by 1 and holds one value, so 5 replaces the first element and the earlier 2 stays in
  // the second.
  out << uint64_t{7} << uint64_t{3} << 1.0 << 2.0 << uint64_t{2} << uint64_t{1} << 5.0;
  vlm::mem_istream<> in(out.data());
  Eigen::Vector2d v(0, 0);
  in.readMatrix2x1(v);
  EXPECT_EQ(v, Eigen::Vector2d(1, 2));
  ExpectPrematureEnd([&] { in.readMatrix2x1(v); });
  // The counts and the first value were consumed; the second read stopped at the end.
  EXPECT_EQ(in.position(), out.data().size());
  EXPECT_EQ(v, Eigen::Vector2d(5, 2));
}

}  // namespace
