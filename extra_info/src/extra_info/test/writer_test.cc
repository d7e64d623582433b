// Write, erase and update round trips over memory and file sources, each read back by a fresh
// tool, and the writers' behaviour when the source fails part way.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "extra_info/file_source.h"
#include "extra_info/io_tool.h"
#include "extra_info/memory_source.h"
#include "extra_info/reader.h"
#include "trailer_test_util.h"

namespace extra_info {
namespace {

using testing_util::Bytes;
using testing_util::Cat;
using testing_util::ReadAll;
using testing_util::TempDir;
using testing_util::Text;

// Selects the kind of source that NewSource builds, so each TEST_P body runs once in memory and
// once on a real file.
enum class SourceKind { kMemory, kFile };

// The fixture owns the sources it hands out, so the raw pointers that NewSource returns stay valid
// until the test ends.
class TrailerWriteTest : public ::testing::TestWithParam<SourceKind> {
 protected:
  // A source over a new "camera file" holding bytes.
  IOSource* NewSource(const Bytes& bytes) {
    if (GetParam() == SourceKind::kMemory) {
      sources_.emplace_back(new MemorySource(bytes.data(), static_cast<int>(bytes.size())));
    } else {
      // The number of sources so far goes into the name, so a second source in the same test gets
      // its own file.
      const std::string path = dir_.File("file" + std::to_string(sources_.size()) + ".mp4");
      EXPECT_TRUE(kerfa::WriteFile(path, bytes.data(), static_cast<int64_t>(bytes.size())));
      sources_.emplace_back(new FileSource(path));
    }
    return sources_.back().get();
  }

  // Declared before sources_, so it is destroyed after them, and the sources are gone before the
  // folder is.
  TempDir dir_;
  std::vector<std::unique_ptr<IOSource>> sources_;
};

INSTANTIATE_TEST_SUITE_P(Sources, TrailerWriteTest,
                         ::testing::Values(SourceKind::kMemory, SourceKind::kFile),
                         [](const ::testing::TestParamInfo<SourceKind>& info) {
                           // The returned word becomes part of the test name, where gtest accepts
                           // letters and digits but no spaces.
                           return info.param == SourceKind::kMemory ? "Memory" : "File";
                         });

// The type comes first here, while the record in the file stores the version first. Offset and
// length are left for the writer to set.
FrameInfo Frame(uint8_t type, uint8_t version) {
  FrameInfo f;
  f.type = type;
  f.version = version;
  return f;
}

// Every frame a fresh tool finds, keyed by type, with its content.
struct Found {
  // Counted from the start of the trailer; -1 when no frame of the type exists.
  int offset;
  int length;
  Bytes content;
};
// Opens a new tool, so the answer comes from the bytes in the source and not from what the writing
// tool remembers. A missing frame gives a length of -1, which keeps it apart from a present but
// empty one with length 0.
Found ReadBack(IOSource* source, uint8_t type) {
  IOTool tool(source);
  EXPECT_EQ(tool.ReadHeader(), 0);
  FrameInfo info;
  if (tool.ReadFrameInfo(type, info) != 0) return Found{-1, -1, {}};
  Bytes content(static_cast<size_t>(info.length));
  EXPECT_EQ(tool.ReadFrame(info, content.data(), info.length, 0), 0);
  return Found{info.offset, info.length, content};
}

// Uses the version-3 reader directly because the tool looks frames up by type and does not show
// their order.
std::vector<uint8_t> TypesInFileOrder(IOSource* source) {
  ExtraInfo info;
  V3Reader reader(source, &info);
  EXPECT_EQ(reader.ReadHeader(), 0);
  std::vector<uint8_t> types;
  for (const FrameInfo& f : info.frames) types.push_back(f.type);
  return types;
}

TEST_P(TrailerWriteTest, V3NewTrailerOnAFile) {
  IOSource* source = NewSource(Bytes(100, 'm'));
  IOTool tool(source);
  ASSERT_EQ(tool.SetupNewFrameInfo(3), 0);
  FrameInfo thumb = Frame(2, 1);
  const Bytes data = Text("0123456789");
  ASSERT_EQ(tool.WriteFrame(thumb, data.data(), 10), 0);

  const Bytes all = ReadAll(source);
  // 100 media bytes, the 6-byte record of the empty metadata, 10 data bytes, their 6-byte record
  // and the 72-byte tail.
  ASSERT_EQ(all.size(), 194u);
  EXPECT_EQ(Bytes(all.begin(), all.begin() + 100), Bytes(100, 'm'));  // media untouched
  EXPECT_EQ(Bytes(all.begin() + 100, all.begin() + 106), (Bytes{1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(all.begin() + 106, all.begin() + 116), data);
  EXPECT_EQ(Bytes(all.begin() + 116, all.begin() + 122), (Bytes{1, 2, 10, 0, 0, 0}));
  // The tail starts at 122 and the total follows its 32 zero bytes. 94 fits in the lowest byte, so
  // checking one byte is enough.
  EXPECT_EQ(all[122 + 32], 94);  // T

  const Found found = ReadBack(source, 2);
  EXPECT_EQ(found.offset, 6);
  EXPECT_EQ(found.content, data);
  // The empty metadata frame from the setup is still there, since a missing one would give -1.
  EXPECT_EQ(ReadBack(source, 1).length, 0);
}

TEST_P(TrailerWriteTest, V3ErasingTheFirstFrameMovesTheOthersDown) {
  IOSource* source = NewSource(Text("media"));
  // A trailer of exactly A (10 bytes), B (4) and C (2), written without the empty metadata frame.
  ExtraInfo info;
  // The state is filled in by hand because SetupNewFrameInfo would add an empty metadata frame.
  // The start equals the length of "media", and the writer keeps this same object up to date
  // through the pointer.
  info.version = 3;
  info.start = 5;
  V3Writer writer(source, &info);
  FrameInfo a = Frame(4, 0), b = Frame(5, 0), c = Frame(6, 0);
  ASSERT_EQ(writer.WriteFrame(a, Text("AAAAAAAAAA").data(), 10), 0);
  ASSERT_EQ(writer.WriteFrame(b, Text("BBBB").data(), 4), 0);
  ASSERT_EQ(writer.WriteFrame(c, Text("CC").data(), 2), 0);
  EXPECT_EQ(TypesInFileOrder(source), (std::vector<uint8_t>{4, 5, 6}));
  EXPECT_EQ(ReadBack(source, 5).offset, 16);

  // Removing A takes out its 10 data bytes and 6-byte record, so B moves from 16 to 0 and C from
  // 26 to 10. Both the list in memory and the bytes in the source have to show this.
  ASSERT_EQ(writer.EraseFrame(4), 0);
  ASSERT_EQ(info.frames.size(), 2u);
  EXPECT_EQ(info.frames.front().offset, 0);
  EXPECT_EQ(info.frames.back().offset, 10);
  EXPECT_EQ(info.size, 4 + 6 + 2 + 6 + 72);

  const Bytes all = ReadAll(source);
  ASSERT_EQ(all.size(), 5u + 90u);
  EXPECT_EQ(Bytes(all.begin(), all.begin() + 5), Text("media"));
  EXPECT_EQ(TypesInFileOrder(source), (std::vector<uint8_t>{5, 6}));
  EXPECT_EQ(ReadBack(source, 5).content, Text("BBBB"));
  const Found moved = ReadBack(source, 6);
  EXPECT_EQ(moved.offset, 10);
  EXPECT_EQ(moved.content, Text("CC"));

  // Erasing a type that is absent is a no-op; erasing the last frame moves nothing.
  EXPECT_EQ(writer.EraseFrames(9), 0);
  // C is the last frame, so just its 2 + 6 bytes go, and the tail is written again behind B.
  ASSERT_EQ(writer.EraseFrames(6), 0);
  EXPECT_EQ(TypesInFileOrder(source), (std::vector<uint8_t>{5}));
  EXPECT_EQ(ReadAll(source).size(), 5u + 4 + 6 + 72);
}

TEST_P(TrailerWriteTest, V3ReplacingTheMetadataKeepsTheOtherFrames) {
  IOSource* source = NewSource(Text("video"));
  {
    IOTool tool(source);
    ASSERT_EQ(tool.SetupNewFrameInfo(3), 0);
    FrameInfo meta = Frame(1, 1), thumb = Frame(2, 0), gyro = Frame(3, 0);
    // The setup has already created an empty metadata frame, so this is an update. A plain write
    // would add a second frame of the same type.
    ASSERT_EQ(tool.UpdateFrame(meta, Text("old metadata").data(), 12), 0);
    ASSERT_EQ(tool.WriteFrame(thumb, Text("thumbnail").data(), 9), 0);
    ASSERT_EQ(tool.WriteFrame(gyro, Text("gyro-samples").data(), 12), 0);
  }
  EXPECT_EQ(TypesInFileOrder(source), (std::vector<uint8_t>{1, 2, 3}));

  // A new tool has to learn the frames from the source first, as a program opening an existing
  // file would.
  IOTool tool(source);
  ASSERT_EQ(tool.ReadHeader(), 0);
  FrameInfo meta;
  ASSERT_EQ(tool.ReadFrameInfo(1, meta), 0);
  ASSERT_EQ(tool.UpdateFrame(meta, Text("new").data(), 3), 0);

  // An update erases the old frame and appends the new one, so the metadata moves from first to
  // last. Callers must look frames up by type and not by position.
  EXPECT_EQ(TypesInFileOrder(source), (std::vector<uint8_t>{2, 3, 1}));
  EXPECT_EQ(ReadBack(source, 1).content, Text("new"));
  EXPECT_EQ(ReadBack(source, 2).content, Text("thumbnail"));
  EXPECT_EQ(ReadBack(source, 3).content, Text("gyro-samples"));
  const Bytes all = ReadAll(source);
  EXPECT_EQ(Bytes(all.begin(), all.begin() + 5), Text("video"));
  // Media, then thumbnail, gyro data and metadata with a 6-byte record each, then the tail.
  // Nothing of the old 12 bytes is left behind.
  EXPECT_EQ(all.size(), 5u + 9 + 6 + 12 + 6 + 3 + 6 + 72);
}

TEST_P(TrailerWriteTest, V3EmptyUpdateLeavesAnEmptyFrame) {
  IOSource* source = NewSource(Text("x"));
  IOTool tool(source);
  ASSERT_EQ(tool.SetupNewFrameInfo(3), 0);
  FrameInfo meta = Frame(1, 1);
  ASSERT_EQ(tool.UpdateFrame(meta, Text("abc").data(), 3), 0);
  // Updating with no data does not remove the frame. Its record stays with length 0, so the
  // trailer shrinks to 6 + 72 = 78 bytes.
  ASSERT_EQ(tool.UpdateFrame(meta, nullptr, 0), 0);
  const Found found = ReadBack(source, 1);
  EXPECT_EQ(found.length, 0);
  EXPECT_EQ(ReadAll(source).size(), 1u + 78u);
}

TEST_P(TrailerWriteTest, V2ReplacingTheGyroFrameOfAFileFromDisk) {
  // A camera's version-2 file: gyro block, then metadata.
  const Bytes media = Text("camera-media");
  const Bytes meta = Text("{\"k\":\"v\"}");
  IOSource* source = NewSource(media);
  {
    IOTool tool(source);
    ASSERT_EQ(tool.SetupNewFrameInfo(2), 0);
    FrameInfo gyro = Frame(3, 1), m = Frame(1, 2);
    ASSERT_EQ(tool.WriteFrame(gyro, Text("g1g1g1").data(), 6), 0);
    ASSERT_EQ(tool.WriteFrame(m, meta.data(), static_cast<int>(meta.size())), 0);
  }
  // Six gyro bytes and their 44-byte tail come before the metadata.
  ASSERT_EQ(ReadBack(source, 1).offset, 6 + 44);

  IOTool tool(source);
  ASSERT_EQ(tool.ReadHeader(), 0);
  FrameInfo gyro;
  ASSERT_EQ(tool.ReadFrameInfo(3, gyro), 0);
  const Bytes new_gyro = Text("new-gyro-data");
  // The gyro block stands in front of the metadata, so replacing it means taking the metadata out
  // of the way and writing it again behind the new block.
  ASSERT_EQ(tool.UpdateFrame(gyro, new_gyro.data(), static_cast<int>(new_gyro.size())), 0);

  const Found g = ReadBack(source, 3);
  EXPECT_EQ(g.offset, 0);
  EXPECT_EQ(g.content, new_gyro);
  const Found m = ReadBack(source, 1);
  EXPECT_EQ(m.offset, static_cast<int>(new_gyro.size()) + 44);
  EXPECT_EQ(m.content, meta);
  // One copy of the metadata with its tail stays in front of the new trailer.
  const Bytes all = ReadAll(source);
  // In numbers: 12 + (9 + 40) + (13 + 44) + (9 + 40) = 167. The trailer itself starts after the
  // first metadata copy, which is why the gyro offset read above is 0.
  EXPECT_EQ(all.size(),
            media.size() + (meta.size() + 40) + (new_gyro.size() + 44) + (meta.size() + 40));
  EXPECT_EQ(Bytes(all.begin() + media.size(), all.begin() + media.size() + meta.size()), meta);
}

TEST_P(TrailerWriteTest, V2ReplacingTheMetadataLeavesTheGyroBlock) {
  const Bytes media = Text("photo");
  IOSource* source = NewSource(media);
  {
    IOTool tool(source);
    ASSERT_EQ(tool.SetupNewFrameInfo(2), 0);
    FrameInfo gyro = Frame(3, 1), m = Frame(1, 2);
    ASSERT_EQ(tool.WriteFrame(gyro, Text("GGGG").data(), 4), 0);
    ASSERT_EQ(tool.WriteFrame(m, Text("old-metadata").data(), 12), 0);
  }
  const Bytes before = ReadAll(source);

  IOTool tool(source);
  ASSERT_EQ(tool.ReadHeader(), 0);
  FrameInfo m;
  ASSERT_EQ(tool.ReadFrameInfo(1, m), 0);
  ASSERT_EQ(tool.UpdateFrame(m, Text("new").data(), 3), 0);

  const Bytes after = ReadAll(source);
  // The metadata is last in the file, so replacing it rewrites just what follows byte 5 + 4 + 44 =
  // 53. The gyro block in front keeps its place, and no extra metadata copy appears.
  const size_t kept = media.size() + 4 + 44;  // media and gyro block, unmoved
  ASSERT_EQ(after.size(), kept + 3 + 40);
  EXPECT_EQ(Bytes(after.begin(), after.begin() + kept),
            Bytes(before.begin(), before.begin() + kept));
  EXPECT_EQ(ReadBack(source, 1).content, Text("new"));
  EXPECT_EQ(ReadBack(source, 3).content, Text("GGGG"));
}

// An update erases before it writes, so a frame that version 2 cannot hold must be refused before
// the erase, or the old content would be lost. Comparing all bytes after each refusal shows that
// nothing was touched.
TEST_P(TrailerWriteTest, V2RefusesWhatItCannotWriteBeforeTouchingTheFile) {
  IOSource* source = NewSource(Text("media"));
  {
    IOTool tool(source);
    ASSERT_EQ(tool.SetupNewFrameInfo(2), 0);
    FrameInfo m = Frame(1, 2);
    ASSERT_EQ(tool.WriteFrame(m, Text("meta").data(), 4), 0);
  }
  const Bytes before = ReadAll(source);
  IOTool tool(source);
  ASSERT_EQ(tool.ReadHeader(), 0);

  struct Case {
    uint8_t type;
    // A length of 0 goes with a null data pointer in the call below.
    int len;
    const char* log;
  };
  const Case cases[] = {
      {2, 4, "only support writing metadata and gyro"},
      {1, 0, "write frame error."},
      {3, 0, "write frame error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    FrameInfo info = Frame(c.type, 0);
    const Bytes data = Text("data");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(tool.UpdateFrame(info, c.len ? data.data() : nullptr, c.len), -1);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(c.log), std::string::npos);
    EXPECT_EQ(ReadAll(source), before);
  }
  // WriteFrame answers an empty write before the writer sees it.
  FrameInfo info = Frame(2, 0);
  // Type 2 would be refused by the version-2 writer, yet with no data the call succeeds. The same
  // type with four bytes fails below.
  EXPECT_EQ(tool.WriteFrame(info, nullptr, 0), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(tool.WriteFrame(info, Text("data").data(), 4), -1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("only support writing metadata and gyro"),
            std::string::npos);
  EXPECT_EQ(ReadAll(source), before);
}

// A memory source whose operations can be made to fail, and which records their order.
class FailingSource : public IOSource {
 public:
  explicit FailingSource(const Bytes& bytes)
      : inner_(bytes.data(), static_cast<int>(bytes.size())) {}
  // Sizes are neither logged nor made to fail, so the logs below contain just reads, writes and
  // truncations.
  int GetSize(int64_t* size) override { return inner_.GetSize(size); }
  int Read(uint8_t* buf, int len, int64_t pos) override {
    // Logged before the failure check, so a failed attempt shows in the log too.
    log_ += 'R';
    // The codes 7, 8 and 9 for read, write and truncate differ, so a test can tell from the
    // returned value which operation failed. A failing operation never reaches inner_.
    return Fails('R') ? 7 : inner_.Read(buf, len, pos);
  }
  int Write(const uint8_t* data, int len, int64_t pos) override {
    log_ += 'W';
    return Fails('W') ? 8 : inner_.Write(data, len, pos);
  }
  int Truncate(int64_t size) override {
    log_ += 'T';
    return Fails('T') ? 9 : inner_.Truncate(size);
  }
  // The operations (letters R, W, T) that fail from now on.
  void Fail(const std::string& ops) { fail_ = ops; }
  // Hands over the log and empties it, so a test can drop the entries of its own preparation.
  std::string TakeLog() { return std::exchange(log_, std::string()); }
  // Gives access past the failures and the log, so the content can be checked while reads are set
  // to fail.
  MemorySource& inner() { return inner_; }

 private:
  bool Fails(char op) const { return fail_.find(op) != std::string::npos; }

  MemorySource inner_;
  // Each call of Fail replaces this set. Empty at the start, it lets all operations through.
  std::string fail_;
  std::string log_;
};

// The setup puts the empty metadata frame first, so updating it later forces the thumbnail and the
// gyro frame to move.
Bytes ThreeFrameTrailerV3() {
  MemorySource source(reinterpret_cast<const uint8_t*>("media"), 5);
  IOTool tool(&source);
  EXPECT_EQ(tool.SetupNewFrameInfo(3), 0);
  FrameInfo thumb = Frame(2, 0), gyro = Frame(3, 0);
  EXPECT_EQ(tool.WriteFrame(thumb, Text("thumbnail").data(), 9), 0);
  EXPECT_EQ(tool.WriteFrame(gyro, Text("gyro").data(), 4), 0);
  return ReadAll(&source);
}

// Moving frames means cutting the file first, and between the cut and the write the moved bytes
// exist in memory alone. They therefore have to be read before anything is changed, and a failure
// up to the cut leaves the file as it was.
TEST(TrailerWriteFailures, MovedFramesAreReadBeforeTheFileIsCut) {
  const Bytes original = ThreeFrameTrailerV3();
  {
    FailingSource source(original);
    IOTool tool(&source);
    ASSERT_EQ(tool.ReadHeader(), 0);
    // Drops the reads that ReadHeader made.
    source.TakeLog();
    FrameInfo meta;
    ASSERT_EQ(tool.ReadFrameInfo(1, meta), 0);
    ASSERT_EQ(tool.UpdateFrame(meta, Text("m").data(), 1), 0);
    // Read the frames behind, cut, write them back, new tail; then the new frame.
    EXPECT_EQ(source.TakeLog(), "RTWWTWWW");
  }
  {
    // A failed read of the frames to move changes nothing.
    FailingSource source(original);
    IOTool tool(&source);
    ASSERT_EQ(tool.ReadHeader(), 0);
    // Set after ReadHeader, which needs working reads. ReadFrameInfo below still succeeds because
    // it answers from the list in memory.
    source.Fail("R");
    FrameInfo meta;
    ASSERT_EQ(tool.ReadFrameInfo(1, meta), 0);
    EXPECT_EQ(tool.UpdateFrame(meta, Text("m").data(), 1), 7);
    EXPECT_EQ(ReadAll(&source.inner()), original);
  }
  {
    // A failed write is reported with the source's code, never taken for success.
    FailingSource source(original);
    IOTool tool(&source);
    ASSERT_EQ(tool.ReadHeader(), 0);
    source.Fail("W");
    FrameInfo meta;
    ASSERT_EQ(tool.ReadFrameInfo(1, meta), 0);
    // The content is not compared here, because the cut comes before the first write and has
    // already happened.
    EXPECT_EQ(tool.UpdateFrame(meta, Text("m").data(), 1), 8);
    FrameInfo gyro = Frame(3, 0);
    EXPECT_EQ(tool.WriteFrame(gyro, Text("g").data(), 1), 8);
  }
  {
    FailingSource source(original);
    IOTool tool(&source);
    ASSERT_EQ(tool.ReadHeader(), 0);
    source.Fail("T");
    FrameInfo meta;
    ASSERT_EQ(tool.ReadFrameInfo(1, meta), 0);
    EXPECT_EQ(tool.UpdateFrame(meta, Text("m").data(), 1), 9);
    // The cut is the first change, so when it fails the source is still complete.
    EXPECT_EQ(ReadAll(&source.inner()), original);
  }
}

// Replacing the gyro block cuts off the metadata behind it, so that metadata has to be in memory
// first. When reading it fails, the update must stop there.
TEST(TrailerWriteFailures, V2GyroEraseReadsTheMetadataFirst) {
  MemorySource seed(reinterpret_cast<const uint8_t*>("media"), 5);
  {
    IOTool tool(&seed);
    ASSERT_EQ(tool.SetupNewFrameInfo(2), 0);
    FrameInfo gyro = Frame(3, 1), m = Frame(1, 2);
    ASSERT_EQ(tool.WriteFrame(gyro, Text("GGGG").data(), 4), 0);
    ASSERT_EQ(tool.WriteFrame(m, Text("meta").data(), 4), 0);
  }
  const Bytes original = ReadAll(&seed);
  FailingSource source(original);
  IOTool tool(&source);
  ASSERT_EQ(tool.ReadHeader(), 0);
  source.TakeLog();
  source.Fail("R");
  FrameInfo gyro;
  ASSERT_EQ(tool.ReadFrameInfo(3, gyro), 0);
  EXPECT_EQ(tool.UpdateFrame(gyro, Text("new").data(), 3), 7);
  // A single R shows that neither a cut nor a write was tried after the failed read.
  EXPECT_EQ(source.TakeLog(), "R");
  EXPECT_EQ(ReadAll(&source.inner()), original);
}

TEST(TrailerWriteFailures, ReadOnlySourceCannotBeWritten) {
  // The writers over a source that refuses writes and truncation, as an HTTP source does.
  const Bytes original = ThreeFrameTrailerV3();
  FailingSource source(original);
  IOTool tool(&source);
  ASSERT_EQ(tool.ReadHeader(), 0);
  // With both failing, the code 9 below, not 8, shows that truncation is tried before any write,
  // in a plain write as well as in an update.
  source.Fail("WT");
  FrameInfo thumb = Frame(2, 0);
  EXPECT_EQ(tool.WriteFrame(thumb, Text("t").data(), 1), 9);
  FrameInfo meta;
  ASSERT_EQ(tool.ReadFrameInfo(1, meta), 0);
  EXPECT_EQ(tool.UpdateFrame(meta, Text("m").data(), 1), 9);
  EXPECT_EQ(ReadAll(&source.inner()), original);
}

}  // namespace
}  // namespace extra_info
