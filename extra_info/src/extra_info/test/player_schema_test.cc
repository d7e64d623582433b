// The player's earlier revision of the metadata schema, and the key table built on it.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "extra_info/cpp_pb_serializer.h"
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
namespace pb = google::protobuf;

// Joins the values in declaration order as "NAME=number" with single spaces, so that one
// comparison with a literal pins the names, the numbers and the order together.
std::string Values(const pb::EnumDescriptor* e) {
  std::string s;
  for (int i = 0; i < e->value_count(); ++i) {
    s += (s.empty() ? "" : " ") + e->value(i)->name() + "=" + std::to_string(e->value(i)->number());
  }
  return s;
}

TEST(PlayerSchema, IsTheEarlierRevision) {
  const pb::FileDescriptor* file = ExtraMetadata::descriptor()->file();
  EXPECT_EQ(file->name(), "vlm_camera_proto/src/extra_info.proto");
  EXPECT_EQ(file->package(), "velmora.messages");
  ASSERT_EQ(file->message_type_count(), 1) << "no FileExtraMetadataResp";
  ASSERT_EQ(file->enum_type_count(), 1) << "no OffsetState";
  EXPECT_EQ(file->enum_type(0)->name(), "ExtraType");
  EXPECT_EQ(file->enum_type(0)->value_count(), 14);
  EXPECT_EQ(file->enum_type(0)->value(13)->name(), "EXTRA_TYPE_MAGNETIC");

  const pb::Descriptor* m = ExtraMetadata::descriptor();
  EXPECT_EQ(m->field_count(), 65);
  // Together with the count of 65 above, finding each number from 1 to 65 proves that the
  // numbering has no gap and that no field has a higher number.
  for (int n = 1; n <= 65; ++n) EXPECT_NE(m->FindFieldByNumber(n), nullptr) << n;
  EXPECT_EQ(m->nested_type_count(), 6);
  EXPECT_EQ(m->FindNestedTypeByName("AutoClipParam"), nullptr);
  EXPECT_EQ(m->enum_type_count(), 16);
  EXPECT_EQ(m->FindEnumTypeByName("Lens283MType"), nullptr);
  EXPECT_EQ(Values(m->FindEnumTypeByName("AudioModeType")),
            "AUDIO_MODE_UNKNOWN=0 AUDIO_MODE_FOCUS=1 AUDIO_MODE_STEREO=2 AUDIO_MODE_360=3");
  EXPECT_EQ(m->FindNestedTypeByName("WindowCropInfo")->field_count(), 4);
  EXPECT_EQ(m->FindNestedTypeByName("ExtraUserOptions")->field_count(), 10);
}

// Fields of the later revision: play_trim_recommend_timestamp inside user_options, then fields
// 66, 68 and 72.
const char kLaterFields[] = "6A 09 59 00 00 00 00 00 00 F0 3F 90 04 01 A0 04 02 C2 04 02 08 01";

// The bytes hold field 13 (tag 6A, length 9) with field 11 inside it as the double 1.0, then 66 =
// 1, 68 = 2 and a two-byte field 72. For example, 90 04 is the tag 528, which is 66 * 8 plus wire
// type 0. Protobuf keeps an unknown field in the message that held it and writes it after the
// known ones, so the output equals the input.
TEST(PlayerSchema, KeepsFieldsOfTheLaterRevisionAsUnknownFields) {
  ExtraMetadata m;
  ASSERT_TRUE(m.ParseFromString(Bytes(kLaterFields)));
  EXPECT_EQ(Hex(m.SerializeAsString()), kLaterFields);
}

TEST(PlayerSchema, KeyTableLacksTheFieldsTheRevisionLacks) {
  CppPbSerializer s;
  EXPECT_EQ(MetadataItems().size(), 68u);
  EXPECT_EQ(MetadataItems().count(key::kOffsetState), 0u);

  MetadataValues values;
  // An empty string parses as a message with no field set, yet 26 keys still receive a value.
  ASSERT_TRUE(s.Deserialize("", values));
  EXPECT_EQ(values.size(), 26u);

  ExtraMetadata crop;
  crop.mutable_window_crop_info()->set_src_width(7);
  values.clear();
  ASSERT_TRUE(s.Deserialize(crop.SerializeAsString(), values));
  // The value is a block of six little-endian 32-bit integers, while this revision's message has
  // four fields, so the last eight bytes stay zero.
  EXPECT_EQ(Hex(values.at(key::kWindowCropInfo).data(), values.at(key::kWindowCropInfo).size()),
            "07 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  // In the other direction 5 and 6 have no field to go to. The result below holds tags 08, 10, 18
  // and 20, which are fields 1 to 4.
  values[key::kWindowCropInfo] = MetadataValue(
      Bytes("01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05 00 00 00 06 00 00 00"));
  std::string blob;
  ASSERT_TRUE(s.Serialize(blob, values));
  ExtraMetadata back;
  ASSERT_TRUE(back.ParseFromString(blob));
  EXPECT_EQ(Hex(back.window_crop_info().SerializeAsString()), "08 01 10 02 18 03 20 04");
}

// Changing one key must not rebuild the message from the known keys alone. The serial number grows
// from two bytes to three, so its length byte becomes 03, and the later fields follow unchanged.
TEST(PlayerSchema, SavingAFileOfANewerCameraKeepsItsNewerFields) {
  ExtraMetadata m;
  ASSERT_TRUE(m.ParseFromString(Bytes(kLaterFields)));
  m.set_serial_number("SN");
  const std::string file = m.SerializeAsString();
  MetadataContainer c(std::make_shared<CppPbSerializer>());
  ASSERT_TRUE(c.Update(file));
  c.Set(key::kSerialNumber, MetadataValue(std::string("SN2")));
  std::string saved;
  ASSERT_TRUE(c.Serialize(saved));
  EXPECT_EQ(Hex(saved), "0A 03 53 4E 32 " + std::string(kLaterFields));
}

}  // namespace
}  // namespace extra_info
