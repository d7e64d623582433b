/*
 * Checks an in-memory source: the limits of reads, writes that append, overwrite, grow or leave a
 * gap, truncation, and its ownership of the initial bytes. The steps of the bounds test build on
 * each other, as each expected content is what the writes before it left.
 */
#include "extra_info/memory_source.h"

#include <gtest/gtest.h>

#include "trailer_test_util.h"

namespace extra_info {
namespace {

using testing_util::Bytes;
using testing_util::ReadAll;
using testing_util::Text;

TEST(MemorySource, BoundsOfReadWriteAndTruncate) {
  const Bytes ten = Text("0123456789");
  MemorySource source(ten.data(), 10);
  uint8_t buf[72];
  // -62 + 72 is 10, exactly the size, so a check of the end alone would let this through.
  EXPECT_EQ(source.Read(buf, 72, -62), -1);
  EXPECT_EQ(source.Read(buf, 1, 10), -1);
  EXPECT_EQ(source.Read(buf, -1, 0), -1);
  EXPECT_EQ(source.Read(buf, 0, 10), 0);
  ASSERT_EQ(source.Read(buf, 3, 7), 0);
  EXPECT_EQ(Bytes(buf, buf + 3), Text("789"));

  ASSERT_EQ(source.Write(Text("abcd").data(), 4, -1), 0);  // appends
  EXPECT_EQ(ReadAll(&source), Text("0123456789abcd"));
  ASSERT_EQ(source.Write(Text("XY").data(), 2, 3), 0);  // overwrites inside
  EXPECT_EQ(ReadAll(&source), Text("012XY56789abcd"));
  // 14 bytes are stored, so four bytes at 12 replace "cd" and add two more.
  ASSERT_EQ(source.Write(Text("end!").data(), 4, 12), 0);  // over the end: grows
  EXPECT_EQ(ReadAll(&source), Text("012XY56789abend!"));

  EXPECT_EQ(source.Truncate(20), -1);
  ASSERT_EQ(source.Truncate(6), 0);
  int64_t size = 0;
  EXPECT_EQ(source.GetSize(&size), 0);
  EXPECT_EQ(size, 6);
  EXPECT_EQ(source.Read(buf, 1, 6), -1);  // cut bytes are gone
  EXPECT_EQ(ReadAll(&source), Text("012XY5"));
  EXPECT_EQ(source.Truncate(-1), -1);
}

TEST(MemorySource, WriteStartingPastTheEndZeroFillsTheGap) {
  MemorySource source(nullptr, 0);
  ASSERT_EQ(source.Write(Text("ab").data(), 2, 3), 0);
  EXPECT_EQ(ReadAll(&source), (Bytes{0, 0, 0, 'a', 'b'}));
  // The end would be 2147483649, which no longer fits an int.
  EXPECT_EQ(source.Write(Text("ab").data(), 2, 2147483647), -1);  // beyond the 2 GB limit
}

TEST(MemorySource, OwnsACopy) {
  Bytes data = Text("abc");
  MemorySource source(data.data(), 3);
  data[0] = 'z';
  EXPECT_EQ(ReadAll(&source), Text("abc"));
}

}  // namespace
}  // namespace extra_info
