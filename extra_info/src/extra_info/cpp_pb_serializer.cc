/*
 * Converts between serialized ExtraMetadata messages and key/value maps by running the item table
 * from MetadataItems(): to_map reads entries out of a message, from_map stores one entry, clear
 * removes the fields behind a key. Serialize builds a message from the entries alone, while
 * SerializeOnto compares them with a source frame and touches only the differences. Both finish in
 * WriteMessage. The gyro overloads bypass the table and wrap raw record bytes in PBExtraData.
 * Exceptions derived from std::exception end inside each serializer method as a logged error and
 * false.
 */
#include "extra_info/cpp_pb_serializer.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <mutex>
#include <utility>

#include "extra_info/metadata_items.h"
#include "extra_info/metadata_keys.h"
#include "logging/llog.h"

namespace extra_info {
namespace {

using velmora::messages::ExtraMetadata;
using Values = std::map<std::string, MetadataValue>;

// The item table is shared by the whole process, so its setup runs once even when several threads
// construct serializers together.
std::once_flag g_items_once;

// Two empty values compare equal before memcmp is reached, so their data pointers are not used.
bool SameBytes(const MetadataValue& a, const MetadataValue& b) {
  return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

bool HasAny(const Values& values, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    if (values.count(k) != 0) return true;
  }
  return false;
}

// A group that lost every key that expressed it goes, as it would from a message built afresh;
// one still holding fields without a key, or unknown fields, stays.
void DropEmptyGroups(const Values& values, ExtraMetadata& message) {
  namespace key = metadata;
  // ByteSizeLong also counts unknown fields, so zero means the group holds nothing to write. A
  // group whose fields all have default values measures zero too, and its presence can still
  // matter to a key, hence the second test against the entries.
  if (message.has_user_options() && message.user_options().ByteSizeLong() == 0 &&
      !HasAny(values, {key::kFilter, key::kBeautifyFilter, key::kEuler, key::kRemovePurple,
                       key::kGyroCalibrateMode, key::kLogoType, key::kAdjustFilters,
                       key::kLutFilter, key::kOffsetConvertStates})) {
    message.clear_user_options();
  }
  if (message.has_file_group_info() && message.file_group_info().ByteSizeLong() == 0 &&
      !HasAny(values, {key::kFileSubMediaType, key::kFileGroupInfoIndex,
                       key::kFileGroupInfoIdentify, key::kFileGroupInfoTotal})) {
    message.clear_file_group_info();
  }
}

void WriteMessage(ExtraMetadata& message, std::string& blob) {
  // Both save paths pass through here, so a zero is encoded the same way whichever of them wrote
  // it.
  NormalizeSignedZeros(&message);
  blob = message.SerializeAsString();
}

}  // namespace

CppPbSerializer::CppPbSerializer() { std::call_once(g_items_once, SetupItems); }

CppPbSerializer::~CppPbSerializer() = default;

bool CppPbSerializer::Deserialize(const std::string& blob, Values& values) {
  try {
    ExtraMetadata message;
    if (!message.ParseFromString(blob)) {
      LLOG(E) << "failed to parse pb metadata";
      return false;
    }
    // Entries are collected apart, so an exception from an item leaves the caller's map as it was.
    // Merging keeps unrelated keys: a map with A and B, given a message producing B and C, ends
    // with the old A and the new B and C.
    Values found;
    for (const auto& item : MetadataItems()) item.second.to_map(message, found);
    for (auto& kv : found) values[kv.first] = std::move(kv.second);
    return true;
  } catch (const std::exception& e) {
    LLOG(E) << "pb metadata not read: " << e.what();
    return false;
  }
}

bool CppPbSerializer::Serialize(std::string& blob, const Values& values) {
  try {
    ExtraMetadata message;
    const auto& items = MetadataItems();
    // blob is assigned only after the loop, so an exception from from_map leaves it unchanged.
    for (const auto& kv : values) {
      const auto item = items.find(kv.first);
      if (item != items.end()) item->second.from_map(kv.second, message);
    }
    WriteMessage(message, blob);
    return true;
  } catch (const std::exception& e) {
    LLOG(E) << "pb metadata not written: " << e.what();
    return false;
  }
}

bool CppPbSerializer::SerializeOnto(const std::string& source, std::string& blob,
                                    const Values& values) {
  try {
    ExtraMetadata message;
    // Without a usable source the entries alone form the result. Serialize starts from its own new
    // message, so nothing left by a failed parse gets in.
    if (source.empty() || !message.ParseFromString(source)) return Serialize(blob, values);
    // A key whose value is what the source gives keeps its fields exactly as they were; only
    // added, changed and removed keys are stored over the parsed message.
    Values original;
    // The baseline has to be taken before the loop below, which modifies the message it is read
    // from.
    for (const auto& item : MetadataItems()) item.second.to_map(message, original);
    for (const auto& item : MetadataItems()) {
      const auto now = values.find(item.first);
      const auto was = original.find(item.first);
      const bool has_now = now != values.end();
      const bool had = was != original.end();
      // Skips a key absent on both sides or present on both with equal bytes. A key only in the
      // source is cleared, one only in values is stored, and one with different bytes is cleared
      // and then stored.
      if (has_now == had && (!had || SameBytes(now->second, was->second))) continue;
      // Clearing comes first so that no field of the old value survives beside the new one.
      item.second.clear(message);
      if (has_now) item.second.from_map(now->second, message);
    }
    // Runs after the loop because only then are the fields of removed keys gone.
    DropEmptyGroups(values, message);
    WriteMessage(message, blob);
    return true;
  } catch (const std::exception& e) {
    LLOG(E) << "pb metadata not written: " << e.what();
    return false;
  }
}

bool CppPbSerializer::DebugStringOfBuffer(std::string& blob, std::string& text) {
  try {
    ExtraMetadata message;
    if (!message.ParseFromString(blob)) {
      LLOG(E) << "failed to parse pb metadata";
      return false;
    }
    google::protobuf::util::JsonPrintOptions options;
    options.add_whitespace = true;
    // Fields holding their default value are printed too; JSON output would otherwise omit them.
    options.always_print_primitive_fields = true;
    options.always_print_enums_as_ints = false;
    options.preserve_proto_field_names = true;
    std::string json;
    (void)google::protobuf::util::MessageToJsonString(message, &json, options);
    text += json;
    return true;
  } catch (const std::exception& e) {
    LLOG(E) << "pb metadata not rendered: " << e.what();
    return false;
  }
}

bool CppPbSerializer::Deserialize(const std::vector<uint8_t>& frame, std::vector<uint8_t>& records,
                                  int64_t* time_offset, int* type) {
  try {
    // ParseFromArray takes an int length, so a larger frame is refused before the cast can change
    // its size.
    if (frame.size() > static_cast<size_t>(INT_MAX)) return false;
    PBExtraData data;
    if (!data.ParseFromArray(frame.data(), static_cast<int>(frame.size()))) return false;
    // When the message has no gyro part, this accessor gives the default instance: the call still
    // succeeds, with empty records and default offset and type.
    const PBGyroData& gyro = data.gyrodata();
    records.assign(gyro.gyrodata().begin(), gyro.gyrodata().end());
    if (time_offset != nullptr) *time_offset = gyro.timeoffset();
    if (type != nullptr) *type = static_cast<int>(gyro.type());
    return true;
  } catch (const std::exception& e) {
    LLOG(E) << "pb gyro frame not read: " << e.what();
    return false;
  }
}

bool CppPbSerializer::Serialize(const std::vector<uint8_t>& records, int64_t time_offset, int type,
                                std::string& frame) {
  try {
    PBExtraData data;
    PBGyroData* gyro = data.mutable_gyrodata();
    // Integer division counts whole items only: bytes for two and a half items give 2, while the
    // payload set below still carries all of them.
    gyro->set_count(static_cast<int32_t>(records.size() / sizeof(MotionItem)));
    gyro->set_timeoffset(time_offset);
    gyro->set_gyrodata(std::string(records.begin(), records.end()));
    gyro->set_type(static_cast<PBGyroDataType>(type));
    frame = data.SerializeAsString();
    return true;
  } catch (const std::exception& e) {
    LLOG(E) << "pb gyro frame not written: " << e.what();
    return false;
  }
}

// Walks the declared fields through reflection and calls itself for sub-messages, so it works on
// any message type.
void NormalizeSignedZeros(google::protobuf::Message* message) {
  using google::protobuf::FieldDescriptor;
  const google::protobuf::Descriptor* descriptor = message->GetDescriptor();
  const google::protobuf::Reflection* reflection = message->GetReflection();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    if (field->is_repeated()) {
      if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;  // kept bit for bit
      for (int j = 0; j < reflection->FieldSize(*message, field); ++j) {
        NormalizeSignedZeros(reflection->MutableRepeatedMessage(message, field, j));
      }
      continue;
    }
    switch (field->cpp_type()) {
      case FieldDescriptor::CPPTYPE_DOUBLE: {
        const double v = reflection->GetDouble(*message, field);
        // Negative zero equals zero, so only signbit tells them apart. Positive zero is not
        // rewritten, which also avoids marking an unset field as set.
        if (v == 0 && std::signbit(v)) reflection->SetDouble(message, field, 0.0);
        break;
      }
      case FieldDescriptor::CPPTYPE_FLOAT: {
        const float v = reflection->GetFloat(*message, field);
        if (v == 0 && std::signbit(v)) reflection->SetFloat(message, field, 0.0f);
        break;
      }
      case FieldDescriptor::CPPTYPE_MESSAGE:
        // MutableMessage would create an absent sub-message, which would then appear in the
        // encoding as an empty group.
        if (reflection->HasField(*message, field)) {
          NormalizeSignedZeros(reflection->MutableMessage(message, field));
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace extra_info
