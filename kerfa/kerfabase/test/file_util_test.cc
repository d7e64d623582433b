/*
 * Checks the file helpers against a real file system: splitting and joining paths, type and size
 * queries, making and deleting trees, directory listings, and whole, ranged and replacing reads
 * and writes. The tests that change the disk each work in their own TempDir. Contents are mostly
 * prepared with WriteText and checked with ReadText, so a helper is not judged by its own
 * counterpart. Steps inside a test often build on files left by earlier steps, so their order
 * matters.
 */
#include "kerfabase/file_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "test_util.h"

namespace {

using kerfa_test::ReadText;
using kerfa_test::TempDir;
using kerfa_test::WriteText;

// The split is at the last slash. "/a/b/" therefore gives "/a/b" and an empty base name, while
// "/file" keeps "/" as its directory, since an empty one would make it look like the relative
// "file".
TEST(FileUtil, PathPieces) {
  struct Case {
    const char* path;
    const char* dir;
    const char* base;
  };
  const Case cases[] = {
      {"file", "", "file"},      {"/file", "/", "file"}, {"/a/b/", "/a/b", ""},
      {"/a/b/c.mp4", "/a/b", "c.mp4"}, {"a/b", "a", "b"},     {"", "", ""},
      {"/", "/", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kerfa::GetDirectoryName(c.path), c.dir) << c.path;
    EXPECT_EQ(kerfa::GetBaseName(c.path), c.base) << c.path;
  }

  struct Join {
    const char* dir;
    const char* name;
    const char* joined;
  };
  // A separator is added only when the directory does not end in one, and its kind follows the
  // directory: "C:\data" gets a backslash, "dir" a slash. An empty directory adds nothing, or "x"
  // would turn into the absolute "/x". A slash that starts the name is not merged, hence "a//b".
  const Join joins[] = {
      {"", "x", "x"},
      {"dir/", "x", "dir/x"},
      {"C:\\data", "x", "C:\\data\\x"},
      {"C:\\data\\", "x", "C:\\data\\x"},
      {"dir", "x", "dir/x"},
      {"a", "/b", "a//b"},
  };
  for (const Join& j : joins) EXPECT_EQ(kerfa::AppendPath(j.dir, j.name), j.joined) << j.dir;
}

TEST(FileUtil, TestsAndSizes) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string file = dir / "f";
  WriteText(file, "12345");
  ASSERT_EQ(symlink(file.c_str(), (dir / "link").c_str()), 0);

  EXPECT_TRUE(kerfa::IsFile(file));
  EXPECT_TRUE(kerfa::IsFile(dir / "link")) << "links are followed";
  EXPECT_FALSE(kerfa::IsFile(dir.path()));
  EXPECT_TRUE(kerfa::IsDirectory(dir.path()));
  EXPECT_FALSE(kerfa::IsDirectory(file));
  EXPECT_FALSE(kerfa::IsFile(dir / "missing"));

  // 99 is neither the real size 5 nor 0, so the checks can tell that success writes the output and
  // that failure leaves it untouched.
  uint64_t size = 99;
  EXPECT_TRUE(kerfa::GetFileSize(file, &size));
  EXPECT_EQ(size, 5u);
  size = 99;
  EXPECT_FALSE(kerfa::GetFileSize(dir / "missing", &size));
  EXPECT_EQ(size, 99u);

  char cwd[4096];
  // getcwd returns null when the path does not fit the buffer, so the test must stop here before
  // cwd is compared.
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  EXPECT_EQ(kerfa::Pwd(), cwd);
}

TEST(FileUtil, CreateDirectory2) {
  TempDir dir;
  const std::string deep = dir / "a/b/c";
  EXPECT_TRUE(kerfa::CreateDirectory2(deep));
  EXPECT_TRUE(kerfa::IsDirectory(deep));
  struct stat st;
  ASSERT_EQ(stat((dir / "a").c_str(), &st), 0);
  // Looks at the intermediate "a" rather than the leaf: parents made on the way must also be open
  // to the owner alone. The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  EXPECT_TRUE(kerfa::CreateDirectory2(deep)) << "an existing directory is fine";
  // The trailing slash leaves an empty last piece, which must not make the call fail.
  EXPECT_TRUE(kerfa::CreateDirectory2(dir.path() + "/rel/"));
  EXPECT_TRUE(kerfa::IsDirectory(dir / "rel"));

  WriteText(dir / "plain", "x");
  // "plain" is a regular file, so nothing can be created below it and the call has to report that.
  EXPECT_FALSE(kerfa::CreateDirectory2(dir / "plain/sub"));
  EXPECT_FALSE(kerfa::IsDirectory(dir / "plain/sub"));
}

TEST(FileUtil, DeletePath) {
  TempDir dir;
  // Lies outside the deleted tree and is reached from it only through a symlink. A recursive
  // delete that followed links would destroy "keep".
  TempDir elsewhere;
  WriteText(elsewhere / "keep", "k");

  // A path that is already gone counts as deleted, even when its parent is missing too.
  EXPECT_TRUE(kerfa::DeletePath(dir / "missing", false));
  EXPECT_TRUE(kerfa::DeletePath(dir / "missing/below", true));

  ASSERT_TRUE(kerfa::CreateDirectory2(dir / "tree/sub/deeper"));
  WriteText(dir / "tree/one", "1");
  WriteText(dir / "tree/sub/two", "2");
  WriteText(dir / "tree/sub/deeper/three", "3");
  ASSERT_EQ(symlink(elsewhere.path().c_str(), (dir / "tree/sub/linkdir").c_str()), 0);

  // The refusal must come before anything is removed, so a file deep in the tree is checked
  // afterwards.
  EXPECT_FALSE(kerfa::DeletePath(dir / "tree", false)) << "not empty";
  EXPECT_TRUE(kerfa::IsFile(dir / "tree/sub/two"));

  EXPECT_TRUE(kerfa::DeletePath(dir / "tree", true));
  EXPECT_FALSE(kerfa::IsDirectory(dir / "tree"));
  EXPECT_EQ(ReadText(elsewhere / "keep"), "k") << "a linked directory is not followed";

  // Without the recursive flag, a plain file and an empty directory can still be deleted.
  WriteText(dir / "file", "x");
  EXPECT_TRUE(kerfa::DeletePath(dir / "file", false));
  EXPECT_FALSE(kerfa::IsFile(dir / "file"));
  ASSERT_TRUE(kerfa::CreateDirectory2(dir / "empty"));
  EXPECT_TRUE(kerfa::DeletePath(dir / "empty", false));
  EXPECT_FALSE(kerfa::IsDirectory(dir / "empty"));
}

TEST(FileUtil, DirectoryListings) {
  TempDir dir;
  WriteText(dir / "a", "123");
  WriteText(dir / "b", "4567");
  ASSERT_TRUE(kerfa::CreateDirectory2(dir / "sub"));
  // The link points to a regular file, yet neither listing reports it, nor "sub". This differs
  // from IsFile, which follows links.
  ASSERT_EQ(symlink((dir / "a").c_str(), (dir / "link").c_str()), 0);

  std::vector<std::string> names = kerfa::GetFileListInDirectory(dir.path());
  // Directory entries come in no fixed order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));

  std::unique_ptr<kerfa::DirFileList> list = kerfa::QueryFileListInDirectory(dir.path());
  ASSERT_NE(list, nullptr);
  // Only the two regular files count: 3 + 4 = 7 bytes.
  EXPECT_EQ(list->totalSize, 7);
  ASSERT_EQ(list->files.size(), 2u);
  for (const kerfa::DirFileInfo& info : list->files) {
    EXPECT_EQ(info.size, info.name == "a" ? 3 : 4);
    EXPECT_GT(info.accessTime, 0);
    EXPECT_GT(info.changeTime, 0);
  }

  EXPECT_TRUE(kerfa::GetFileListInDirectory(dir / "missing").empty());
  // The result for a missing directory is an empty list and not null, the same as an empty
  // directory would be expected to give.
  std::unique_ptr<kerfa::DirFileList> none = kerfa::QueryFileListInDirectory(dir / "missing");
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(none->files.empty());
  EXPECT_EQ(none->totalSize, 0);
}

TEST(FileUtil, WholeAndRangedWrites) {
  TempDir dir;
  const std::string file = dir / "w";
  EXPECT_FALSE(kerfa::WriteFile(file, "abc", 3, 0)) << "an offset write needs the file";
  EXPECT_FALSE(kerfa::IsFile(file));
  EXPECT_TRUE(kerfa::WriteFile(file, "abc", 3, -1)) << "a negative offset creates and appends";
  EXPECT_TRUE(kerfa::WriteFile(file, "de", 2, -1));
  EXPECT_EQ(ReadText(file), "abcde");
  // An offset write overwrites in place and keeps the rest: "XY" at 1 replaces "bc" in "abcde".
  // The "Z" written at 0 below does not shorten the file either.
  EXPECT_TRUE(kerfa::WriteFile(file, "XY", 2, 1));
  EXPECT_EQ(ReadText(file), "aXYde");
  EXPECT_TRUE(kerfa::WriteFile(file, "Z", 1, 0));
  EXPECT_EQ(ReadText(file), "ZXYde");
  // Without an offset the old content is dropped: three bytes remain of the former five.
  EXPECT_TRUE(kerfa::WriteFile(file, "new", 3));
  EXPECT_EQ(ReadText(file), "new");
  EXPECT_FALSE(kerfa::WriteFile(dir / "no/such/dir", "x", 1));

  char buf[8] = {};
  // The length comes before the offset: two bytes from position 1 of "new" are "ew".
  EXPECT_TRUE(kerfa::ReadFile(file, buf, 2, 1));
  EXPECT_EQ(std::string(buf, 2), "ew");
  EXPECT_FALSE(kerfa::ReadFile(file, buf, 4, 0)) << "short reads fail";
  EXPECT_FALSE(kerfa::ReadFile(dir / "missing", buf, 1, 0));
  // Closing a null handle must be harmless; the check is simply that the call returns.
  kerfa::CloseFile(nullptr);
}

TEST(FileUtil, WholeFileReplacementKeepsTheOldFileOnFailure) {
  TempDir dir;
  const std::string file = dir / "doc.xml";
  ASSERT_TRUE(kerfa::WriteFileWhole(file, "first", 5));
  EXPECT_EQ(ReadText(file), "first");
  // The mode is set by hand so that it can be recognised after the replacement, which would
  // otherwise show whatever mode a newly made file gets.
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  ASSERT_TRUE(kerfa::WriteFileWhole(file, "second text", 11));
  EXPECT_EQ(ReadText(file), "second text");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file's mode is kept";
  // Null data is valid with length 0 and empties the file. With length 3, further down, it is
  // refused.
  EXPECT_TRUE(kerfa::WriteFileWhole(file, nullptr, 0));
  EXPECT_EQ(ReadText(file), "");
  ASSERT_TRUE(kerfa::WriteFileWhole(file, "kept", 4));

  // A path that is a directory cannot be replaced by a file; a missing folder has no room for
  // the temporary; bad arguments write nothing.
  ASSERT_TRUE(kerfa::CreateDirectory2(dir / "sub"));
  EXPECT_FALSE(kerfa::WriteFileWhole(dir / "sub", "x", 1));
  EXPECT_FALSE(kerfa::WriteFileWhole(dir / "no/such/dir", "x", 1));
  EXPECT_FALSE(kerfa::WriteFileWhole(file, "x", -1));
  EXPECT_FALSE(kerfa::WriteFileWhole(file, nullptr, 3));
  EXPECT_EQ(ReadText(file), "kept");
  // The listing skips directories, so "sub" is not counted and the one entry is doc.xml.
  EXPECT_EQ(kerfa::GetFileListInDirectory(dir.path()).size(), 1u) << "no temporary left behind";
}

TEST(FileUtil, ReadWholeFiles) {
  TempDir dir;
  struct Case {
    size_t size;
    int64_t max;  // -1: whole-file forms
    size_t expected;
  };
  // The expected size is the smaller of size and max, so a max of 0 reads nothing and still
  // succeeds. 65537 is one more than 65536, and 131073 one more than twice that, so a byte lost or
  // doubled where blocks of that size meet would show.
  const Case cases[] = {
      {0, -1, 0},         {65536, -1, 65536},      {65537, -1, 65537},  {100, -1, 100},
      {50, 100, 50},      {100000, 70000, 70000},  {100, 0, 0},         {65536, 65536, 65536},
      {200000, 131073, 131073},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " max " + std::to_string(c.max));
    std::string content(c.size, '\0');
    // i * 7 alone repeats every 256 bytes, which would hide swapped or repeated blocks. The slow
    // term breaks this: byte 0 is 0, but byte 65536 is 5, because 65536 / 251 is 261 and wraps to
    // 5.
    for (size_t i = 0; i < c.size; ++i) content[i] = static_cast<char>(i * 7 + i / 251);
    const std::string file = dir / ("r" + std::to_string(c.size));
    WriteText(file, content);
    // Old content in the output must be replaced, not appended to; the vector below starts filled
    // for the same reason.
    std::string out = "stale";
    if (c.max < 0) {
      ASSERT_TRUE(kerfa::ReadFileToString(file, &out));
      std::vector<uint8_t> vec{1, 2};
      ASSERT_TRUE(kerfa::ReadFileToVector(file, &vec));
      EXPECT_EQ(std::string(vec.begin(), vec.end()), content);
    } else {
      ASSERT_TRUE(kerfa::ReadFileToString(file, c.max, &out));
    }
    EXPECT_EQ(out, content.substr(0, c.expected));
  }
  std::string out;
  std::vector<uint8_t> vec;
  EXPECT_FALSE(kerfa::ReadFileToString(dir / "missing", &out));
  EXPECT_FALSE(kerfa::ReadFileToString(dir / "missing", 10, &out));
  EXPECT_FALSE(kerfa::ReadFileToVector(dir / "missing", &vec));
  // A directory opens but cannot be read.
  EXPECT_FALSE(kerfa::ReadFileToString(dir.path(), &out));
  EXPECT_TRUE(out.empty());
}

TEST(FileUtil, CreateEmptyFile) {
  TempDir dir;
  EXPECT_EQ(kerfa::CreateEmptyFile(dir / "one", 1), 0);
  EXPECT_EQ(ReadText(dir / "one"), std::string(1, '\0'));
  EXPECT_EQ(kerfa::CreateEmptyFile(dir / "big", 4096), 0);
  EXPECT_EQ(ReadText(dir / "big"), std::string(4096, '\0'));

  // Size 0 reports an error although the empty file is there afterwards, so a nonzero result does
  // not mean that no file was made.
  EXPECT_NE(kerfa::CreateEmptyFile(dir / "zero", 0), 0);
  EXPECT_TRUE(kerfa::IsFile(dir / "zero"));
  EXPECT_EQ(ReadText(dir / "zero"), "");
  // The result is the errno value itself, here for a parent directory that does not exist.
  EXPECT_EQ(kerfa::CreateEmptyFile(dir / "no/dir", 1), ENOENT);
}

}  // namespace
