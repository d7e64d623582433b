/*
 * Builds fixed-layout photo and video records in memory, runs them through the two version-1
 * serializers and checks which keys end up in the value map. TwoLenses supplies the lens block
 * that both record builders copy in, and kOffsetText is the text that block must turn into. Cut or
 * unterminated records must fail, log a message and leave the map empty. Writing is refused by
 * both serializers.
 */
#include "extra_info/tobbel_v1_serializer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "extra_info/gyro_data_parser.h"
#include "extra_info/metadata_keys.h"
#include "extra_info/offset_serializer.h"

namespace extra_info {
namespace {

namespace key = metadata;
using Values = std::map<std::string, MetadataValue>;

// The lens numbers are in thousandths: lens 0, index 0 gives 1000 * 1 + 250 = 1250, printed as
// 1.250, and lens 1, index 5 gives 12250, printed as 12.250. All twelve differ, so a swapped lens
// or index changes the text.
media_offset_s TwoLenses() {
  media_offset_s o{};
  o.width = 3040;
  o.height = 1520;
  o.lens_type = 5;
  o.lens_count = 2;
  for (int lens = 0; lens < 2; ++lens) {
    for (int i = 0; i < 6; ++i) o.lenses[lens][i] = 1000 * (lens * 6 + i + 1) + 250;
  }
  return o;
}

// Overwrites bytes in place and never grows the record, so at + n must not exceed its size.
void Write(std::string& record, size_t at, const void* p, size_t n) {
  std::memcpy(&record[at], p, n);
}

// The lens block starts at byte 16, six floats at 96 and the serial at 136. The zero fill
// terminates a serial shorter than the 24 bytes left.
std::string PhotoRecord(const std::string& serial) {
  std::string r(160, '\0');
  const media_offset_s o = TwoLenses();
  Write(r, 16, &o, sizeof(o));
  const float floats[6] = {1, 2, 3, 4, 5, 6};
  Write(r, 96, floats, sizeof(floats));
  Write(r, 136, serial.data(), serial.size());
  return r;
}

// Here three doubles start at byte 96 and the serial at 160, which leaves 32 bytes. A serial of
// exactly 32 characters fills the record to its end and has no NUL.
std::string VideoRecord(const std::string& serial) {
  std::string r(192, '\0');
  const media_offset_s o = TwoLenses();
  Write(r, 16, &o, sizeof(o));
  const double gps[3] = {22.5, 113.25, 40};
  Write(r, 96, gps, sizeof(gps));
  Write(r, 160, serial.data(), serial.size());
  return r;
}

const char kOffsetText[] =
    "2_1.250_2.250_3.250_4.250_5.250_6.250_7.250_8.250_9.250_10.250_11.250_12.250_3040_1520_5";

TEST(TobbelV1PhotoSerializer, ReadsOffsetGyroAndSerial) {
  TobbelV1PhotoSerializer s;
  Values values;
  // One key is seeded to be overwritten and another, which the record does not supply, to survive.
  // With the serial and gyro keys that makes four.
  values[key::kOffset] = MetadataValue(std::string("replaced"));
  values[key::kIp] = MetadataValue(std::string("kept"));
  ASSERT_TRUE(s.Deserialize(PhotoRecord("SN123"), values));
  EXPECT_EQ(values.size(), 4u);
  EXPECT_EQ(values.at(key::kOffset).ToString(), kOffsetText);
  EXPECT_EQ(values.at(key::kSerialNumber).ToString(), "SN123");
  EXPECT_EQ(values.at(key::kIp).ToString(), "kept");
  ASSERT_EQ(values.at(key::kGyro).size(), sizeof(MotionItem));
  const MotionItem gyro = values.at(key::kGyro).As<MotionItem>();
  EXPECT_EQ(gyro.timestamp, 0);
  // The record holds 1 to 6 in order, and the two groups of three come out swapped and widened to
  // double. Such small integers are exact in both types, so plain equality works.
  const double expected[6] = {4, 5, 6, 1, 2, 3};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(gyro.values[i], expected[i]) << i;
}

TEST(TobbelV1VideoSerializer, ReadsOffsetGpsAndSerial) {
  TobbelV1VideoSerializer s;
  Values values;
  const std::string record = VideoRecord("VID9");
  ASSERT_TRUE(s.Deserialize(record, values));
  EXPECT_EQ(values.size(), 3u);
  EXPECT_EQ(values.at(key::kOffset).ToString(), kOffsetText);
  // The position is stored as the record's raw 24 bytes, not as text.
  EXPECT_EQ(values.at(key::kGps).ToString(), record.substr(96, 24));
  EXPECT_EQ(values.at(key::kSerialNumber).ToString(), "VID9");
}

// Records from files are outside input: nothing is read beyond them.
TEST(TobbelV1Serializers, ShortRecordsStoreNothing) {
  const struct {
    const char* name;
    bool photo;
    std::string record;
    // The expected result also decides the other two checks: a failure must leave the map empty
    // and log "too short", and a success must do neither.
    bool ok;
  } cases[] = {
      {"empty photo", true, "", false},
      {"photo cut in the offset", true, PhotoRecord("").substr(0, 60), false},
      {"photo ending before the serial", true, PhotoRecord("").substr(0, 136), false},
      {"photo serial without NUL", true, PhotoRecord("SERIAL").substr(0, 142), false},
      {"photo with an empty serial", true, PhotoRecord("").substr(0, 137), true},
      {"empty video", false, "", false},
      {"video ending before the serial", false, VideoRecord("").substr(0, 160), false},
      {"video serial without NUL", false, VideoRecord(std::string(32, 'S')), false},
  };
  for (const auto& c : cases) {
    TobbelV1PhotoSerializer photo;
    TobbelV1VideoSerializer video;
    // The cast gives both arms of the conditional a common base type, so the reference binds to
    // the chosen object itself.
    MetadataSerializer& s = c.photo ? static_cast<MetadataSerializer&>(photo) : video;
    Values values;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(s.Deserialize(c.record, values), c.ok) << c.name;
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(values.empty(), !c.ok) << c.name;
    EXPECT_EQ(log.find("too short") != std::string::npos, !c.ok) << c.name << ": " << log;
  }
}

TEST(TobbelV1Serializers, WriteNothing) {
  TobbelV1PhotoSerializer photo;
  TobbelV1VideoSerializer video;
  const Values values = {{key::kOffset, MetadataValue(std::string("x"))}};
  for (MetadataSerializer* s :
       {static_cast<MetadataSerializer*>(&photo), static_cast<MetadataSerializer*>(&video)}) {
    // Both outputs start with content so that a refused call which cleared or partly filled them
    // would show.
    std::string blob = "as it was";
    std::string text = "text";
    EXPECT_FALSE(s->Serialize(blob, values));
    EXPECT_FALSE(s->DebugStringOfBuffer(blob, text));
    EXPECT_EQ(blob, "as it was");
    EXPECT_EQ(text, "text");
  }
}

}  // namespace
}  // namespace extra_info
