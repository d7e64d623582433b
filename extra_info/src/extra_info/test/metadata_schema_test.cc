// Wire bytes and declarations of the camera metadata schema and the gyro frame wrapper.
#include "extra_info/metadata_schema.h"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "extra_info/cpp_pb_serializer.h"
#include "pb_test_util.h"

namespace extra_info {
namespace {

using testing_util::Bytes;
using testing_util::Hex;
using velmora::messages::ExtraMetadata;
using velmora::messages::ExtraMetadata_ExtraUserOptions;
namespace pb = google::protobuf;

// Renders a field's type as the expected schema text spells it. Message and enumeration fields
// give their own type name and other fields the protobuf scalar keyword, so a list of floats
// becomes "repeated float".
std::string TypeText(const pb::FieldDescriptor* f) {
  std::string text = f->is_repeated() ? "repeated " : "";
  std::string name;
  if (f->message_type() != nullptr) {
    name = f->message_type()->full_name();
  } else if (f->enum_type() != nullptr) {
    name = f->enum_type()->full_name();
  } else {
    return text + f->type_name();
  }
  const std::string package = "velmora.messages.";
  // A name shorter than the prefix compares unequal, so substr is never reached with an offset
  // past its end. Names outside the package stay whole.
  if (name.compare(0, package.size(), package) == 0) name = name.substr(package.size());
  return text + name;
}

std::string Relative(const std::string& full) {
  const std::string package = "velmora.messages.";
  return full.compare(0, package.size(), package) == 0 ? full.substr(package.size()) : full;
}

void DescribeMessage(const pb::Descriptor* d, std::ostream& os) {
  os << "MSG " << Relative(d->full_name()) << "\n";
  // Fields come in declaration order, not sorted by number, so moving a field in the schema
  // changes this text even though the wire format stays the same.
  for (int i = 0; i < d->field_count(); ++i) {
    const pb::FieldDescriptor* f = d->field(i);
    os << "  " << f->number() << " " << f->name() << " " << TypeText(f) << "\n";
  }
}

void DescribeEnum(const pb::EnumDescriptor* e, std::ostream& os) {
  os << "ENUM " << Relative(e->full_name());
  for (int i = 0; i < e->value_count(); ++i) {
    os << " " << e->value(i)->name() << "=" << e->value(i)->number();
  }
  os << "\n";
}

// Every message, field, enumeration and value of the file, in the order of the format's tables.
TEST(MetadataSchema, DeclaresTheFormatsNamesNumbersAndTypes) {
  const pb::FileDescriptor* file = ExtraMetadata::descriptor()->file();
  EXPECT_EQ(file->name(), "extra_info.proto");
  EXPECT_EQ(file->package(), "velmora.messages");
  EXPECT_EQ(file->syntax(), pb::FileDescriptor::SYNTAX_PROTO3);
  EXPECT_EQ(file->dependency_count(), 0);
  // These are assertions, not expectations, because the code below indexes messages 0 and 1 and
  // enumerations 0 and 1 directly.
  ASSERT_EQ(file->message_type_count(), 2);
  ASSERT_EQ(file->enum_type_count(), 2);

  std::ostringstream os;
  DescribeMessage(file->message_type(0), os);
  DescribeMessage(file->message_type(1), os);
  const pb::Descriptor* extra = ExtraMetadata::descriptor();
  // The loops run to the descriptor's own counts, so an added nested type or enumeration shows up
  // as extra text and fails the comparison. Only direct children are walked: a message nested one
  // level deeper would not be listed.
  for (int i = 0; i < extra->nested_type_count(); ++i) DescribeMessage(extra->nested_type(i), os);
  for (int i = 0; i < extra->enum_type_count(); ++i) DescribeEnum(extra->enum_type(i), os);
  const pb::Descriptor* user = ExtraMetadata_ExtraUserOptions::descriptor();
  for (int i = 0; i < user->enum_type_count(); ++i) DescribeEnum(user->enum_type(i), os);
  DescribeEnum(file->enum_type(0), os);
  DescribeEnum(file->enum_type(1), os);

  std::ifstream in(VLM_SOURCE_DIR "/extra_info/src/extra_info/test/data/metadata_schema.txt");
  // Stops here if the data file cannot be opened, instead of reporting a long mismatch against
  // empty text.
  ASSERT_TRUE(in.good());
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(os.str(), expected.str());
}

// This schema has no package, so the names pass through the prefix stripping unchanged and the
// expected text can stay inline.
TEST(MetadataSchema, GyroWrapperDeclarations) {
  const pb::FileDescriptor* file = PBExtraData::descriptor()->file();
  EXPECT_EQ(file->name(), "PBExtraData.proto");
  EXPECT_EQ(file->package(), "");
  std::ostringstream os;
  DescribeMessage(file->message_type(0), os);
  DescribeMessage(file->message_type(1), os);
  DescribeEnum(file->enum_type(0), os);
  EXPECT_EQ(os.str(),
            "MSG PBGyroData\n  1 timeoffset int64\n  2 isApply bool\n  3 count int32\n"
            "  4 type PBGyroDataType\n  7 gyroData bytes\n"
            "MSG PBExtraData\n  1 gyrodata PBGyroData\n"
            "ENUM PBGyroDataType PBGyroDataType_tobbel=0 PBGyroDataType_tobbel2=1 "
            "PBGyroDataType_fenwy=2 PBGyroDataType_fenwy2=3\n");
}

// Fills a message through its setters; the expected bytes are the canonical encoding.
struct WireCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table must not capture anything.
  void (*fill)(ExtraMetadata&);
  const char* hex;
};

TEST(MetadataSchema, WritesFieldsInTheirWireForm) {
  const WireCase cases[] = {
      {"empty message", [](ExtraMetadata&) {}, ""},
      {"string", [](ExtraMetadata& m) { m.set_serial_number("abc"); }, "0A 03 61 62 63"},
      {"empty sub-message", [](ExtraMetadata& m) { m.mutable_dimension(); }, "9A 01 00"},
      {"packed float", [](ExtraMetadata& m) { m.add_photo_rot(1.0f); }, "E2 03 04 00 00 80 3F"},
      {"packed enumerations",
       [](ExtraMetadata& m) {
         // Both values share one length-delimited record: 9A 02 is field 35 with wire type 2, 02
         // is the payload length, then 01 and 02 follow without tags of their own.
         m.add_gps_sources(velmora::messages::ExtraMetadata_GpsSource_DASHBOARD);
         m.add_gps_sources(velmora::messages::ExtraMetadata_GpsSource_REMOTE);
       },
       "9A 02 02 01 02"},
      {"undeclared enumeration number",
       [](ExtraMetadata& m) {
         // Proto3 enumerations are open, so 42 is stored and written as 2A although no name is
         // declared for it.
         m.set_audio_mode(static_cast<velmora::messages::ExtraMetadata_AudioModeType>(42));
       },
       "E8 03 2A"},
      {"negative enumeration number",
       [](ExtraMetadata& m) {
         // Enumerations are sign-extended to 64 bits before varint encoding, so -1 takes ten bytes
         // after the tag, not five.
         m.set_audio_mode(static_cast<velmora::messages::ExtraMetadata_AudioModeType>(-1));
       },
       "E8 03 FF FF FF FF FF FF FF FF FF 01"},
      {"NaN double",
       [](ExtraMetadata& m) {
         m.set_rolling_shutter_time(std::numeric_limits<double>::quiet_NaN());
       },
       "C9 01 00 00 00 00 00 00 F8 7F"},
      {"zero scalars",
       [](ExtraMetadata& m) {
         // Proto3 omits these scalars when they hold their default, so setting zero explicitly
         // leaves the same empty output as not setting the field.
         m.set_total_frames(0);
         m.set_is_selfie(false);
         m.set_rolling_shutter_time(0.0);
       },
       ""},
      {"user options",
       [](ExtraMetadata& m) {
         m.mutable_user_options()->set_logo_type(
             velmora::messages::ExtraMetadata_ExtraUserOptions_LogoType_VELMORA_LOGO);
       },
       "6A 02 38 02"},
      {"packed nested enumerations",
       [](ExtraMetadata& m) {
         // Lengths nest here: 52 02 01 05 is field 10 with two packed values, and those four bytes
         // are the payload that 6A 04 announces for field 13.
         m.mutable_user_options()->add_offset_convert_states(
             velmora::messages::ExtraMetadata_ExtraUserOptions_OffsetConvertState_DivingWater);
         m.mutable_user_options()->add_offset_convert_states(
             velmora::messages::ExtraMetadata_ExtraUserOptions_OffsetConvertState_OrbikProtect);
       },
       "6A 04 52 02 01 05"},
      {"empty nested sub-message",
       [](ExtraMetadata& m) { m.mutable_auto_clip_para()->mutable_version(); }, "BA 04 02 0A 00"},
      {"field order",
       [](ExtraMetadata& m) {
         // Set in reverse on purpose: field 68 is assigned before field 1, yet the output is
         // ordered by field number.
         m.set_offset_states(velmora::messages::DivingWater);
         m.set_serial_number("a");
       },
       "0A 01 61 A0 04 02"},
  };
  for (const WireCase& c : cases) {
    ExtraMetadata m;
    c.fill(m);
    EXPECT_EQ(Hex(m.SerializeAsString()), c.hex) << c.name;
  }
}

// Parsing accepts other forms of the same values and writes them back canonically.
TEST(MetadataSchema, ParsesEquivalentFormsAndWritesThemCanonically) {
  // Each input is legal but differs from what the writer produces. E5 03 is field 60 as a bare
  // 32-bit value, while E2 03 is the same field packed. Two occurrences of field 13 merge, so
  // their list elements join, whereas a repeated singular string keeps the last one. Field 100 is
  // unknown and moves behind the known fields. 0D is field 1 with a 32-bit wire type, so it is
  // kept as unknown data, not read as the string.
  const struct {
    const char* name;
    const char* input;
    const char* written;
  } cases[] = {
      {"unpacked float", "E5 03 00 00 80 3F", "E2 03 04 00 00 80 3F"},
      {"unpacked and packed elements over two occurrences", "6A 02 50 01 6A 03 52 01 05",
       "6A 04 52 02 01 05"},
      {"non-canonical bool", "C8 02 02", "C8 02 01"},
      {"undeclared rotation number", "A0 03 02", "A0 03 02"},
      {"last singular value wins", "0A 01 61 0A 01 62", "0A 01 62"},
      {"unknown field after field 72", "A0 06 05 0A 01 61 C2 04 02 08 01",
       "0A 01 61 C2 04 02 08 01 A0 06 05"},
      {"known number with another wire type", "0D 01 02 03 04", "0D 01 02 03 04"},
  };
  for (const auto& c : cases) {
    ExtraMetadata m;
    ASSERT_TRUE(m.ParseFromString(Bytes(c.input))) << c.name;
    EXPECT_EQ(Hex(m.SerializeAsString()), c.written) << c.name;
  }
  ExtraMetadata m;
  ASSERT_TRUE(m.ParseFromString(Bytes("6A 04 50 01 50 05")));
  ASSERT_EQ(m.user_options().offset_convert_states_size(), 2);
  EXPECT_EQ(m.user_options().offset_convert_states(1), 5);
  // ParseFromString clears the message first, so reusing m leaves nothing from the previous input.
  ASSERT_TRUE(m.ParseFromString(Bytes("E8 03 2A")));
  EXPECT_EQ(m.audio_mode(), 42);
}

TEST(MetadataSchema, RejectsMalformedInput) {
  // Each row breaks one wire rule. For example, 0A 05 61 promises five bytes and supplies one, E2
  // 03 03 gives a float list three bytes, and 0C closes a group that was not opened. The last
  // row's varint runs to eleven bytes, one more than the ten a 64-bit value can need.
  const struct {
    const char* name;
    const char* input;
  } cases[] = {
      {"truncated length-delimited field", "0A"},
      {"length beyond the input", "0A 05 61"},
      {"invalid UTF-8 in a string", "0A 01 FF"},
      {"invalid UTF-8 in a nested string", "D2 01 03 1A 01 FF"},
      {"packed floats not a multiple of 4", "E2 03 03 00 00 80"},
      {"tag zero", "00 01"},
      {"end-group marker", "0C"},
      {"malformed varint", "08 FF FF FF FF FF FF FF FF FF FF 01"},
  };
  for (const auto& c : cases) {
    ExtraMetadata m;
    EXPECT_FALSE(m.ParseFromString(Bytes(c.input))) << c.name;
  }
  ExtraMetadata m;
  EXPECT_TRUE(m.ParseFromString(Bytes("5A 01 FF"))) << "bytes fields are not checked";
  EXPECT_EQ(m.gps(), std::string("\xFF", 1));
}

TEST(MetadataSchema, NestingBeyondTheLimitFails) {
  // auto_clip_para.version.model_ver is three levels; unknown groups nest further.
  std::string deep;
  // A3 06 and A4 06 are field 100 with wire types 3 and 4. Opening 120 groups before closing them
  // exceeds protobuf's default recursion limit of 100, while ten levels stay within it.
  for (int i = 0; i < 120; ++i) deep += Bytes("A3 06");  // start group 100
  for (int i = 0; i < 120; ++i) deep += Bytes("A4 06");  // end group 100
  ExtraMetadata m;
  EXPECT_FALSE(m.ParseFromString(deep));
  std::string shallow;
  for (int i = 0; i < 10; ++i) shallow += Bytes("A3 06");
  for (int i = 0; i < 10; ++i) shallow += Bytes("A4 06");
  EXPECT_TRUE(m.ParseFromString(shallow));
  // Unknown groups survive a round trip byte for byte.
  EXPECT_EQ(m.SerializeAsString(), shallow);
}

// Zeros of either sign are left out, so the bytes do not depend on how the code generator
// compares floating-point defaults.
TEST(MetadataSchema, SignedZerosAreNormalisedBeforeWriting) {
  ExtraMetadata m;
  m.set_rolling_shutter_time(-0.0);
  m.set_distance(-0.0);
  // The mutable accessors also mark the sub-messages as present, so they are still written, as 6A
  // 00 and BA 04 00, once their only value is dropped.
  m.mutable_user_options()->set_play_trim_recommend_timestamp(-0.0);
  m.mutable_auto_clip_para()->set_sample_rate(-0.0f);
  m.add_photo_rot(-0.0f);  // list elements pass bit for bit
  m.set_fov(1.5);
  NormalizeSignedZeros(&m);
  // The sign bit is tested because -0.0 == 0.0 is true and a plain comparison would pass without
  // normalisation.
  EXPECT_FALSE(std::signbit(m.rolling_shutter_time()));
  EXPECT_EQ(Hex(m.SerializeAsString()),
            "6A 00 89 03 00 00 00 00 00 00 F8 3F E2 03 04 00 00 00 80 BA 04 00");
}

TEST(MetadataSchema, GyroWrapperWireForm) {
  PBExtraData data;
  EXPECT_EQ(data.SerializeAsString(), "");
  data.mutable_gyrodata();
  // Presence matters for a sub-message: untouched it writes nothing, but once created it writes a
  // tag and a zero length.
  EXPECT_EQ(Hex(data.SerializeAsString()), "0A 00");

  PBGyroData* g = data.mutable_gyrodata();
  g->set_timeoffset(5);
  g->set_count(1);
  g->set_type(PBGyroDataType_tobbel2);
  g->set_gyrodata(std::string(56, '\0'));
  const std::string bytes = data.SerializeAsString();
  // The inner message has four two-byte headers and scalars plus 56 data bytes, 64 in all (0x40).
  // The outer tag and length add two, giving 66. The unset isApply field takes no space.
  ASSERT_EQ(bytes.size(), 66u);
  EXPECT_EQ(Hex(bytes.substr(0, 10)), "0A 40 08 05 18 01 20 01 3A 38");
  EXPECT_EQ(bytes.substr(10), std::string(56, '\0'));

  PBExtraData back;
  // Type 9 is not declared, but it must be readable and written back unchanged.
  ASSERT_TRUE(back.ParseFromString(Bytes("0A 02 20 09")));
  EXPECT_EQ(back.gyrodata().type(), 9);
  EXPECT_EQ(Hex(back.SerializeAsString()), "0A 02 20 09");
}

}  // namespace
}  // namespace extra_info
