/*
 * Checks CppPbSerializer, which turns protobuf metadata blobs into a map of values and back,
 * prints them as JSON and wraps gyro records in a frame. Used alone, the serializer knows only
 * what the map holds, so fields without a key are lost. Through MetadataContainer, the message
 * parsed by the last successful Update stays the base on which edits are applied, so such fields
 * survive a save. RichMessage supplies the wide input for those container tests, and expected
 * bytes are mostly compared as hex.
 */
#include "extra_info/cpp_pb_serializer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "extra_info/gyro_data_parser.h"
#include "extra_info/metadata_container.h"
#include "extra_info/metadata_items.h"
#include "extra_info/metadata_keys.h"
#include "extra_info/metadata_schema.h"
#include "pb_test_util.h"

namespace extra_info {
namespace {

using testing_util::Bytes;
using testing_util::Hex;
using velmora::messages::ExtraMetadata;
namespace key = metadata;

// Matches may overlap because the search resumes one character further on: "aa" is counted twice
// in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(CppPbSerializer, ConcurrentFirstConstructionsBuildTheTableOnce) {
  std::vector<std::thread> threads;
  // The slots exist before the first thread starts and the vector is not resized afterwards, so
  // each thread can hold a reference to its own slot.
  std::vector<std::unique_ptr<CppPbSerializer>> made(8);
  for (auto& slot : made) threads.emplace_back([&slot] { slot.reset(new CppPbSerializer()); });
  // All threads are joined before the table is read and before the slots they write to go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(MetadataItems().size(), 69u);
}

TEST(CppPbSerializer, DeserializeFillsTheMapAndMerges) {
  CppPbSerializer s;
  MetadataValues values;
  ASSERT_TRUE(s.Deserialize("", values));
  // An empty blob is a valid message with every field at its default, and it still yields 27 keys.
  EXPECT_EQ(values.size(), 27u);

  values[key::kOffset] = MetadataValue(std::string("kept"));
  ExtraMetadata m;
  m.set_serial_number("SN");
  ASSERT_TRUE(s.Deserialize(m.SerializeAsString(), values));
  EXPECT_EQ(values.at(key::kOffset).ToString(), "kept") << "keys the message lacks stay";
  EXPECT_EQ(values.at(key::kSerialNumber).ToString(), "SN");

  values.clear();
  // 6A is the tag of field 13 with wire type 2 (13 * 8 + 2 = 106) and 00 is its length, so the
  // message holds one empty sub-message. Its presence alone adds the three keys counted below, 27
  // + 3 = 30.
  ASSERT_TRUE(s.Deserialize(Bytes("6A 00"), values));
  EXPECT_EQ(values.size(), 30u);
  EXPECT_EQ(values.count(key::kRemovePurple) + values.count(key::kGyroCalibrateMode) +
                values.count(key::kLogoType),
            3u);
  std::string blob;
  ASSERT_TRUE(s.Serialize(blob, values));
  // The presence of the empty sub-message has to survive the way back through the map.
  EXPECT_EQ(Hex(blob), "6A 00");
}

TEST(CppPbSerializer, UnparseableBlobLogsOnceAndLeavesTheMap) {
  CppPbSerializer s;
  // Three ways to be malformed: a tag for field 1 with nothing behind it, a one-byte string whose
  // byte FF is not valid UTF-8, and an end-group tag without a start.
  for (const char* input : {"0A", "0A 01 FF", "0C"}) {
    MetadataValues values;
    values[key::kOffset] = MetadataValue(std::string("old"));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(s.Deserialize(Bytes(input), values)) << input;
    const std::string log = ::testing::internal::GetCapturedStderr();
    // An exact count, so a second log line for the same failure would be noticed.
    EXPECT_EQ(Count(log, "failed to parse pb metadata"), 1u) << log;
    EXPECT_NE(log.find("cpp_pb_serializer"), std::string::npos) << log;
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values.at(key::kOffset).ToString(), "old");
  }
}

TEST(CppPbSerializer, SerializeBuildsTheMessageTheMapExpresses) {
  CppPbSerializer s;
  // The output has to be replaced: an empty map gives an empty message and must clear this text.
  std::string blob = "stale";
  ASSERT_TRUE(s.Serialize(blob, {}));
  EXPECT_EQ(blob, "");

  MetadataValues values;
  // The flag is 1 but the map has no euler record, and the expected blob is still empty: the flag
  // is not written by itself.
  values[key::kEnableEuler] = MetadataValue::Of<uint8_t>(1);
  values["no such key"] = MetadataValue(std::string("x"));
  ASSERT_TRUE(s.Serialize(blob, values));
  EXPECT_EQ(blob, "") << "keys without an item are skipped";

  values[key::kSerialNumber] = MetadataValue(std::string("abc"));
  values[key::kSweepTime] = MetadataValue::Of(-0.0);
  ASSERT_TRUE(s.Serialize(blob, values));
  // 0A is the tag of field 1, 03 the length and 61 62 63 the letters abc.
  EXPECT_EQ(Hex(blob), "0A 03 61 62 63") << "a negative zero is not written";
}

// The distance has no key, so it never reaches the map and reads back as the default 0.0, while
// the serial number makes the trip.
TEST(CppPbSerializer, SerializeWithoutTheSourceDropsFieldsWithoutAKey) {
  ExtraMetadata m;
  m.set_distance(2.5);
  m.set_serial_number("SN");
  CppPbSerializer s;
  MetadataValues values;
  ASSERT_TRUE(s.Deserialize(m.SerializeAsString(), values));
  std::string blob;
  ASSERT_TRUE(s.Serialize(blob, values));
  ExtraMetadata back;
  ASSERT_TRUE(back.ParseFromString(blob));
  EXPECT_EQ(back.distance(), 0.0);
  EXPECT_EQ(back.serial_number(), "SN");
}

// Every field of the schema, including those no key covers, and fields from a later schema.
ExtraMetadata RichMessage() {
  ExtraMetadata m;
  m.set_serial_number("SN01");
  m.set_offset(
      "2_1.000_2.000_3.000_4.000_5.000_6.000_7.000_8.000_9.000_10.000_11.000_12.000_3040_1520_5");
  m.set_creation_time(1500000000);
  m.set_gps(std::string(24, '\x11'));
  m.set_gyro_calib("calibration");
  m.set_orientation_calib("orientation calibration");
  m.set_is_collected(true);
  m.set_recycle_time(77);
  m.set_distance(2.5);
  m.set_fov(190.0);
  m.set_timelapse_interval_in_millisecond(true);
  m.set_lens_283m_type1(ExtraMetadata::LENS_HIGH_TRANSPARENCY);
  m.set_lens_283m_type2(ExtraMetadata::LENS_LOW_TRANSPARENCY);
  m.add_q_i_uav(0.5f);
  m.add_r_uav_i(-0.5f);
  m.mutable_auto_clip_para()->set_fps(30);
  m.mutable_auto_clip_para()->mutable_version()->mutable_model_ver()->set_minor(3);
  m.mutable_meta_track_para()->set_imudatasize(4096);
  m.set_rolling_shutter_time(0.03);  // kept although its flag is off
  auto* uo = m.mutable_user_options();
  uo->set_filter("vivid");
  uo->set_euler(std::string(24, '\x01'));
  uo->set_euler_enable(true);
  uo->set_play_trim_recommend_timestamp(12.5);
  uo->add_offset_convert_states(ExtraMetadata::ExtraUserOptions::Protect);
  m.add_photo_rot(1.0f);
  m.add_gps_sources(ExtraMetadata::REMOTE);
  m.mutable_file_group_info()->set_identify("group");
  m.mutable_window_crop_info()->set_crop_offset_y(-8);
  m.set_offset_states(velmora::messages::OrbikProtect);
  // These two numbers go into the unknown field set, which protobuf writes out again with the
  // message, so the byte comparisons cover them as well.
  m.GetReflection()->MutableUnknownFields(&m)->AddVarint(100, 5);
  m.GetReflection()->MutableUnknownFields(&m)->AddLengthDelimited(2000, "later");
  return m;
}

TEST(CppPbSerializer, LoadAndSaveKeepEveryFieldTheFileHad) {
  const std::string file = RichMessage().SerializeAsString();
  MetadataContainer loaded(std::make_shared<CppPbSerializer>());
  ASSERT_TRUE(loaded.Update(file));
  std::string saved;
  ASSERT_TRUE(loaded.Serialize(saved));
  EXPECT_EQ(Hex(saved), Hex(file));

  // The second pass starts from the saved bytes and shows that saving is stable, not just right
  // once.
  MetadataContainer reloaded(std::make_shared<CppPbSerializer>());
  ASSERT_TRUE(reloaded.Update(saved));
  std::string again;
  ASSERT_TRUE(reloaded.Serialize(again));
  EXPECT_EQ(again, file);
}

// Mixes replaced, deleted, added and untouched keys in one save. The result is compared with
// RichMessage changed by hand in the same way, so a side effect on some other field shows up in
// the bytes.
TEST(CppPbSerializer, SavedEditsApplyOverTheParsedMessage) {
  const std::string file = RichMessage().SerializeAsString();
  MetadataContainer c(std::make_shared<CppPbSerializer>());
  ASSERT_TRUE(c.Update(file));
  c.Set(key::kOffset, MetadataValue(std::string("new offset")));
  c.Delete(key::kSerialNumber);
  // 00 00 00 40 is the little-endian float 2.0; the message already holds one element, 1.0, so
  // appending would give a size of 2.
  c.Set(key::kPhotoRot, MetadataValue(Bytes("00 00 00 40")));          // replaced, not appended
  // Writing the same value back must leave one state in the list, not two.
  c.Set(key::kOffsetConvertStates, c.Get(key::kOffsetConvertStates));  // unchanged
  // The low 32 bits hold x and the high 32 bits y, so this value means 1 and 2.
  c.Set(key::kDimension, MetadataValue::Of<int64_t>(0x0000000200000001LL));  // added
  // Deleting the record also takes its enable flag out of the saved message, as the checks below
  // expect.
  c.Delete(key::kEuler);
  std::string saved;
  ASSERT_TRUE(c.Serialize(saved));

  ExtraMetadata back;
  ASSERT_TRUE(back.ParseFromString(saved));
  EXPECT_EQ(back.offset(), "new offset");
  EXPECT_EQ(back.serial_number(), "");
  ASSERT_EQ(back.photo_rot_size(), 1);
  EXPECT_EQ(back.photo_rot(0), 2.0f);
  EXPECT_EQ(back.user_options().offset_convert_states_size(), 1);
  EXPECT_EQ(back.dimension().x(), 1);
  EXPECT_EQ(back.dimension().y(), 2);
  EXPECT_EQ(back.user_options().euler(), "");
  EXPECT_FALSE(back.user_options().euler_enable());
  // What no key covers is as the camera wrote it.
  ExtraMetadata expected = RichMessage();
  expected.set_offset("new offset");
  expected.clear_serial_number();
  expected.clear_photo_rot();
  expected.add_photo_rot(2.0f);
  expected.mutable_dimension()->set_x(1);
  expected.mutable_dimension()->set_y(2);
  expected.mutable_user_options()->clear_euler();
  expected.mutable_user_options()->clear_euler_enable();
  EXPECT_EQ(Hex(saved), Hex(expected.SerializeAsString()));
}

TEST(CppPbSerializer, GroupsGoWhenTheirKeysGo) {
  ExtraMetadata m;
  m.mutable_user_options()->set_rm_purple(true);
  m.mutable_file_group_info()->set_index(4);
  m.set_serial_number("a");
  MetadataContainer c(std::make_shared<CppPbSerializer>());
  ASSERT_TRUE(c.Update(m.SerializeAsString()));
  // With all six keys gone, neither sub-message may be left behind empty. A leftover would show as
  // a tag with a zero length, such as 6A 00, after the serial number.
  for (const char* k :
       {key::kRemovePurple, key::kGyroCalibrateMode, key::kLogoType, key::kFileSubMediaType,
        key::kFileGroupInfoIndex, key::kFileGroupInfoTotal}) {
    c.Delete(k);
  }
  std::string saved;
  ASSERT_TRUE(c.Serialize(saved));
  EXPECT_EQ(Hex(saved), "0A 01 61");

  // A group that still holds a field without a key stays.
  ExtraMetadata kept;
  kept.mutable_user_options()->set_play_trim_recommend_timestamp(1.0);
  MetadataContainer d(std::make_shared<CppPbSerializer>());
  ASSERT_TRUE(d.Update(kept.SerializeAsString()));
  // The same three keys as above, but the timestamp set in this group has no key, so the group
  // must stay and the bytes must not change.
  d.Delete(key::kRemovePurple);
  d.Delete(key::kGyroCalibrateMode);
  d.Delete(key::kLogoType);
  ASSERT_TRUE(d.Serialize(saved));
  EXPECT_EQ(saved, kept.SerializeAsString());
}

TEST(CppPbSerializer, SavingNormalisesSignedZerosOfTheSource) {
  // rolling_shutter_time -0.0 as a camera may have written it.
  const std::string file = Bytes("0A 01 61 C9 01 00 00 00 00 00 00 00 80");
  MetadataContainer c(std::make_shared<CppPbSerializer>());
  ASSERT_TRUE(c.Update(file));
  std::string saved;
  ASSERT_TRUE(c.Serialize(saved));
  EXPECT_EQ(Hex(saved), "0A 01 61");
}

TEST(CppPbSerializer, AFailedUpdateKeepsTheEarlierSource) {
  ExtraMetadata m;
  // The distance has no key, so the final save can only get it from the message kept from the
  // first Update.
  m.set_distance(2.5);
  MetadataContainer c(std::make_shared<CppPbSerializer>());
  ASSERT_TRUE(c.Update(m.SerializeAsString()));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(c.Update(Bytes("0A")));
  ::testing::internal::GetCapturedStderr();
  std::string saved;
  ASSERT_TRUE(c.Serialize(saved));
  EXPECT_EQ(saved, m.SerializeAsString());
}

// A file that cannot be opened gives an empty string, so the failure shows in the caller's
// comparison.
std::string ReadData(const std::string& name) {
  std::ifstream in(std::string(VLM_SOURCE_DIR "/extra_info/src/extra_info/test/data/") + name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(CppPbSerializer, DebugStringIsTheIndentedJsonOfEveryField) {
  ExtraMetadata m;
  m.set_serial_number("SN01");
  m.set_creation_time(1500000000);
  m.set_hdr_state(ExtraMetadata::PROCESSED);
  m.set_media_data_rotate_angel(static_cast<ExtraMetadata::VideoMediaDataRotateAngle>(2));
  m.mutable_dimension()->set_x(3040);
  m.set_gps("ab");
  m.add_photo_rot(0.5f);
  m.mutable_user_options()->set_logo_type(ExtraMetadata::ExtraUserOptions::VELMORA_LOGO);
  std::string blob = m.SerializeAsString();
  // DebugStringOfBuffer takes the blob by a changeable reference, so a copy is kept to show that
  // it is not altered.
  const std::string before = blob;
  CppPbSerializer s;
  std::string text = "prefix:";
  ASSERT_TRUE(s.DebugStringOfBuffer(blob, text));
  EXPECT_EQ(blob, before);
  // The JSON is appended to what the string already holds, unlike in the JSON serializer, which
  // replaces it.
  EXPECT_EQ(text, "prefix:" + ReadData("debug_string.json"));

  std::string empty_blob;
  std::string empty_text;
  ASSERT_TRUE(s.DebugStringOfBuffer(empty_blob, empty_text));
  // Fields at their default are printed as well, and enum values appear by name.
  EXPECT_NE(empty_text.find("\"serial_number\": \"\""), std::string::npos) << empty_text;
  EXPECT_NE(empty_text.find("\"focusSensor\": \"SENSOR_DEVICE_UNKNOWN\""), std::string::npos);
}

TEST(CppPbSerializer, DebugStringOfAnUnparseableBlobLeavesTheText) {
  CppPbSerializer s;
  std::string blob = Bytes("0A");
  std::string text = "old";
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(s.DebugStringOfBuffer(blob, text));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count(log, "failed to parse pb metadata"), 1u) << log;
  EXPECT_EQ(text, "old");
}

TEST(CppPbSerializer, GyroFrameWrapping) {
  CppPbSerializer s;
  std::vector<uint8_t> records(120);
  // Each byte differs from the others, so a cut or a shift in the payload would be seen.
  for (size_t i = 0; i < records.size(); ++i) records[i] = static_cast<uint8_t>(i);
  std::string frame;
  // The arguments are the records, the time offset and the gyro type, in that order; the checks
  // below find each in its own field.
  ASSERT_TRUE(s.Serialize(records, -3, 2, frame));
  PBExtraData data;
  ASSERT_TRUE(data.ParseFromString(frame));
  EXPECT_EQ(data.gyrodata().count(), 2);
  EXPECT_EQ(data.gyrodata().gyrodata(), std::string(records.begin(), records.end()));
  EXPECT_EQ(data.gyrodata().timeoffset(), -3);
  EXPECT_EQ(data.gyrodata().type(), PBGyroDataType_fenwy);
  EXPECT_FALSE(data.gyrodata().isapply());

  ASSERT_TRUE(s.Serialize({}, 0, 0, frame));
  // The inner message is present but empty, since zero values take no bytes.
  EXPECT_EQ(Hex(frame), "0A 00");

  std::vector<uint8_t> out = {9};
  int64_t offset = 1;
  int type = 1;
  // An empty frame parses successfully and resets all three outputs, which were given other values
  // above so that the change can be seen.
  ASSERT_TRUE(s.Deserialize(std::vector<uint8_t>(), out, &offset, &type));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(offset, 0);
  EXPECT_EQ(type, 0);

  out = {9};
  offset = 1;
  type = 1;
  // A lone tag cannot be parsed, and in that case the outputs keep what the caller had in them.
  EXPECT_FALSE(s.Deserialize({0x0A}, out, &offset, &type));
  EXPECT_EQ(out, std::vector<uint8_t>{9});
  EXPECT_EQ(offset, 1);
  EXPECT_EQ(type, 1);
}

// Joins both halves: Serialize wraps two equal records, and the parser uses the same serializer to
// unwrap the frame before it reads them. Count, offset and type must match what was put in, and
// the first record must come back with its time and value.
TEST(CppPbSerializer, UnwrapsVersion2GyroFramesForTheParser) {
  MotionItem item{};
  item.timestamp = 1000;
  item.values[0] = 0.5;
  std::vector<uint8_t> records(sizeof(item) * 2);
  std::memcpy(records.data(), &item, sizeof(item));
  std::memcpy(records.data() + sizeof(item), &item, sizeof(item));
  auto serializer = std::make_shared<CppPbSerializer>();
  std::string frame;
  ASSERT_TRUE(serializer->Serialize(records, 40, 1, frame));

  GyroDataParser parser(serializer, false);
  ASSERT_TRUE(parser.ParseFromBuffer(std::vector<uint8_t>(frame.begin(), frame.end())));
  EXPECT_EQ(parser.Count(), 2u);
  EXPECT_EQ(parser.TimeOffset(), 40);
  EXPECT_EQ(parser.GyroType(), 1);
  MotionItem read{};
  ASSERT_TRUE(parser.ReadNext(&read));
  EXPECT_EQ(read.timestamp, 1000);
  EXPECT_EQ(read.values[0], 0.5);
}

}  // namespace
}  // namespace extra_info
