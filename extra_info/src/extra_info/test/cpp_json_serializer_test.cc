/*
 * Checks CppJsonSerializer in both directions: JSON text into a map of binary metadata values, and
 * such a map back into JSON text. The tables run one serializer over many small inputs, and
 * ShowAll turns a whole map into readable strings so that a surplus key fails a row just as a
 * wrong value does. Separate tests cover unit conversion of the gyro record, text that cannot be
 * written, a full round trip through MetadataContainer and the debug string.
 */
#include "extra_info/cpp_json_serializer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "extra_info/gyro_data_parser.h"
#include "extra_info/metadata_keys.h"

namespace extra_info {
namespace {

namespace key = metadata;
using Values = std::map<std::string, MetadataValue>;
constexpr double kPi = 3.14159265358979323846;

// The count rounds down, so 23 bytes give two doubles and the rest is ignored. The bytes are
// copied instead of cast, which asks nothing of their alignment, and an empty value skips the
// copy.
std::vector<double> Doubles(const MetadataValue& v) {
  std::vector<double> out(v.size() / sizeof(double));
  if (!out.empty()) std::memcpy(out.data(), v.data(), out.size() * sizeof(double));
  return out;
}

// The stored values in a readable form: text as it stands, numbers and records by width.
std::string Show(const std::string& k, const MetadataValue& v) {
  // Times are shown as signed 64-bit numbers, so a stored 18446744073709551615, which is 2^64 - 1,
  // reads as -1.
  if (k == key::kCreationTime || k == key::kExportTime) return std::to_string(v.As<int64_t>());
  // A flag is expected to take exactly one byte; for another width the size is shown instead,
  // which makes the comparison fail with a telling text.
  if (k == key::kRemovePurple || k == key::kGyroCalibrateMode || k == key::kEnableEuler) {
    return v.size() == 1 ? std::to_string(v.data()[0]) : "size " + std::to_string(v.size());
  }
  if (k == key::kGps || k == key::kOrientation || k == key::kEuler) {
    std::string s;
    // The JSON dump of a double keeps a decimal point, so 1 appears as 1.0 in the expected
    // strings.
    for (double d : Doubles(v)) s += (s.empty() ? "" : ",") + nlohmann::json(d).dump();
    return s;
  }
  return v.ToString();
}

std::map<std::string, std::string> ShowAll(const Values& values) {
  std::map<std::string, std::string> out;
  for (const auto& kv : values) out[kv.first] = Show(kv.first, kv.second);
  return out;
}

// Covers what is stored and what is passed over. An empty string is stored as an empty value,
// while null, {} and [] add no key. Unlisted members are ignored at each level, and a time with a
// fraction is skipped without failing the call.
TEST(CppJsonSerializer, DeserializeTable) {
  const struct {
    const char* name;
    // Held as std::string because the last row has a NUL inside: its four extra bytes, the NUL and
    // three braces, are added with an explicit length and would be lost in a plain C string.
    std::string json;
    std::map<std::string, std::string> stored;
  } cases[] = {
      {"empty object", "{}", {}},
      {"null", "null", {}},
      {"empty array", "[]", {}},
      {"empty file type", R"({"fileType":""})", {{key::kFileType, ""}}},
      {"info texts",
       R"({"info":{"serialNumber":"SN","cameraType":"cam","firmwareVersion":"1.0",
                   "offset":"2_0","ip":"10.0.0.1"}})",
       {{key::kSerialNumber, "SN"},
        {key::kCameraType, "cam"},
        {key::kFwVersion, "1.0"},
        {key::kOffset, "2_0"},
        {key::kIp, "10.0.0.1"}}},
      {"integer times",
       R"({"info":{"creationTime":1500000000,"exportTime":18446744073709551615}})",
       {{key::kCreationTime, "1500000000"}, {key::kExportTime, "-1"}}},
      {"floating-point time skipped", R"({"info":{"creationTime":1.5}})", {}},
      {"records",
       R"({"info":{"gps":{"latitude":1,"longitude":2.5,"altitude":-3},
                              "orientation":{"x":0,"y":0.5,"z":1,"w":-1}}})",
       {{key::kGps, "1.0,2.5,-3.0"}, {key::kOrientation, "0.0,0.5,1.0,-1.0"}}},
      {"extra data",
       R"({"extraData":{"filter":"vivid","befilter":"","rmPurple":true,"gyroEnabled":false,
                        "eulerEnabled":true,"euler":{"pitch":1,"yaw":2,"roll":3}}})",
       {{key::kFilter, "vivid"},
        {key::kBeautifyFilter, ""},
        {key::kRemovePurple, "1"},
        {key::kGyroCalibrateMode, "0"},
        {key::kEnableEuler, "1"},
        {key::kEuler, "1.0,2.0,3.0"}}},
      {"unlisted members at every level",
       R"({"version":"any","other":5,"info":{"more":[1],"ip":"x"},"extraData":{"z":{"a":1}}})",
       {{key::kIp, "x"}}},
      {"empty members skipped",
       R"({"fileType":null,"info":{"serialNumber":null,"gps":{},"gyro":[]},"extraData":{}})",
       {}},
      {"text ends at NUL",
       std::string(R"({"fileType":"a"})") + std::string("\0{{{", 4),
       {{key::kFileType, "a"}}},
  };
  CppJsonSerializer s;
  for (const auto& c : cases) {
    // A new map for each row keeps the keys of one case out of the next.
    Values values;
    ASSERT_TRUE(s.Deserialize(c.json, values)) << c.name;
    EXPECT_EQ(ShowAll(values), c.stored) << c.name;
  }
}

// The g members are divided by 9.80665 on reading and the a members go from degrees to radians. So
// 9.80665 becomes 1, -19.6133 becomes -2, 180 becomes pi and -90 becomes -pi/2; writing has to
// give the first numbers back.
TEST(CppJsonSerializer, GyroUnitsAreConvertedOnReadAndBackOnWrite) {
  CppJsonSerializer s;
  Values values;
  ASSERT_TRUE(s.Deserialize(
      R"({"info":{"gyro":{"gx":9.80665,"gy":0,"gz":-19.6133,"ax":180,"ay":-90,"az":0}}})", values));
  // The size is asserted first because the next line reads the value as a whole MotionItem.
  ASSERT_EQ(values.at(key::kGyro).size(), sizeof(MotionItem));
  const MotionItem item = values.at(key::kGyro).As<MotionItem>();
  // The JSON record has no time member, so the timestamp is zero.
  EXPECT_EQ(item.timestamp, 0);
  EXPECT_DOUBLE_EQ(item.values[0], 1.0);
  EXPECT_DOUBLE_EQ(item.values[2], -2.0);
  EXPECT_DOUBLE_EQ(item.values[3], kPi);
  EXPECT_DOUBLE_EQ(item.values[4], -kPi / 2);

  std::string blob;
  ASSERT_TRUE(s.Serialize(blob, values));
  // The member is copied out, since the parsed document is a temporary that ends with this
  // statement.
  const nlohmann::json gyro = nlohmann::json::parse(blob)["info"]["gyro"];
  EXPECT_DOUBLE_EQ(gyro["gx"].get<double>(), 9.80665);
  EXPECT_DOUBLE_EQ(gyro["gz"].get<double>(), -19.6133);
  EXPECT_DOUBLE_EQ(gyro["ax"].get<double>(), 180.0);
  EXPECT_DOUBLE_EQ(gyro["ay"].get<double>(), -90.0);
  EXPECT_EQ(gyro["gy"].get<double>(), 0.0);
}

// Each row must fail, name the reason in the log and leave the map as it was. The last row matters
// most for that: its ip member is good and comes before the bad offset, so storing values while
// still parsing would replace "old" with "b".
TEST(CppJsonSerializer, RejectsTextThatIsNotTheForm) {
  const struct {
    const char* name;
    std::string json;
    const char* log;
  } cases[] = {
      {"not JSON", "not json", "v2 parse json error : "},
      {"truncated", R"({"info":{)", "v2 parse json error : "},
      {"top level array", "[1]", "not read"},
      {"top level string", R"("text")", "not read"},
      {"top level number", "5", "not read"},
      {"file type number", R"({"fileType":5})", "fileType"},
      {"info not an object", R"({"info":"x"})", "info"},
      {"extra data not an object", R"({"extraData":[1]})", "extraData"},
      {"time as text", R"({"info":{"creationTime":"5"}})", "creationTime"},
      {"flag as number", R"({"extraData":{"rmPurple":1}})", "rmPurple"},
      {"record lacking a member", R"({"info":{"gps":{"latitude":1,"longitude":2}}})", "gps"},
      {"record member as text", R"({"info":{"orientation":{"x":"0","y":0,"z":0,"w":0}}})",
       "orientation"},
      {"euler not an object", R"({"extraData":{"euler":[1,2,3]}})", "euler"},
      {"gyro lacking a member", R"({"info":{"gyro":{"gx":1}}})", "gyro"},
      {"bad member after good ones", R"({"fileType":"a","info":{"ip":"b","offset":5}})", "offset"},
  };
  CppJsonSerializer s;
  for (const auto& c : cases) {
    Values values;
    values[key::kIp] = MetadataValue(std::string("old"));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(s.Deserialize(c.json, values)) << c.name;
    // Ends the capture before the next row begins one, as gtest allows a single stderr capture at
    // a time.
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(c.log), std::string::npos) << c.name << ": " << log;
    EXPECT_EQ(ShowAll(values), (std::map<std::string, std::string>{{key::kIp, "old"}})) << c.name;
  }
}

// Pins the exact text: compact, members in alphabetical order, and a version of 1 even for an
// empty map. Values of unexpected width have fixed results too: a 4-byte time of -1 is
// zero-extended to 4294967295, and flags look at bit 0 only, so 2 is false and 3 is true.
TEST(CppJsonSerializer, SerializeTable) {
  // Lends 20 bytes to the row of short records. The euler value there has 23 bytes, one less than
  // three doubles, and must come out as zeros, not as pieces of its 0x7f filling.
  const MotionItem no_gyro{};
  const struct {
    const char* name;
    Values values;
    const char* json;
  } cases[] = {
      {"empty map", {}, R"({"version":1})"},
      {"offset only",
       {{key::kOffset, MetadataValue(std::string("2_0"))}},
       R"({"info":{"offset":"2_0"},"version":1})"},
      {"keys without a member",
       {{key::kDimension, MetadataValue::Of<int64_t>(1)}, {"other", MetadataValue()}},
       R"({"version":1})"},
      {"short time zero-extended",
       {{key::kCreationTime, MetadataValue::Of<int32_t>(-1)}},
       R"({"info":{"creationTime":4294967295},"version":1})"},
      {"flags by bit 0",
       {{key::kRemovePurple, MetadataValue::Of<uint8_t>(2)},
        {key::kGyroCalibrateMode, MetadataValue::Of<uint8_t>(3)},
        {key::kEnableEuler, MetadataValue()}},
       R"({"extraData":{"eulerEnabled":false,"gyroEnabled":true,"rmPurple":false},"version":1})"},
      {"short records are zeros",
       {{key::kGps, MetadataValue::Of<double>(1.0)},
        {key::kGyro, MetadataValue(&no_gyro, 20)},
        {key::kEuler, MetadataValue(std::string(23, '\x7f'))}},
       R"({"extraData":{"euler":{"pitch":0.0,"roll":0.0,"yaw":0.0}},)"
       R"("info":{"gps":{"altitude":0.0,"latitude":0.0,"longitude":0.0},)"
       R"("gyro":{"ax":0.0,"ay":0.0,"az":0.0,"gx":0.0,"gy":0.0,"gz":0.0}},"version":1})"},
      {"every text member",
       {{key::kFileType, MetadataValue(std::string("photo"))},
        {key::kSerialNumber, MetadataValue(std::string("SN"))},
        {key::kCameraType, MetadataValue(std::string("c"))},
        {key::kFwVersion, MetadataValue(std::string("f"))},
        {key::kIp, MetadataValue()},
        {key::kFilter, MetadataValue(std::string("v"))},
        {key::kBeautifyFilter, MetadataValue(std::string("b"))}},
       R"({"extraData":{"befilter":"b","filter":"v"},"fileType":"photo",)"
       R"("info":{"cameraType":"c","firmwareVersion":"f","ip":"","serialNumber":"SN"},)"
       R"("version":1})"},
  };
  CppJsonSerializer s;
  for (const auto& c : cases) {
    std::string blob;
    EXPECT_TRUE(s.Serialize(blob, c.values)) << c.name;
    EXPECT_EQ(blob, c.json) << c.name;
  }
}

TEST(CppJsonSerializer, TextThatIsNotUtf8IsNotWritten) {
  CppJsonSerializer s;
  // The bytes FF and FE never occur in UTF-8, so the call has to fail, and this earlier content
  // shows that the output is left alone.
  std::string blob = "before";
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(s.Serialize(blob, {{key::kOffset, MetadataValue(std::string("\xff\xfe"))}}));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("not written"), std::string::npos);
  EXPECT_EQ(blob, "before");
}

TEST(CppJsonSerializer, LoadAndSaveKeepsTheValues) {
  // Written just as the serializer writes, with sorted members and no spaces, so that the round
  // trip can be compared byte for byte. The gz of 9.80665 also passes through both unit
  // conversions.
  const std::string file =
      R"({"extraData":{"euler":{"pitch":0.25,"roll":-1.5,"yaw":90.0},"eulerEnabled":true,)"
      R"("filter":"vivid","rmPurple":false},"fileType":"video",)"
      R"("info":{"creationTime":1500000000,"gps":{"altitude":12.5,"latitude":22.5,)"
      R"("longitude":113.25},"gyro":{"ax":0.0,"ay":0.0,"az":0.0,"gx":0.0,"gy":0.0,"gz":9.80665},)"
      R"("offset":"2_0","orientation":{"w":1.0,"x":0.0,"y":0.0,"z":0.0},"serialNumber":"SN"},)"
      R"("version":1})";
  MetadataContainer c(std::make_shared<CppJsonSerializer>());
  ASSERT_TRUE(c.Update(file));
  std::string saved;
  ASSERT_TRUE(c.Serialize(saved));
  EXPECT_EQ(saved, file);
}

TEST(CppJsonSerializer, DebugStringIsTheTextItself) {
  CppJsonSerializer s;
  std::string blob = R"({"a":1})";
  // The old text must be replaced, not extended, and the blob comes back unchanged although "a" is
  // no known member.
  std::string text = "old";
  EXPECT_TRUE(s.DebugStringOfBuffer(blob, text));
  EXPECT_EQ(text, blob);
}

}  // namespace
}  // namespace extra_info
