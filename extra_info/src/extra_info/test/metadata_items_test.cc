// The key table: which keys a message produces, their byte form, and how values are stored back.
#include "extra_info/metadata_items.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "extra_info/cpp_pb_serializer.h"
#include "extra_info/metadata_keys.h"
#include "pb_test_util.h"

namespace extra_info {
namespace {

using testing_util::Bytes;
using testing_util::Hex;
using velmora::messages::ExtraMetadata;
using Uo = velmora::messages::ExtraMetadata_ExtraUserOptions;
namespace key = metadata;

// The local static is constructed on the first call, and constructing the serializer is what fills
// the table. Tests therefore reach the table through this function, so that none of them depends
// on another having run first.
const std::map<std::string, MetadataItem>& Items() {
  static CppPbSerializer builds_the_table;
  return MetadataItems();
}

// Runs the reading side of each item on one message and collects the result. An item may write
// nothing when its field is absent, or several keys at once: the "sub_media_type" item writes four
// and "gyro_delay_time" writes two, so keys and items do not pair up one to one.
MetadataValues ToMap(const ExtraMetadata& m) {
  MetadataValues values;
  for (const auto& item : Items()) item.second.to_map(m, values);
  return values;
}

// A message holding one value stored back under key.
ExtraMetadata StoreBack(const char* k, const std::string& bytes, ExtraMetadata m = {}) {
  // An unknown key throws here, because at does not insert. The message is a copy, so the caller's
  // own stays as it was, and without a third argument the value lands in an empty message, which
  // makes each field it sets visible.
  Items().at(k).from_map(MetadataValue(bytes), m);
  return m;
}

std::string HexOf(const MetadataValue& v) { return Hex(v.data(), v.size()); }

// One item of the table, with the bytes expected in both directions. The lambdas in the rows
// capture nothing, so they convert to the plain function pointer. Byte texts are upper-case hex
// with single spaces, as they are compared as text.
struct Row {
  const char* key;
  void (*fill)(ExtraMetadata&);
  const char* value;   // the key's bytes, read out of the filled message
  const char* stored;  // that value stored back into an empty message; null: the filled message
};

// Numbers stand lowest byte first: enums and 32-bit fields take 4 bytes, 64-bit fields and doubles
// 8, flags 1, and text goes in without length or terminator. A null last column means that storing
// the value back rebuilds the filled message exactly. The rows that give a text there lose or gain
// something on the way, and the text is the message in protobuf wire format. Each item of the
// table needs a row here, because the test below compares the two sets of keys.
const Row kRows[] = {
    {key::kSerialNumber, [](ExtraMetadata& m) { m.set_serial_number("SN1"); }, "53 4E 31", nullptr},
    {key::kCameraType, [](ExtraMetadata& m) { m.set_camera_type("X"); }, "58", nullptr},
    {key::kFwVersion, [](ExtraMetadata& m) { m.set_fw_version("1.2"); }, "31 2E 32", nullptr},
    {key::kFileType, [](ExtraMetadata& m) { m.set_file_type("mp4"); }, "6D 70 34", nullptr},
    {key::kOffset, [](ExtraMetadata& m) { m.set_offset("2_1"); }, "32 5F 31", nullptr},
    {key::kIp, [](ExtraMetadata& m) { m.set_ip("ip"); }, "69 70", nullptr},
    {key::kCreationTime, [](ExtraMetadata& m) { m.set_creation_time(0x0102030405060708ULL); },
     "08 07 06 05 04 03 02 01", nullptr},
    {key::kExportTime, [](ExtraMetadata& m) { m.set_export_time(9); }, "09 00 00 00 00 00 00 00",
     nullptr},
    {key::kFileSize, [](ExtraMetadata& m) { m.set_file_size(~0ULL); }, "FF FF FF FF FF FF FF FF",
     nullptr},
    {key::kTotalTime, [](ExtraMetadata& m) { m.set_total_time(0x01020304); }, "04 03 02 01",
     nullptr},
    {key::kGps, [](ExtraMetadata& m) { m.set_gps(std::string("\x00\xFF", 2)); }, "00 FF", nullptr},
    {key::kOrientation, [](ExtraMetadata& m) { m.set_orientation("\x01"); }, "01", nullptr},
    {key::kGyro, [](ExtraMetadata& m) { m.set_gyro("\x02\x03"); }, "02 03", nullptr},
    {key::kHdrState, [](ExtraMetadata& m) { m.set_hdr_state(ExtraMetadata::PROCESSED); },
     "02 00 00 00", nullptr},
    {key::kHdrIdentifier, [](ExtraMetadata& m) { m.set_hdr_identifier("h"); }, "68", nullptr},
    {key::kOriginalOffset, [](ExtraMetadata& m) { m.set_original_offset("o"); }, "6F", nullptr},
    {key::kTriggerSource,
     [](ExtraMetadata& m) { m.set_trigger_source(static_cast<ExtraMetadata::TriggerSource>(77)); },
     "4D 00 00 00", nullptr},
    {key::kDimension,
     [](ExtraMetadata& m) {
       // Two 4-byte integers with x first: 3040 is 0x0BE0 and 1520 is 0x05F0, hence E0 0B and F0
       // 05 at the heads of the groups.
       m.mutable_dimension()->set_x(3040);
       m.mutable_dimension()->set_y(1520);
     },
     "E0 0B 00 00 F0 05 00 00", nullptr},
    {key::kFrameRate, [](ExtraMetadata& m) { m.set_frame_rate(-30); }, "E2 FF FF FF", nullptr},
    {key::kImageTranslate,
     [](ExtraMetadata& m) {
       // -1 becomes four FF bytes, so the sign survives the way out and back.
       m.mutable_image_translate()->set_x(-1);
       m.mutable_image_translate()->set_y(2);
     },
     "FF FF FF FF 02 00 00 00", nullptr},
    {key::kGammaMode, [](ExtraMetadata& m) { m.set_gamma_mode("g"); }, "67", nullptr},
    {key::kThumbnailGyroInfo,
     [](ExtraMetadata& m) {
       // Both members take 8 bytes, the index first, which makes 16 in all.
       m.mutable_thumbnail_gyro_index()->set_index(-1);
       m.mutable_thumbnail_gyro_index()->set_timestamp(7);
     },
     "FF FF FF FF FF FF FF FF 07 00 00 00 00 00 00 00", nullptr},
    {key::kFirstFrameTimestamp, [](ExtraMetadata& m) { m.set_first_frame_timestamp(-2); },
     "FE FF FF FF FF FF FF FF", nullptr},
    {key::kFilter, [](ExtraMetadata& m) { m.mutable_user_options()->set_filter("f"); }, "66",
     nullptr},
    {key::kBeautifyFilter, [](ExtraMetadata& m) { m.mutable_user_options()->set_befilter("b"); },
     "62", nullptr},
    {key::kEuler,
     [](ExtraMetadata& m) {
       // The 12 bytes are padded with zeros to 24 when read, so storing back gives a longer field
       // than the message had. In the stored text 6A is the tag of field 13, the user options, and
       // 1C its length of 28: two bytes of tag and length (1A 18), the 24 bytes of euler, and 30
       // 01 for the flag.
       m.mutable_user_options()->set_euler(Bytes("01 02 03 04 05 06 07 08 09 0A 0B 0C"));
       // Without this flag the key would not be written at all; storing the key back sets the flag
       // again.
       m.mutable_user_options()->set_euler_enable(true);
     },
     "01 02 03 04 05 06 07 08 09 0A 0B 0C 00 00 00 00 00 00 00 00 00 00 00 00",
     "6A 1C 1A 18 01 02 03 04 05 06 07 08 09 0A 0B 0C 00 00 00 00 00 00 00 00 00 00 00 00 30 01"},
    {key::kRemovePurple, [](ExtraMetadata& m) { m.mutable_user_options()->set_rm_purple(true); },
     "01", nullptr},
    {key::kGyroCalibrateMode,
     [](ExtraMetadata& m) { m.mutable_user_options()->set_gyro_calibrate_mode(0x10203); },
     "03 02 01 00", nullptr},
    {key::kLogoType,
     [](ExtraMetadata& m) { m.mutable_user_options()->set_logo_type(Uo::VELMORA_LOGO); },
     "02 00 00 00", nullptr},
    {key::kAdjustFilters,
     [](ExtraMetadata& m) { m.mutable_user_options()->set_adjustfilters("a"); }, "61", nullptr},
    {key::kLutFilter, [](ExtraMetadata& m) { m.mutable_user_options()->set_lut_filter("l"); }, "6C",
     nullptr},
    {key::kOffsetConvertStates,
     [](ExtraMetadata& m) {
       // List entries follow each other in 4 bytes each without a count, so the length of the
       // value gives their number. DivingWater is 1 in this nested enum, while the constant of the
       // same name in the "offset_states" row belongs to another enum and is 2.
       m.mutable_user_options()->add_offset_convert_states(Uo::DivingWater);
       m.mutable_user_options()->add_offset_convert_states(Uo::OrbikProtect);
     },
     "01 00 00 00 05 00 00 00", nullptr},
    // The four group keys come from the "sub_media_type" row; each stores back one member.
    {key::kFileSubMediaType,
     [](ExtraMetadata& m) {
       // All four members are filled, yet the value stored back holds only the type: D2 01 is the
       // tag of field 26, 02 the length, and 08 04 the type with value 4. The index, identify and
       // total need their own keys, and a message gets the whole group back only when all four are
       // stored.
       auto* g = m.mutable_file_group_info();
       g->set_type(ExtraMetadata::PHOTO_HDR);
       g->set_index(2);
       g->set_identify("id");
       g->set_total(3);
     },
     "04 00 00 00", "D2 01 02 08 04"},
    {key::kFileGroupInfoIndex, [](ExtraMetadata& m) { m.mutable_file_group_info()->set_index(2); },
     "02 00 00 00", "D2 01 02 10 02"},
    {key::kFileGroupInfoIdentify,
     [](ExtraMetadata& m) { m.mutable_file_group_info()->set_identify("id"); }, "69 64",
     "D2 01 04 1A 02 69 64"},
    {key::kFileGroupInfoTotal, [](ExtraMetadata& m) { m.mutable_file_group_info()->set_total(3); },
     "03 00 00 00", "D2 01 02 20 03"},
    {key::kWindowCropInfo,
     [](ExtraMetadata& m) {
       // Six 4-byte integers in the order they are set here, 24 bytes in all; the offset of -5
       // becomes FB FF FF FF.
       auto* c = m.mutable_window_crop_info();
       c->set_src_width(1);
       c->set_src_height(2);
       c->set_dst_width(3);
       c->set_dst_height(4);
       c->set_crop_offset_x(-5);
       c->set_crop_offset_y(6);
     },
     "01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 FB FF FF FF 06 00 00 00", nullptr},
    // "gyro_delay_time" writes both times; storing it back sets the flag, storing "sweep_time"
    // does not.
    {key::kGyroDelayTime,
     [](ExtraMetadata& m) {
       // The flag lets both times be written, each under its own key, so 0.25 does not show in
       // this value. Stored back, E1 01 is the tag of field 28 with the 8 bytes of 0.5, and E8 01
       // 01 sets field 29, the flag.
       m.set_is_has_gyro_timestamp(true);
       m.set_gyro_timestamp(0.5);
       m.set_rolling_shutter_time(0.25);
     },
     "00 00 00 00 00 00 E0 3F", "E1 01 00 00 00 00 00 00 E0 3F E8 01 01"},
    {key::kSweepTime,
     [](ExtraMetadata& m) {
       // Stored back alone, this key restores field 25 (tag C9 01) but not the flag. A message
       // rebuilt only from it would not write the key again, so "gyro_delay_time" has to be stored
       // as well.
       m.set_is_has_gyro_timestamp(true);
       m.set_rolling_shutter_time(0.25);
     },
     "00 00 00 00 00 00 D0 3F", "C9 01 00 00 00 00 00 00 D0 3F"},
    {key::kTimelapseInterval, [](ExtraMetadata& m) { m.set_timelapse_interval(5); }, "05 00 00 00",
     nullptr},
    {key::kQuirraStatusMode,
     [](ExtraMetadata& m) { m.set_quirra_status_mode(ExtraMetadata::DEGREE360); }, "02 00 00 00",
     nullptr},
    {key::kQuirraStatusId, [](ExtraMetadata& m) { m.set_quirra_status_id("q"); }, "71", nullptr},
    {key::kOriginalOffset3d, [](ExtraMetadata& m) { m.set_original_offset_3d("3"); }, "33",
     nullptr},
    {key::kGpsSources,
     [](ExtraMetadata& m) {
       // The list is packed like the offset convert states, 4 bytes for each entry: 1 and 2.
       m.add_gps_sources(ExtraMetadata::DASHBOARD);
       m.add_gps_sources(ExtraMetadata::REMOTE);
     },
     "01 00 00 00 02 00 00 00", nullptr},
    {key::kFirstGpsTimestamp, [](ExtraMetadata& m) { m.set_first_gps_timestamp(1); },
     "01 00 00 00 00 00 00 00", nullptr},
    {key::kTotalFrames, [](ExtraMetadata& m) { m.set_total_frames(513); }, "01 02 00 00", nullptr},
    {key::kIsSelfie, [](ExtraMetadata& m) { m.set_is_selfie(true); }, "01", nullptr},
    {key::kIsStillvaneOnline, [](ExtraMetadata& m) { m.set_is_stillvane_online(true); }, "01",
     nullptr},
    {key::kIsDewarp, [](ExtraMetadata& m) { m.set_is_dewarp(true); }, "01", nullptr},
    {key::kResolutionSize,
     [](ExtraMetadata& m) {
       m.mutable_resolution_size()->set_x(1);
       m.mutable_resolution_size()->set_y(2);
     },
     "01 00 00 00 02 00 00 00", nullptr},
    {key::kBatteryType, [](ExtraMetadata& m) { m.set_battery_type(ExtraMetadata::VERTICAL); },
     "02 00 00 00", nullptr},
    {key::kCameraPosture,
     [](ExtraMetadata& m) { m.set_cam_posture(ExtraMetadata::CAMERA_ROTATE_270); }, "03 00 00 00",
     nullptr},
    {key::kFovType, [](ExtraMetadata& m) { m.set_fov_type(ExtraMetadata::FOV_TYPE_NUM); },
     "0C 00 00 00", nullptr},
    {key::kGyroFilterType,
     [](ExtraMetadata& m) { m.set_gyro_filter_type(ExtraMetadata::GYRO_FILTER_TYPE_AKF); },
     "02 00 00 00", nullptr},
    {key::kGyroDeviceType,
     [](ExtraMetadata& m) { m.set_gyro_type(ExtraMetadata::VLMDEV_IMU_TYPE_40609); }, "01 00 00 00",
     nullptr},
    {key::kMediaDataRotateAngel,
     [](ExtraMetadata& m) {
       m.set_media_data_rotate_angel(ExtraMetadata::MEDIA_DATA_ROTATE_ANGLE_270);
     },
     "08 00 00 00", nullptr},
    {key::kOffsetV2, [](ExtraMetadata& m) { m.set_offset_v2("v2"); }, "76 32", nullptr},
    {key::kOffsetV3, [](ExtraMetadata& m) { m.set_offset_v3("v3"); }, "76 33", nullptr},
    {key::kOriginalOffsetV2, [](ExtraMetadata& m) { m.set_original_offset_v2("o2"); }, "6F 32",
     nullptr},
    {key::kOriginalOffsetV3, [](ExtraMetadata& m) { m.set_original_offset_v3("o3"); }, "6F 33",
     nullptr},
    {key::kFocusSensor,
     [](ExtraMetadata& m) { m.set_focussensor(ExtraMetadata::SENSOR_DEVICE_ALL); }, "03 00 00 00",
     nullptr},
    {key::kExpectOutputType,
     [](ExtraMetadata& m) { m.set_expectoutputtype(ExtraMetadata::MULTI_CAMERA); }, "02 00 00 00",
     nullptr},
    {key::kPhotoRot,
     [](ExtraMetadata& m) {
       // Floats go out as their IEEE 754 bits, lowest byte first: 1.0 is 3F800000 and -2.5 is
       // C0200000.
       m.add_photo_rot(1.0f);
       m.add_photo_rot(-2.5f);
     },
     "00 00 80 3F 00 00 20 C0", nullptr},
    {key::kAudioMode, [](ExtraMetadata& m) { m.set_audio_mode(ExtraMetadata::AUDIO_MODE_STEREO); },
     "04 00 00 00", nullptr},
    {key::kIsRawGyro, [](ExtraMetadata& m) { m.set_is_raw_gyro(true); }, "01", nullptr},
    {key::kRawCaptureType,
     [](ExtraMetadata& m) { m.set_raw_capture_type(ExtraMetadata::RAW_CAPTURE_TYPE_VANTREL); },
     "03 00 00 00", nullptr},
    {key::kVideoPtsType,
     [](ExtraMetadata& m) { m.set_pts_type(ExtraMetadata::VIDEO_PTS_EXPOSURE_FILE); },
     "02 00 00 00", nullptr},
    {key::kGyroConfigInfo,
     [](ExtraMetadata& m) {
       // The acc range comes first, 16 as 10 00 00 00, then 2000, which is 0x07D0.
       m.mutable_gyro_cfg_info()->set_acc_range(16);
       m.mutable_gyro_cfg_info()->set_gyro_range(2000);
     },
     "10 00 00 00 D0 07 00 00", nullptr},
    {key::kOffsetState,
     [](ExtraMetadata& m) { m.set_offset_states(velmora::messages::DivingWater); }, "02 00 00 00",
     nullptr},
};

// Takes each row through a full circle: fill a message, read the key, compare its bytes, store
// them into an empty message and compare that one's serialized form. Afterwards the keys seen are
// held against the table.
TEST(MetadataItems, EveryRowReadsAndStoresBackItsField) {
  std::set<std::string> covered;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.key);
    covered.insert(row.key);
    ExtraMetadata filled;
    row.fill(filled);
    const MetadataValues values = ToMap(filled);
    // Stops with the row's key in the trace before at could throw for a key that was not written.
    ASSERT_EQ(values.count(row.key), 1u);
    EXPECT_EQ(HexOf(values.at(row.key)), row.value);

    const ExtraMetadata back = StoreBack(row.key, values.at(row.key).ToString());
    // Comparing whole serialized messages also reveals a store that sets a field it should leave
    // alone, which a look at the one field would not.
    EXPECT_EQ(Hex(back.SerializeAsString()),
              row.stored != nullptr ? row.stored : Hex(filled.SerializeAsString()));
  }
  std::set<std::string> table;
  for (const auto& item : Items()) table.insert(item.first);
  // Equal sets rule out both an item without a row and a row whose key has no item of its own.
  EXPECT_EQ(covered, table);
  EXPECT_EQ(table.size(), 69u);
  EXPECT_EQ(table.count(key::kEnableEuler), 0u) << "euler_enable has a constant, not an item";
}

TEST(MetadataItems, AnEmptyMessageWritesTheKeysWithoutPresence) {
  // Scalar and enum fields cannot tell zero from not set, so their keys appear in each message
  // with as many zero bytes as the field is wide. Text, lists and sub-messages are left out when
  // empty or absent. The time-lapse interval is a scalar too, but its key is not in this list, as
  // it is written only when it is not zero.
  const std::map<std::string, size_t> expected = {{"creation_time", 8},
                                                  {"export_time", 8},
                                                  {"file_size", 8},
                                                  {"total_time", 4},
                                                  {"hdr_state", 4},
                                                  {"trigger_source", 4},
                                                  {"frame_rate", 4},
                                                  {"first_frame_timestamp", 8},
                                                  {"quirra_status_mode", 4},
                                                  {"first_gps_timestamp", 8},
                                                  {"total_frames", 4},
                                                  {"is_selfie", 1},
                                                  {"is_stillvane_online", 1},
                                                  {"is_dewarp", 1},
                                                  {"battery_type", 4},
                                                  {"cam_posture", 4},
                                                  {"fov_type", 4},
                                                  {"gyro_filter_type", 4},
                                                  {"gyro_type", 4},
                                                  {"media_data_rotate_angel", 4},
                                                  {"focusSensor", 4},
                                                  {"expectOutputType", 4},
                                                  {"audio_mode", 4},
                                                  {"is_raw_gyro", 1},
                                                  {"raw_capture_type", 4},
                                                  {"pts_type", 4},
                                                  {"offset_states", 4}};
  const MetadataValues values = ToMap(ExtraMetadata());
  std::map<std::string, size_t> got;
  for (const auto& kv : values) {
    got[kv.first] = kv.second.size();
    // Checks the content besides the size: the expected text is built from as many zero bytes as
    // the value has.
    EXPECT_EQ(HexOf(kv.second), Hex(std::string(kv.second.size(), '\0'))) << kv.first;
  }
  EXPECT_EQ(got, expected);
}

TEST(MetadataItems, PresenceRules) {
  // Each case lists just the keys its message adds to those of an empty one. An empty list
  // therefore says that filling the field is not enough to produce its key. Creating the user
  // options adds three keys even if no option is set, so they turn up in each case that touches an
  // option.
  const struct {
    const char* name;
    void (*fill)(ExtraMetadata&);
    std::vector<const char*> written;  // beyond the keys every message writes
  } cases[] = {
      {"zero time-lapse interval", [](ExtraMetadata& m) { m.set_timelapse_interval(0); }, {}},
      {"empty user options",
       [](ExtraMetadata& m) { m.mutable_user_options(); },
       {key::kRemovePurple, key::kGyroCalibrateMode, key::kLogoType}},
      {"euler without its flag",
       [](ExtraMetadata& m) { m.mutable_user_options()->set_euler("abc"); },
       {key::kRemovePurple, key::kGyroCalibrateMode, key::kLogoType}},
      {"euler flag without euler",
       [](ExtraMetadata& m) { m.mutable_user_options()->set_euler_enable(true); },
       {key::kRemovePurple, key::kGyroCalibrateMode, key::kLogoType}},
      {"group without identify",
       [](ExtraMetadata& m) { m.mutable_file_group_info(); },
       {key::kFileSubMediaType, key::kFileGroupInfoIndex, key::kFileGroupInfoTotal}},
      {"gyro times without their flag",
       [](ExtraMetadata& m) {
         // Both times are non-zero, so the absent flag alone keeps the two keys from being
         // written.
         m.set_gyro_timestamp(1.0);
         m.set_rolling_shutter_time(2.0);
       },
       {}},
      {"empty sub-messages",
       [](ExtraMetadata& m) {
         // Calling a mutable_ accessor makes the sub-message present although its members are
         // zero, and presence is what decides here: the keys are written with zeros.
         m.mutable_dimension();
         m.mutable_window_crop_info();
         m.mutable_gyro_cfg_info();
       },
       {key::kDimension, key::kWindowCropInfo, key::kGyroConfigInfo}},
      {"fields without a key",
       [](ExtraMetadata& m) {
         // None of these four fields has an item. The three option keys appear only because
         // setting the last field creates the user options.
         m.set_distance(2.5);
         m.set_gyro_calib("c");
         m.add_q_i_uav(1.0f);
         m.mutable_user_options()->set_play_trim_recommend_timestamp(3.0);
       },
       {key::kRemovePurple, key::kGyroCalibrateMode, key::kLogoType}},
  };
  const MetadataValues base = ToMap(ExtraMetadata());
  for (const auto& c : cases) {
    ExtraMetadata m;
    c.fill(m);
    std::set<std::string> extra;
    for (const auto& kv : ToMap(m)) {
      // Only names are compared, so a key of the empty message whose value changed would go
      // unnoticed here; kRows covers the values.
      if (base.count(kv.first) == 0) extra.insert(kv.first);
    }
    EXPECT_EQ(extra, std::set<std::string>(c.written.begin(), c.written.end())) << c.name;
  }
}

TEST(MetadataItems, LongEulerContributesItsFirst24Bytes) {
  ExtraMetadata m;
  // The counterpart of the 12-byte row in kRows: shorter input is padded and longer input is cut,
  // so both read as 24 bytes. The flag is needed here too.
  m.mutable_user_options()->set_euler(std::string(30, '\x07'));
  m.mutable_user_options()->set_euler_enable(true);
  EXPECT_EQ(ToMap(m).at(key::kEuler).ToString(), std::string(24, '\x07'));
}

// Values of the wrong size decode as zeros, are cut, or for lists read whole 4-byte groups.
TEST(MetadataItems, StoringBackValuesOfOtherSizes) {
  // The first row reads 01 02 as 0x0201, that is 513, written as field 40 (C0 02) with the varint
  // 81 04: 1 + 4 * 128. A group one byte short, such as 7 of 8 or 23 of 24, is not read in part:
  // the sub-message is created with all members zero, so only its tag and a length of 0 remain.
  // The enum bytes F9 FF FF FF are -7, which protobuf widens to 64 bits and writes as a ten-byte
  // varint.
  const struct {
    const char* key;
    // List values are cut to whole groups: of 10 bytes for "photo_rot" the first 8 give two floats
    // and the last 2 are dropped, while 3 bytes give no entry.
    const char* value;
    // Empty when the message stays at its defaults, since zero scalars and empty lists are not
    // serialized. A tag with length 0 differs from that: the sub-message exists but holds nothing.
    const char* stored;
  } cases[] = {
      {key::kTotalFrames, "01 02", "C0 02 81 04"},   // 513, zero-extended
      {key::kTotalTime, "01 00 00 00 FF", "50 01"},  // cut to 4 bytes
      {key::kIsSelfie, "02", ""},                    // bit 0 only
      {key::kIsSelfie, "03", "C8 02 01"},
      {key::kIsSelfie, "", ""},
      {key::kDimension, "01 00 00 00 02 00 00", "9A 01 00"},  // 7 bytes: x = y = 0
      {key::kThumbnailGyroInfo, "01 00 00 00 00 00 00 00 02 00 00 00 00 00 00", "BA 01 00"},
      {key::kThumbnailGyroInfo, "05 00 00 00 AA AA AA AA 06 00 00 00 00 00 00 00",
       "BA 01 04 08 05 10 06"},  // bytes 4-7 ignored
      {key::kWindowCropInfo, "01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05 00 00 00 06 00 00",
       "DA 01 00"},
      {key::kGyroConfigInfo, "01 00 00 00 02 00 00", "8A 04 00"},
      {key::kPhotoRot, "00 00 80 3F 00 00 00 40 FF FF", "E2 03 08 00 00 80 3F 00 00 00 40"},
      {key::kPhotoRot, "00 00 80", ""},
      {key::kOffsetConvertStates, "01 00 00", ""},       // no user options made
      {key::kGpsSources, "07 00 00 00", "9A 02 01 07"},  // no range check
      {key::kHdrState, "F9 FF FF FF", "78 F9 FF FF FF FF FF FF FF FF 01"},
      {key::kFilter, "", "6A 00"},  // empty text, options made
      {key::kSweepTime, "00 00 00 00 00 00 F0 3F", "C9 01 00 00 00 00 00 00 F0 3F"},
      {key::kEuler, "01 02 03", "6A 07 1A 03 01 02 03 30 01"},  // taken whole
  };
  for (const auto& c : cases) {
    // Each value goes into a new, empty message, so the result shows the effect of that value
    // alone.
    EXPECT_EQ(Hex(StoreBack(c.key, Bytes(c.value)).SerializeAsString()), c.stored)
        << c.key << " <- " << c.value;
  }
}

TEST(MetadataItems, ListsAppendWhenStoredBack) {
  ExtraMetadata m;
  m.add_photo_rot(1.0f);
  // The bytes are 0x40000000, the float 2.0, and land behind the 1.0 already there. Storing the
  // same list twice would double it, so a list that is to be replaced has to be emptied first.
  m = StoreBack(key::kPhotoRot, Bytes("00 00 00 40"), m);
  ASSERT_EQ(m.photo_rot_size(), 2);
  EXPECT_EQ(m.photo_rot(1), 2.0f);
}

TEST(MetadataItems, EmptyTextClearsTheField) {
  ExtraMetadata m;
  m.set_offset("old");
  // An empty value is not skipped as if nothing had been given: it overwrites the old text.
  EXPECT_EQ(StoreBack(key::kOffset, "", m).offset(), "");
}

TEST(MetadataItems, SetupKeepsItemsAlreadyPresent) {
  const MetadataItem* before = &Items().at(key::kOffset);
  // The table is already complete, so this second set-up meets each of its keys and must leave the
  // entries alone.
  SetupItems();
  EXPECT_EQ(Items().size(), 69u);
  // std::map does not move its elements when others are inserted, so a pointer to an item taken
  // before the second set-up still holds.
  EXPECT_EQ(&Items().at(key::kOffset), before);
}

TEST(MetadataItems, KeyConstantsHoldTheirTexts) {
  // Samples whose text cannot always be told from the constant's name: kGyroDeviceType is
  // "gyro_type" and kBeautifyFilter is "befilter". The texts are the keys of the map, so changing
  // one would make values kept under the old text impossible to find.
  const std::pair<const char*, const char*> samples[] = {
      {key::kEnableEuler, "euler_enable"},        {key::kThumbnailGyroInfo, "thumbnail_gyro_info"},
      {key::kGyroDeviceType, "gyro_type"},        {key::kCameraPosture, "cam_posture"},
      {key::kVideoPtsType, "pts_type"},           {key::kOffsetState, "offset_states"},
      {key::kFileSubMediaType, "sub_media_type"}, {key::kBeautifyFilter, "befilter"},
      {key::kFocusSensor, "focusSensor"},         {key::kSweepTime, "sweep_time"},
  };
  // Compares the characters; comparing the pointers would only tell whether both are the same
  // literal in memory.
  for (const auto& s : samples) EXPECT_STREQ(s.first, s.second);
}

}  // namespace
}  // namespace extra_info
