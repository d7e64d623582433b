#include "extra_info/cpp_json_serializer.h"

#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "extra_info/gyro_data_parser.h"
#include "extra_info/metadata_keys.h"
#include "logging/llog.h"

namespace extra_info {
namespace {

using nlohmann::json;
using Values = std::map<std::string, MetadataValue>;

constexpr double kStandardGravity = 9.80665;
constexpr double kPi = 3.14159265358979323846;

enum class Kind { kText, kInt64, kFlag, kDoubles, kGyro };

// One JSON member and the key it maps onto. Group is the enclosing object ("" for the top level);
// kDoubles members are objects of float64 fields stored back to back in the order listed.
struct Member {
  const char* key;
  const char* group;
  const char* name;
  Kind kind;
  std::vector<const char*> fields;
};

const std::vector<Member>& Members() {
  static const std::vector<Member> members = {
      {metadata::kFileType, "", "fileType", Kind::kText, {}},
      {metadata::kSerialNumber, "info", "serialNumber", Kind::kText, {}},
      {metadata::kCameraType, "info", "cameraType", Kind::kText, {}},
      {metadata::kFwVersion, "info", "firmwareVersion", Kind::kText, {}},
      {metadata::kOffset, "info", "offset", Kind::kText, {}},
      {metadata::kIp, "info", "ip", Kind::kText, {}},
      {metadata::kCreationTime, "info", "creationTime", Kind::kInt64, {}},
      {metadata::kExportTime, "info", "exportTime", Kind::kInt64, {}},
      {metadata::kGps, "info", "gps", Kind::kDoubles, {"latitude", "longitude", "altitude"}},
      {metadata::kGyro, "info", "gyro", Kind::kGyro, {"gx", "gy", "gz", "ax", "ay", "az"}},
      {metadata::kOrientation, "info", "orientation", Kind::kDoubles, {"x", "y", "z", "w"}},
      {metadata::kFilter, "extraData", "filter", Kind::kText, {}},
      {metadata::kBeautifyFilter, "extraData", "befilter", Kind::kText, {}},
      {metadata::kRemovePurple, "extraData", "rmPurple", Kind::kFlag, {}},
      {metadata::kGyroCalibrateMode, "extraData", "gyroEnabled", Kind::kFlag, {}},
      {metadata::kEnableEuler, "extraData", "eulerEnabled", Kind::kFlag, {}},
      {metadata::kEuler, "extraData", "euler", Kind::kDoubles, {"pitch", "yaw", "roll"}},
  };
  return members;
}

// A member that does not have the type its key needs.
class BadMember : public std::runtime_error {
 public:
  explicit BadMember(const std::string& what) : std::runtime_error(what) {}
};

[[noreturn]] void Reject(const Member& m, const char* what) {
  throw BadMember(std::string("member ") + m.name + " " + what);
}

// The member's value, or null when it is absent or empty in the JSON library's sense (null, or
// an object or array without elements); an empty string counts.
const json* Find(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || it->empty()) return nullptr;
  return &*it;
}

double ReadNumber(const Member& m, const json& object, const char* field) {
  const auto it = object.find(field);
  if (it == object.end() || !it->is_number()) Reject(m, "lacks a number it needs");
  return it->get<double>();
}

// Reads one member into found; a floating-point time is skipped, any other misfit rejected.
void ReadMember(const Member& m, const json& v, Values& found) {
  switch (m.kind) {
    case Kind::kText:
      if (!v.is_string()) Reject(m, "is not a string");
      found[m.key] = MetadataValue(v.get_ref<const std::string&>());
      return;
    case Kind::kInt64: {
      if (v.is_number_float()) return;
      if (!v.is_number_integer()) Reject(m, "is not a number");
      const int64_t t =
          v.is_number_unsigned() ? static_cast<int64_t>(v.get<uint64_t>()) : v.get<int64_t>();
      found[m.key] = MetadataValue::Of(t);
      return;
    }
    case Kind::kFlag: {
      if (!v.is_boolean()) Reject(m, "is not a boolean");
      const uint8_t flag = v.get<bool>() ? 1 : 0;
      found[m.key] = MetadataValue::Of(flag);
      return;
    }
    case Kind::kDoubles: {
      if (!v.is_object()) Reject(m, "is not an object");
      std::vector<double> numbers;
      for (const char* field : m.fields) numbers.push_back(ReadNumber(m, v, field));
      found[m.key] = MetadataValue(numbers.data(), numbers.size() * sizeof(double));
      return;
    }
    case Kind::kGyro: {
      if (!v.is_object()) Reject(m, "is not an object");
      // The JSON carries the accelerometer in m/s² and the gyro in degrees per second.
      MotionItem item{};
      for (int i = 0; i < 3; ++i) {
        item.values[i] = ReadNumber(m, v, m.fields[i]) / kStandardGravity;
        item.values[3 + i] = ReadNumber(m, v, m.fields[3 + i]) * (kPi / 180.0);
      }
      found[m.key] = MetadataValue::Of(item);
      return;
    }
  }
}

// The float64 fields of a stored record; all zero when the value is shorter than the record.
std::vector<double> RecordDoubles(const MetadataValue& value, size_t count) {
  std::vector<double> numbers(count, 0.0);
  if (value.size() >= count * sizeof(double)) {
    std::memcpy(numbers.data(), value.data(), count * sizeof(double));
  }
  return numbers;
}

json WriteMember(const Member& m, const MetadataValue& value) {
  switch (m.kind) {
    case Kind::kText:
      return json(value.ToString());
    case Kind::kInt64:
      return json(value.As<int64_t>());
    case Kind::kFlag:
      return json(value.AsFlag());
    case Kind::kDoubles: {
      const std::vector<double> numbers = RecordDoubles(value, m.fields.size());
      json object = json::object();
      for (size_t i = 0; i < m.fields.size(); ++i) object[m.fields[i]] = numbers[i];
      return object;
    }
    case Kind::kGyro: {
      MotionItem item{};
      if (value.size() >= sizeof(item)) std::memcpy(&item, value.data(), sizeof(item));
      // Back to the units the JSON carries, so that a load and save keeps the camera's numbers.
      json object = json::object();
      for (int i = 0; i < 3; ++i) {
        object[m.fields[i]] = item.values[i] * kStandardGravity;
        object[m.fields[3 + i]] = item.values[3 + i] * (180.0 / kPi);
      }
      return object;
    }
  }
  return json();
}

}  // namespace

bool CppJsonSerializer::Deserialize(const std::string& blob, Values& values) {
  json root;
  try {
    root = json::parse(blob.c_str());
  } catch (const json::exception& e) {
    LLOG(E) << "v2 parse json error : " << e.what();
    return false;
  }
  Values found;
  try {
    if (!root.empty()) {
      if (!root.is_object()) throw BadMember("the top level is not an object");
      for (const Member& m : Members()) {
        const json* group = &root;
        if (*m.group != '\0') {
          group = Find(root, m.group);
          if (group == nullptr) continue;
          if (!group->is_object())
            throw BadMember(std::string("member ") + m.group + " is not an object");
        }
        if (const json* v = Find(*group, m.name)) ReadMember(m, *v, found);
      }
    }
  } catch (const std::exception& e) {  // BadMember, or the JSON library's own errors
    LLOG(E) << "v2 json metadata not read: " << e.what();
    return false;
  }
  for (auto& kv : found) values[kv.first] = std::move(kv.second);
  return true;
}

bool CppJsonSerializer::Serialize(std::string& blob, const Values& values) {
  try {
    json root = json::object();
    root["version"] = 1;
    for (const Member& m : Members()) {
      const auto it = values.find(m.key);
      if (it == values.end()) continue;
      json& group = *m.group == '\0' ? root : root[m.group];
      group[m.name] = WriteMember(m, it->second);
    }
    blob = root.dump();
  } catch (const json::exception& e) {
    LLOG(E) << "v2 json metadata not written: " << e.what();
    return false;
  }
  return true;
}

bool CppJsonSerializer::DebugStringOfBuffer(std::string& blob, std::string& text) {
  text = blob;
  return true;
}

}  // namespace extra_info
