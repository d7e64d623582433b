/*
 * Checks MioFile, which maps a file, or a window of it given by offset and length, into memory, in
 * the order Open, Map, access through Data, Sync. The results are confirmed from outside the
 * class, by reading the file again and by parsing /proc/self/maps, so the mapping checks need
 * Linux. Failures come back as MError values, and the first one stays with the object: later calls
 * return it again.
 */
#include "kerfabase/mio_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "test_util.h"

namespace {

using kerfa::MError;
using kerfa::MioFile;
using kerfa_test::ReadText;
using kerfa_test::TempDir;
using kerfa_test::WriteText;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The mappings of `path` in this process: total bytes and the permission text of the first.
struct Mapped {
  long bytes = 0;
  std::string perms;
};
// Returns zero bytes and empty permissions when nothing is mapped. A file can show up as several
// mappings, so their sizes are added up.
Mapped MappingOf(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  Mapped m;
  for (std::string line; std::getline(maps, line);) {
    // The path is the last field of a maps line, so only the end is compared. The size test must
    // come first, as the subtraction would wrap round on a shorter line.
    if (line.size() < path.size() || line.compare(line.size() - path.size(), path.size(), path))
      continue;
    std::istringstream in(line);
    std::string range, perms;
    in >> range >> perms;
    const size_t dash = range.find('-');
    // Both ends are hexadecimal: a range of 1000-3000 adds 0x2000, that is 8192 bytes.
    m.bytes += std::stol(range.substr(dash + 1), nullptr, 16) -
               std::stol(range.substr(0, dash), nullptr, 16);
    if (m.perms.empty()) m.perms = perms;
  }
  return m;
}

TEST(MError, ToString) {
  struct Case {
    MError error;
    std::string text;
  };
  // An empty tag or description drops its whole part, with brackets or label. Codes without a name
  // print as "unknown", as -7 does.
  const Case cases[] = {
      {MError{0, "", ""}, "none"},
      {MError{-1001, "", ""}, "unknown"},
      {MError{-1002, "bad", "io"}, "[io]: InvalidArg desc:bad"},
      {MError{-1020, "Map failed, x", ""}, "Syscall desc:Map failed, x"},
      {MError{-7, "", "t"}, "[t]: unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.ToString(), c.text);
}

TEST(MioFile, CreateMapWriteSync) {
  TempDir dir;
  const std::string path = dir / "slice";
  auto file = std::make_shared<MioFile>(path, false, 0, 0);
  // The constructor maps nothing, so there is no data before Map.
  EXPECT_EQ(file->Data(), nullptr);
  EXPECT_EQ(file->Open(4096, MioFile::kCreate).code, MError::kNone);
  // Creating a file gives it its full size at once, filled with zeros, so that the whole range can
  // be mapped.
  EXPECT_EQ(ReadText(path), std::string(4096, '\0'));
  EXPECT_EQ(file->Open(4096, MioFile::kCreate).code, MError::kNone) << "already open";
  ASSERT_EQ(file->Map().code, MError::kNone);
  ASSERT_NE(file->Data(), nullptr);
  EXPECT_EQ(file->Map().code, MError::kNone) << "already mapped";
  // The "s" marks a shared mapping: writes reach the file itself and not a private copy.
  EXPECT_EQ(MappingOf(path).perms, "rw-s");

  memcpy(file->Data() + 10, "cached", 6);
  EXPECT_EQ(file->Sync().code, MError::kNone);
  EXPECT_EQ(ReadText(path).substr(10, 6), "cached");
  // Drops the only reference, so the destructor runs here and the mapping can be looked up
  // afterwards.
  file.reset();
  EXPECT_EQ(MappingOf(path).bytes, 0) << "unmapped on destruction";
}

TEST(MioFile, WindowsMapFromThePageBelowTheirOffset) {
  TempDir dir;
  // Asked from the system, because the expected sizes are whole pages and the page size differs
  // between machines.
  const long page = sysconf(_SC_PAGESIZE);
  const std::string path = dir / "three_pages";
  std::string content(3 * page, '\0');
  // The period 253 does not divide the page size, so a window taken from the wrong page shows
  // other bytes. With 4096-byte pages, the second page starts at value 48, not 0.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 253);
  WriteText(path, content);

  struct Case {
    int64_t offset, length;
    long mappedBytes;  // whole pages
  };
  // A mapping must start on a page boundary, so it begins at the page below the offset and Data
  // points further in. In the last row two bytes from page - 1 cross a boundary and need two
  // pages.
  const Case cases[] = {
      {100, 50, page},
      {100, 0, 3 * page},          // the rest of the file from 100
      {2 * page, 0, page},         // from a later page only to the end, never past it
      {2 * page + 5, 0, page},
      {page - 1, 2, 2 * page},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.offset) + " length " + std::to_string(c.length));
    MioFile file(path, true, c.offset, c.length);
    // Map is called without Open and has to open the file itself.
    ASSERT_EQ(file.Map().code, MError::kNone);
    // Length 0 means up to the end of the file. With 4096-byte pages, offset 2 * page + 5 leaves
    // 12288 - 8197 = 4091 bytes.
    const int64_t windowLength = c.length ? c.length : static_cast<int64_t>(content.size()) - c.offset;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.Data()), windowLength),
              content.substr(c.offset, windowLength));
    const Mapped m = MappingOf(path);
    EXPECT_EQ(m.bytes, c.mappedBytes);
    EXPECT_EQ(m.perms, "r--s") << "read-only files map without write access";
    EXPECT_EQ(file.Sync().code, MError::kNone);
  }
}

TEST(MioFile, ErrorsAreRecordedAndSticky) {
  TempDir dir;
  const std::string existing = dir / "two_k";
  WriteText(existing, std::string(2000, 'x'));
  const std::string empty = dir / "empty";
  WriteText(empty, "");
  const std::string missing = dir / "missing";

  struct Case {
    std::string path;
    int64_t offset, length, expected;
    int mode;
    int code;
    std::string desc;
  };
  // In these rows mode 0 refuses a missing file, while mode 1 tries to create it and so needs a
  // size. The window must lie within the file: 1990 + 11 is 2001, one byte past the end of 2000.
  const Case cases[] = {
      {missing, 0, 0, 0, 0, MError::kUnknown, "filepath not exist, path: " + missing},
      {missing, 0, 0, 0, 1, MError::kInvalidArg, "missing filesize"},
      {dir.path(), 0, 0, 0, 0, MError::kInvalidArg, "invalid path, path is directory!!"},
      {existing, 0, 0, -5, 0, MError::kInvalidArg, "invalid filesize: -5"},
      {existing, 0, 0, 1000, 0, MError::kInvalidArg, "filesize not match, expect: 1000 real : 2000"},
      {existing, 5000, 100, 0, 0, MError::kInvalidArg, "range error"},
      {existing, 1990, 11, 0, 0, MError::kInvalidArg, "range error"},
      {existing, -1, 10, 0, 0, MError::kInvalidArg, "range error"},
      {existing, 0, -1, 0, 0, MError::kInvalidArg, "range error"},
      {dir / "no/such/dir/file", 0, 0, 64, 1, MError::kUnknown,
       " CreateEmptyFile failed, filesize: 64 path:" + (dir / "no/such/dir/file")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    // Counted before the object is made and again while it still exists, so a failed Open has to
    // close its descriptor itself and not leave it to the destructor.
    const int descriptors = kerfa_test::OpenDescriptorCount();
    MioFile file(c.path, false, c.offset, c.length);
    CaptureStderr();
    const MError err = file.Open(c.expected, static_cast<MioFile::OMode>(c.mode));
    const std::string log = GetCapturedStderr();
    EXPECT_EQ(err.code, c.code);
    EXPECT_EQ(err.description, c.desc);
    EXPECT_EQ(err.tag, "");
    // The log names the error by the text of its code alone, so the expected name is built from an
    // MError without description and tag.
    EXPECT_NE(log.find(" error: " + MError{c.code, "", ""}.ToString() + " desc: " + c.desc),
              std::string::npos)
        << log;
    if (c.desc == "range error") {
      EXPECT_NE(log.find(" offset:" + std::to_string(c.offset) + " length:" +
                         std::to_string(c.length) + " exceeds filesize: 2000"),
                std::string::npos)
          << log;
    }
    EXPECT_EQ(kerfa_test::OpenDescriptorCount(), descriptors) << "no descriptor left open";
    // After a failure each call repeats the first error, even Open with other arguments, so a
    // caller may check only the last step.
    for (const MError& again : {file.Open(0, MioFile::kCreate), file.Map(), file.Sync()}) {
      EXPECT_EQ(again.code, c.code);
      EXPECT_EQ(again.description, c.desc);
    }
    EXPECT_EQ(file.Data(), nullptr);
  }
}

TEST(MioFile, OpenAcceptsAnySizeWithoutExpectation) {
  TempDir dir;
  const std::string path = dir / "f";
  WriteText(path, std::string(2000, 'y'));
  MioFile file(path, false, 0, 0);
  // An expected size of 0 switches the size check off. With offset and length 0 the whole file is
  // mapped, so index 1999 is its last byte.
  EXPECT_EQ(file.Open(0, MioFile::kOpenExisting).code, MError::kNone);
  ASSERT_EQ(file.Map().code, MError::kNone);
  EXPECT_EQ(file.Data()[1999], 'y');
}

TEST(MioFile, SystemFailuresAreSyscallErrors) {
  TempDir dir;
  const std::string empty = dir / "empty";
  WriteText(empty, "");
  MioFile file(empty, true, 0, 0);
  CaptureStderr();
  // mmap refuses a length of zero, so an empty file opens but cannot be mapped.
  const MError err = file.Map();  // nothing to map in an empty file
  GetCapturedStderr();
  EXPECT_EQ(err.code, MError::kSyscall);
  // rfind from position 0 is a starts-with test; the system's own wording after the prefix is left
  // open.
  EXPECT_EQ(err.description.rfind("Map failed, ", 0), 0u) << err.description;
  EXPECT_EQ(file.Sync().code, MError::kSyscall);

  if (geteuid() != 0) {  // permission bits do not bind root
    const std::string locked = dir / "locked";
    WriteText(locked, "abc");
    ASSERT_EQ(chmod(locked.c_str(), 0400), 0);
    // The second argument asks for write access, which mode 0400 denies even to the owner, so the
    // open call itself fails.
    MioFile writable(locked, false, 0, 0);
    CaptureStderr();
    const MError openErr = writable.Open(0, MioFile::kOpenExisting);
    GetCapturedStderr();
    EXPECT_EQ(openErr.code, MError::kSyscall);
    EXPECT_EQ(openErr.description, "Open failed, Permission denied");
  }
}

}  // namespace
