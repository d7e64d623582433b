// Fuzzes the JSON and first-generation serializers over metadata as older camera files carry
// it. Besides memory errors and escaping exceptions it traps when saved JSON does not load back
// to the same entries (the gyro record excepted: its unit conversions round).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "extra_info/cpp_json_serializer.h"
#include "extra_info/metadata_keys.h"
#include "extra_info/tobbel_v1_serializer.h"
#include "logging/llog.h"

namespace {

using extra_info::MetadataValue;
using Values = std::map<std::string, MetadataValue>;

void Require(bool ok) {
  if (!ok) __builtin_trap();
}

bool SameBytes(const MetadataValue& a, const MetadataValue& b) {
  return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

void CheckJson(const std::string& blob) {
  extra_info::CppJsonSerializer json;
  Values first;
  if (!json.Deserialize(blob, first)) {
    Require(first.empty());
    return;
  }
  std::string saved;
  Require(json.Serialize(saved, first));  // everything read is UTF-8
  Values second;
  if (!json.Deserialize(saved, second)) {
    Require(saved.find("null") != std::string::npos);  // a gyro value that overflowed
    return;
  }
  Require(first.size() == second.size());
  for (auto a = first.begin(), b = second.begin(); a != first.end(); ++a, ++b) {
    Require(a->first == b->first);
    if (a->first != extra_info::metadata::kGyro) Require(SameBytes(a->second, b->second));
  }
}

void CheckFirstGeneration(const std::string& blob) {
  Values photo;
  if (extra_info::TobbelV1PhotoSerializer().Deserialize(blob, photo)) {
    Require(blob.size() > 136 && photo.size() == 3);
  } else {
    Require(photo.empty());
  }
  Values video;
  if (extra_info::TobbelV1VideoSerializer().Deserialize(blob, video)) {
    Require(blob.size() > 160 && video.size() == 3);
    Require(video.at(extra_info::metadata::kGps).size() == 24);
  } else {
    Require(video.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vlm::Configuration::GetInstance().minLevel = vlm::LOG_LEVEL_E + 1;  // keep the output readable
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const std::string blob(reinterpret_cast<const char*>(data), size);
  CheckJson(blob);
  CheckFirstGeneration(blob);
  return 0;
}
