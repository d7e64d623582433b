/*
 * Drives a file-backed source through its return codes and contents, first with a path that does
 * not exist and then with a file that the test creates, appends to, overwrites and cuts. The later
 * steps depend on the earlier ones, because each expected content is what the calls before it left
 * on disk.
 */
#include "extra_info/file_source.h"

#include <gtest/gtest.h>

#include "trailer_test_util.h"

namespace extra_info {
namespace {

using testing_util::Bytes;
using testing_util::ReadAll;
using testing_util::TempDir;
using testing_util::Text;

TEST(FileSource, WritePositionsAndMissingFiles) {
  TempDir dir;
  uint8_t buf[8];
  int64_t size = 0;

  FileSource missing(dir.File("missing.jpg"));
  EXPECT_EQ(missing.GetSize(&size), 1);
  EXPECT_EQ(missing.Read(buf, 1, 0), 1);
  EXPECT_EQ(missing.Write(Text("x").data(), 1, 0), 1);  // must exist for a positioned write
  EXPECT_EQ(missing.Write(Text("x").data(), 1, 5), 1);
  EXPECT_EQ(missing.Truncate(0), -1);
  // None of the failed calls above, the writes at 0 and 5 included, may leave a file behind.
  EXPECT_FALSE(kerfa::IsFile(dir.File("missing.jpg")));

  FileSource file(dir.File("new.jpg"));
  ASSERT_EQ(file.Write(Text("hello").data(), 5, -1), 0);   // creates
  ASSERT_EQ(file.Write(Text(" world").data(), 6, -1), 0);  // appends
  EXPECT_EQ(ReadAll(&file), Text("hello world"));
  ASSERT_EQ(file.Write(Text("J").data(), 1, 0), 0);
  ASSERT_EQ(file.Write(Text("W").data(), 1, 6), 0);
  EXPECT_EQ(ReadAll(&file), Text("Jello World"));

  EXPECT_EQ(file.Read(buf, 1, -1), 1);  // negative position
  EXPECT_EQ(file.Read(buf, 8, 5), 1);   // fewer bytes than asked
  // The file holds 11 bytes, so 5 bytes from 6 end exactly at its end, while 8 from 5 would need
  // 13.
  ASSERT_EQ(file.Read(buf, 5, 6), 0);
  EXPECT_EQ(Bytes(buf, buf + 5), Text("World"));

  ASSERT_EQ(file.Truncate(5), 0);
  ASSERT_EQ(file.GetSize(&size), 0);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(ReadAll(&file), Text("Jello"));
}

}  // namespace
}  // namespace extra_info
