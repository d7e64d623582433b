/*
 * Feeds the parser synthetic runs of records and checks the count, time offset, cursor and
 * hand-over of the buffer. Without a serializer the frame itself is the run; with one, the fake
 * strips a two-byte head and supplies the offset and type. Both ways use runs built with known
 * timestamps, so a record that was read can be matched to its place.
 */
#include "extra_info/gyro_data_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "extra_info/byte_order.h"

namespace extra_info {
namespace {

std::vector<uint8_t> Records(size_t bytes, size_t record_size) {
  std::vector<uint8_t> out(bytes);
  for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(i * 7 + 1);
  // Timestamps 1000, 2000, ... at the head of each whole record.
  for (size_t r = 0; (r + 1) * record_size <= bytes; ++r) {
    // Replaces the first 8 filler bytes of a whole record. With 130 bytes and 56-byte records only
    // r = 0 and r = 1 qualify, because a third would end at 168, so the last 18 bytes stay filler.
    StoreLE<int64_t>(out.data() + r * record_size, static_cast<int64_t>((r + 1) * 1000));
  }
  return out;
}

TEST(GyroDataParser, RecordRunsWithoutSerializer) {
  struct Case {
    const char* what;
    bool raw;
    int64_t time_offset;
    size_t bytes;
    uint64_t count;
    int64_t time_offset_after;
  };
  // 130 is 2 * 56 + 18, 60 is 3 * 20, and 19 is one byte short of a raw record. A time offset of 0
  // is replaced by the first timestamp, 1000, if there is a whole record; a given 5 stays.
  const Case cases[] = {
      {"two motion records and a partial one", false, 0, 130, 2, 1000},
      {"given time offset is kept", false, 5, 130, 2, 5},
      {"raw parser, partial record only", true, 0, 19, 0, 0},
      {"three raw records", true, 0, 60, 3, 1000},
      {"empty frame", false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The comparisons below use these sizes on the item structs, so the structs must match the
    // frame byte for byte.
    const size_t record_size = c.raw ? 20 : 56;
    const std::vector<uint8_t> frame = Records(c.bytes, record_size);
    GyroDataParser parser(c.raw, c.time_offset);
    ASSERT_TRUE(parser.ParseFromBuffer(std::vector<uint8_t>(frame)));
    EXPECT_EQ(parser.Count(), c.count);
    EXPECT_EQ(parser.TimeOffset(), c.time_offset_after);
    EXPECT_EQ(parser.GyroType(), -1);

    MotionItem motion;
    RawGyroItem raw;
    for (uint64_t i = 0; i < c.count; ++i) {
      if (c.raw) {
        ASSERT_TRUE(parser.ReadNext(&raw));
        EXPECT_EQ(std::memcmp(&raw, frame.data() + i * 20, 20), 0);
        EXPECT_FALSE(parser.ReadNext(&motion));  // the other kind never reads
      } else {
        ASSERT_TRUE(parser.ReadNext(&motion));
        EXPECT_EQ(std::memcmp(&motion, frame.data() + i * 56, 56), 0);
        EXPECT_EQ(motion.timestamp, static_cast<int64_t>((i + 1) * 1000));
        EXPECT_FALSE(parser.ReadNext(&raw));
      }
      // The refused read of the other kind must not change the last timestamp, nor move the cursor
      // for the next turn.
      EXPECT_EQ(parser.LastTimestamp(), static_cast<int64_t>((i + 1) * 1000));
    }
    EXPECT_FALSE(parser.ReadNext(&raw));
    EXPECT_FALSE(parser.ReadNext(&motion));
    // The run still holds the partial record.
    EXPECT_EQ(parser.TakeGyroBuffer().size(), c.bytes);
  }
}

TEST(GyroDataParser, SecondParseKeepsTheCursorAndTakeMovesTheRunOut) {
  GyroDataParser parser(false, 0);
  ASSERT_TRUE(parser.ParseFromBuffer(Records(112, 56)));
  MotionItem item;
  ASSERT_TRUE(parser.ReadNext(&item));
  // The new run replaces the old one, as the 112 bytes taken below show, but reading goes on at
  // record 1.
  ASSERT_TRUE(parser.ParseFromBuffer(Records(112, 56)));
  ASSERT_TRUE(parser.ReadNext(&item));
  EXPECT_EQ(item.timestamp, 2000);  // record 1, not 0
  EXPECT_FALSE(parser.ReadNext(&item));

  std::vector<uint8_t> taken = std::move(parser.TakeGyroBuffer());
  EXPECT_EQ(taken.size(), 112u);
  EXPECT_TRUE(parser.TakeGyroBuffer().empty());
}

// Unwraps "type:offset:" followed by the records; fails on anything else.
class FakeGyroSerializer : public GyroDataSerializer {
 public:
  bool Deserialize(const std::vector<uint8_t>& frame, std::vector<uint8_t>& records,
                   int64_t* time_offset, int* gyro_type) override {
    // Needs the marker and the type byte; exactly two bytes pass and give an empty run.
    if (frame.size() < 2 || frame[0] != 'G') return false;
    *gyro_type = frame[1];
    *time_offset = 77;
    records.assign(frame.begin() + 2, frame.end());
    return true;
  }
  bool Serialize(const std::vector<uint8_t>&, int64_t, int, std::string&) override { return false; }
};

TEST(GyroDataParser, SerializerUnwrapsTheFrame) {
  auto serializer = std::make_shared<FakeGyroSerializer>();
  GyroDataParser parser(serializer, true);
  // A frame the serializer refuses makes the parse fail, yet the same parser takes a good frame
  // afterwards.
  EXPECT_FALSE(parser.ParseFromBuffer(std::vector<uint8_t>{'x'}));

  std::vector<uint8_t> frame = {'G', 4};
  // 45 bytes are two raw records and 5 spare bytes, hence the count of 2.
  const std::vector<uint8_t> records = Records(45, 20);
  frame.insert(frame.end(), records.begin(), records.end());
  ASSERT_TRUE(parser.ParseFromBuffer(std::move(frame)));
  EXPECT_EQ(parser.Count(), 2u);
  EXPECT_EQ(parser.TimeOffset(), 77);  // the message's, not the first timestamp
  EXPECT_EQ(parser.GyroType(), 4);
  RawGyroItem item;
  ASSERT_TRUE(parser.ReadNext(&item));
  EXPECT_EQ(item.timestamp, 1000);
}

}  // namespace
}  // namespace extra_info
