// The two trailer layouts byte for byte: what our writers produce, checked against fixtures
// written by hand from the layout, and what the readers make of hand-made and damaged trailers.
#include <gtest/gtest.h>

#include <vector>

#include "extra_info/byte_order.h"
#include "extra_info/io_tool.h"
#include "extra_info/memory_source.h"
#include "extra_info/reader.h"
#include "trailer_test_util.h"

namespace extra_info {
namespace {

using testing_util::Bytes;
using testing_util::Cat;
using testing_util::GyroMagicHex;
using testing_util::Hex;
using testing_util::MagicHex;
using testing_util::ReadAll;
using testing_util::Text;

// This is 64 hex digits, which Hex turns into 32 zero bytes.
const std::string kZeros32 = std::string(64, '0');

MemorySource Source(const Bytes& bytes) {
  return MemorySource(bytes.data(), static_cast<int>(bytes.size()));
}

// The cast wraps modulo 2^32, so a fixture can state a negative length: -1 becomes FF FF FF FF.
Bytes Le32(int64_t v) {
  Bytes out(4);
  StoreLE<uint32_t>(out.data(), static_cast<uint32_t>(v));
  return out;
}

// A version-3 record is six bytes, version before type, and stands behind the data it describes.
// That is why a reader has to walk from the end of the file.
Bytes RecordV3(uint8_t version, uint8_t type, int32_t length) {
  return Cat({Bytes{version, type}, Le32(length)});
}
// The tail is 32 + 4 + 4 + 32 = 72 bytes. The total counts the whole trailer including this tail,
// so a trailer without frames has the total 72.
Bytes TailV3(int64_t total) {
  return Cat({Bytes(32, 0), Le32(total), Le32(3), Text(kExtraInfoMagic)});
}
// The version-2 tail is 4 + 4 + 32 = 40 bytes, and its length covers the metadata alone, not the
// tail.
Bytes TailV2(int64_t metadata_length) {
  return Cat({Le32(metadata_length), Le32(2), Text(kExtraInfoMagic)});
}
// A gyro block ends in its own tail of 4 + 8 + 32 = 44 bytes, and its length covers the gyro data
// alone.
Bytes GyroTailV2(int64_t gyro_length) {
  return Cat({Le32(gyro_length), Bytes(8, 0), Text(kGyroBlockMagic)});
}

// The full frame list that a reader builds from bytes (the tool itself only answers by type).
struct Walk {
  // The result of ReadHeader: 0, or one of the kErr codes.
  int rc;
  ExtraInfo info;
};
// Runs one reader directly, without the version probing that IOTool does. The reader fills
// walk.info through a pointer, so walk is created first. Source and reader end with the call, and
// the frame list is returned.
template <typename Reader>
Walk ReadWith(const Bytes& bytes) {
  MemorySource source = Source(bytes);
  Walk walk{0, {}};
  Reader reader(&source, &walk.info);
  walk.rc = reader.ReadHeader();
  return walk;
}

// Offsets count from the start of the trailer, not from the start of the file.
void ExpectFrame(const FrameInfo& f, int type, int version, int offset, int length) {
  EXPECT_EQ(f.type, type);
  EXPECT_EQ(f.version, version);
  EXPECT_EQ(f.offset, offset);
  EXPECT_EQ(f.length, length);
}

// Setup writes a complete empty trailer at once, and each later frame replaces the old tail with
// its data, its record and a new tail. The total grows from 6 + 72 = 78 (4e) to 78 + 10 + 6 = 94
// (5e).
TEST(TrailerLayoutV3, WritersProduceTheLayoutByteForByte) {
  const Bytes media = Text("MEDI");
  MemorySource source = Source(media);
  IOTool tool(&source);
  ASSERT_EQ(tool.SetupNewFrameInfo(3), 0);

  // The smallest trailer: one empty metadata frame and the tail, 78 bytes.
  EXPECT_EQ(ReadAll(&source),
            Cat({media, Hex("01 01 00000000 |" + kZeros32 + "| 4e000000 03000000" + MagicHex())}));

  FrameInfo thumb;
  thumb.type = 2;
  thumb.version = 7;
  const Bytes data = Hex("00010203040506070809");
  ASSERT_EQ(tool.WriteFrame(thumb, data.data(), 10), 0);
  // WriteFrame fills in the caller's frame. The data starts at 6, behind the record of the empty
  // metadata frame.
  EXPECT_EQ(thumb.offset, 6);
  EXPECT_EQ(thumb.length, 10);
  EXPECT_EQ(ReadAll(&source),
            Cat({media, Hex("01 01 00000000 | 00010203040506070809 | 07 02 0a000000 |" + kZeros32 +
                            "| 5e000000 03000000" + MagicHex())}));

  // A fresh tool reads it back.
  IOTool fresh(&source);
  ASSERT_EQ(fresh.ReadHeader(), 0);
  EXPECT_EQ(fresh.Version(), 3);
  // The trailer starts right after the four media bytes.
  EXPECT_EQ(fresh.ExtraInfoStartPos(), 4);
  FrameInfo info;
  ASSERT_EQ(fresh.ReadFrameInfo(1, info), 0);
  ExpectFrame(info, 1, 1, 0, 0);
  ASSERT_EQ(fresh.ReadFrameInfo(2, info), 0);
  ExpectFrame(info, 2, 7, 6, 10);
  Bytes back(10);
  ASSERT_EQ(fresh.ReadFrame(info, back.data(), 10, 0), 0);
  EXPECT_EQ(back, data);
}

TEST(TrailerLayoutV3, HandMadeTrailersAreIndexed) {
  // Frames A (10 bytes) and B (4 bytes): B starts after A's data and record, T = 98.
  const Bytes two = Cat({Text("XY"), Text("aaaaaaaaaa"), Hex("00 02 0a000000"), Text("bbbb"),
                         Hex("05 04 04000000"), Hex(kZeros32 + "62000000 03000000" + MagicHex())});
  // The total is 10 + 6 + 4 + 6 + 72 = 98, or 62 in hex, and B starts at 10 + 6 = 16. The walk
  // meets B first, but the list is in file order, so A is at the front.
  Walk walk = ReadWith<V3Reader>(two);
  ASSERT_EQ(walk.rc, 0);
  EXPECT_EQ(walk.info.start, 2);
  EXPECT_EQ(walk.info.size, 98);
  ASSERT_EQ(walk.info.frames.size(), 2u);
  ExpectFrame(walk.info.frames.front(), 2, 0, 0, 10);
  ExpectFrame(walk.info.frames.back(), 4, 5, 16, 4);

  // Exactly 78 bytes: one empty metadata frame.
  walk = ReadWith<V3Reader>(Cat({RecordV3(1, 1, 0), TailV3(78)}));
  ASSERT_EQ(walk.rc, 0);
  ASSERT_EQ(walk.info.frames.size(), 1u);
  ExpectFrame(walk.info.frames.front(), 1, 1, 0, 0);

  // T = 72: a valid trailer without frames.
  walk = ReadWith<V3Reader>(Cat({Text("media"), TailV3(72)}));
  EXPECT_EQ(walk.rc, 0);
  EXPECT_EQ(walk.info.start, 5);
  EXPECT_TRUE(walk.info.frames.empty());
}

// A total that cannot be right fails the read, because then the start of the trailer is unknown. A
// bad record merely ends the walk, and the frames already found nearer the end stay listed.
TEST(TrailerLayoutV3, DamagedTailsAndRecords) {
  const Bytes media = Text("MMMMMMMM");
  struct Case {
    const char* what;
    Bytes bytes;
    int rc;
    std::vector<int> lengths;  // of the frames listed, in file order
  };
  // The limits are tight: the second file has 8 + 72 = 80 bytes and claims 81. In the case with 5
  // bytes of frame data and a total of 80, the trailer has just 2 bytes in front of the record.
  // The missing 3 exist in the media, but they must not be taken from there.
  const std::vector<Case> cases = {
      {"T = 0", Cat({media, TailV3(0)}), kErrDamagedTail, {}},
      {"T larger than the file", Cat({media, TailV3(81)}), kErrDamagedTail, {}},
      {"T smaller than its tail", Cat({media, TailV3(10)}), kErrDamagedTail, {}},
      {"length -1 ends the walk, frames behind it stay",
       Cat({media, RecordV3(0, 2, -1), Text("zz"), RecordV3(1, 3, 2), TailV3(86)}),
       0,
       {2}},
      {"length beyond T ends the walk",
       Cat({media, Text("q"), RecordV3(0, 2, 1000), Text("zz"), RecordV3(1, 3, 2), TailV3(87)}),
       0,
       {2}},
      {"frame data starting before the trailer start",
       Cat({media, Text("zz"), RecordV3(0, 2, 5), TailV3(80)}),
       0,
       {}},
      {"frame data that would start before the file",
       Cat({Text("zz"), RecordV3(0, 2, 5), TailV3(80)}),
       0,
       {}},
      {"record starting before the trailer start", Cat({media, Text("abc"), TailV3(75)}), 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Walk walk = ReadWith<V3Reader>(c.bytes);
    EXPECT_EQ(walk.rc, c.rc);
    std::vector<int> lengths;
    for (const FrameInfo& f : walk.info.frames) lengths.push_back(f.length);
    EXPECT_EQ(lengths, c.lengths);
    // Every listed frame lies inside the trailer.
    for (const FrameInfo& f : walk.info.frames) {
      EXPECT_GE(f.offset, 0);
      EXPECT_LE(f.offset + f.length, walk.info.size);
    }
    // The tool leaves nothing behind on a damaged tail.
    MemorySource source = Source(c.bytes);
    IOTool tool(&source);
    EXPECT_EQ(tool.ReadHeader(), c.rc);
    // The version stays 0 after a failed read, so a caller cannot mistake the tool for one with a
    // loaded trailer.
    EXPECT_EQ(tool.Version(), c.rc == 0 ? 3 : 0);
  }
}

TEST(TrailerLayoutV3, FrameCountIsBounded) {
  // Thousands of empty records: a hostile trailer, not a camera's.
  const size_t n = V3Reader::kMaxFrames + 100;
  Bytes bytes;
  for (size_t i = 0; i < n; ++i) {
    const Bytes r = RecordV3(0, 9, 0);
    bytes.insert(bytes.end(), r.begin(), r.end());
  }
  // Each empty frame takes just its six-byte record, so the total is n * 6 plus the 72-byte tail.
  const Bytes tail = TailV3(static_cast<int64_t>(n * 6 + 72));
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  const Walk walk = ReadWith<V3Reader>(bytes);
  EXPECT_EQ(walk.rc, 0);
  EXPECT_EQ(walk.info.frames.size(), V3Reader::kMaxFrames);
  // The ones kept are those nearest the end of the file.
  EXPECT_EQ(walk.info.frames.back().offset, static_cast<int>((n - 1) * 6));
}

// Version 2 has no records. The place of the metadata follows from the length in the tail, and the
// gyro block is found through its own tail in front of the metadata. So the metadata must come
// last, and adding gyro data means writing the metadata again behind it.
TEST(TrailerLayoutV2, WritersProduceTheLayoutByteForByte) {
  const Bytes media = Text("MEDI");
  MemorySource source = Source(media);
  IOTool tool(&source);
  ASSERT_EQ(tool.SetupNewFrameInfo(2), 0);
  EXPECT_EQ(ReadAll(&source), Cat({media, Hex("00000000 02000000" + MagicHex())}));

  // The first metadata frame overwrites the empty tail.
  FrameInfo meta;
  meta.type = 1;
  meta.version = 2;
  ASSERT_EQ(tool.WriteFrame(meta, Text("abc").data(), 3), 0);
  const Bytes with_metadata = Cat({media, Hex("616263 | 03000000 02000000" + MagicHex())});
  EXPECT_EQ(ReadAll(&source), with_metadata);

  // A gyro block goes in front of a new copy of the metadata; the first copy stays in front.
  FrameInfo gyro;
  gyro.type = 3;
  gyro.version = 1;
  ASSERT_EQ(tool.WriteFrame(gyro, Text("GYRO5").data(), 5), 0);
  EXPECT_EQ(ReadAll(&source),
            Cat({with_metadata, Hex("4759524f35 | 05000000 0000000000000000" + GyroMagicHex() +
                                    "| 616263 | 03000000 02000000" + MagicHex())}));

  IOTool fresh(&source);
  ASSERT_EQ(fresh.ReadHeader(), 0);
  EXPECT_EQ(fresh.Version(), 2);
  // The trailer starts behind the first metadata copy and its tail: 4 + 3 + 40 = 47. That copy now
  // counts as part of the media.
  EXPECT_EQ(fresh.ExtraInfoStartPos(), 47);
  FrameInfo info;
  ASSERT_EQ(fresh.ReadFrameInfo(3, info), 0);
  ExpectFrame(info, 3, 1, 0, 5);
  ASSERT_EQ(fresh.ReadFrameInfo(1, info), 0);
  // The metadata follows 5 bytes of gyro data and the 44-byte gyro tail, so its offset is 49.
  ExpectFrame(info, 1, 2, 49, 3);
  Bytes back(3);
  ASSERT_EQ(fresh.ReadFrame(1, back.data(), 3, 0), 0);
  EXPECT_EQ(back, Text("abc"));
}

// The reader looks for a gyro tail in the 44 bytes before the metadata. If the magic is absent or
// the length is impossible, the read still succeeds, and the trailer then starts at the metadata:
// 48 + 4 + 44 = 96 where the media and four gyro bytes stand in front.
TEST(TrailerLayoutV2, GyroBlockIsFoundOnlyWhenItIsOne) {
  const Bytes media = Text("MEDIA-MEDIA-MEDIA-MEDIA-MEDIA-MEDIA-MEDIA-MEDIA-");
  const Bytes meta = Text("{\"a\":1}");
  const Bytes tail = TailV2(7);
  struct Case {
    const char* what;
    Bytes bytes;
    int64_t start;
    int gyro_length;  // 0: no gyro frame
  };
  const std::vector<Case> cases = {
      {"gyro block", Cat({media, Text("GGGG"), GyroTailV2(4), meta, tail}), 48, 4},
      {"no gyro magic",
       Cat({media, Text("GGGG"), Hex(kZeros32 + kZeros32.substr(0, 24)), meta, tail}), 48 + 4 + 44,
       0},
      {"gyro length 0", Cat({media, Text("GGGG"), GyroTailV2(0), meta, tail}), 48 + 4 + 44, 0},
      {"gyro length beyond the file", Cat({Text("GGGG"), GyroTailV2(1000), meta, tail}), 48, 0},
      {"gyro length negative", Cat({media, GyroTailV2(-4), meta, tail}), 48 + 44, 0},
      {"fewer than 44 bytes in front", Cat({Text("GG"), meta, tail}), 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Walk walk = ReadWith<V2Reader>(c.bytes);
    ASSERT_EQ(walk.rc, 0);
    EXPECT_EQ(walk.info.start, c.start);
    // Whatever the start, the trailer has to reach the end of the file, tail included.
    EXPECT_EQ(walk.info.start + walk.info.size, static_cast<int64_t>(c.bytes.size()));
    if (c.gyro_length > 0) {
      ASSERT_EQ(walk.info.frames.size(), 2u);
      ExpectFrame(walk.info.frames.front(), 3, 1, 0, c.gyro_length);
      // The gyro tail is not part of either frame, hence the 44 between them.
      ExpectFrame(walk.info.frames.back(), 1, 2, c.gyro_length + 44, 7);
    } else {
      ASSERT_EQ(walk.info.frames.size(), 1u);
      ExpectFrame(walk.info.frames.front(), 1, 2, 0, 7);
    }
  }
}

// The error codes separate two situations: kErrNoTrailer when the magic is absent or the version
// is not known, and kErrDamagedTail when the tail is recognised but its length cannot be right.
// For example, a length of 50 in a 42-byte file is damage, while version 4 counts as no trailer.
TEST(TrailerLayout, ProbeOrderAndMissingTrailers) {
  struct Case {
    const char* what;
    Bytes bytes;
    int rc;
    int version;
  };
  const std::vector<Case> cases = {
      {"shorter than 40 bytes", Text("tiny file"), kErrNoTrailer, 0},
      {"no magic", Bytes(200, 'x'), kErrNoTrailer, 0},
      {"empty", Bytes(), kErrNoTrailer, 0},
      {"version 3", Cat({Bytes(100, 'x'), RecordV3(1, 1, 0), TailV3(78)}), 0, 3},
      {"version 2", Cat({Bytes(100, 'x'), Text("{}"), TailV2(2)}), 0, 2},
      {"version 2 with a metadata length beyond the file", Cat({Text("{}"), TailV2(50)}),
       kErrDamagedTail, 0},
      {"version 2 with a negative metadata length", Cat({Text("{}"), TailV2(-1)}), kErrDamagedTail,
       0},
      {"magic with another version",
       Cat({Bytes(100, 'x'), Le32(0), Le32(4), Text(kExtraInfoMagic)}), kErrNoTrailer, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySource source = Source(c.bytes);
    IOTool tool(&source);
    EXPECT_EQ(tool.ReadHeader(), c.rc);
    EXPECT_EQ(tool.Version(), c.version);
  }
}

// The seeds are read from the source tree at run time, so this test needs the checkout that
// VLM_SOURCE_DIR names. It ties each file name to its result: a damaged record or gyro length
// still reads with 0, while a zero total does not.
TEST(TrailerLayout, CommittedFuzzSeedsAreWhatTheyClaim) {
  const std::string dir =
      std::string(VLM_SOURCE_DIR) + "/extra_info/src/extra_info/fuzz/seeds_trailer/";
  struct Case {
    const char* name;
    int rc;
    int version;
  };
  const Case cases[] = {
      {"v3_empty_metadata", 0, 3},  {"v3_three_frames", 0, 3},
      {"v3_two_of_a_type", 0, 3},   {"v3_no_frames", 0, 3},
      {"v3_damaged_record", 0, 3},  {"v3_zero_size", kErrDamagedTail, 0},
      {"v2_metadata", 0, 2},        {"v2_gyro_and_metadata", 0, 2},
      {"v2_bad_gyro_length", 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes;
    // A missing file ends the test here, because an empty buffer would otherwise be reported as a
    // wrong result code.
    ASSERT_TRUE(kerfa::ReadFileToVector(dir + c.name, &bytes));
    MemorySource source = Source(bytes);
    IOTool tool(&source);
    EXPECT_EQ(tool.ReadHeader(), c.rc);
    EXPECT_EQ(tool.Version(), c.version);
  }
}

}  // namespace
}  // namespace extra_info
