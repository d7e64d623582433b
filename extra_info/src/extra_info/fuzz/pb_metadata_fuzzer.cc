// Fuzzes the protobuf serializer over metadata and gyro frames as camera files carry them.
// Besides memory errors it traps when a frame that loads does not save, when a saved frame does
// not load back to the same entries, or when saving twice gives different bytes.
#include <google/protobuf/stubs/logging.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "extra_info/cpp_pb_serializer.h"
#include "extra_info/metadata_container.h"
#include "extra_info/metadata_keys.h"
#include "logging/llog.h"

namespace {

using extra_info::CppPbSerializer;
using extra_info::MetadataContainer;
using extra_info::MetadataValue;
using Values = std::map<std::string, MetadataValue>;

void Require(bool ok) {
  if (!ok) __builtin_trap();
}

bool IsZero(const MetadataValue& v) { return v.size() == sizeof(double) && v.As<double>() == 0.0; }

// Saving writes a double zero of either sign as positive zero; everything else is kept.
bool SameValue(const std::string& key, const MetadataValue& a, const MetadataValue& b) {
  if (a.size() == b.size() && (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size()) == 0)) {
    return true;
  }
  const bool is_double =
      key == extra_info::metadata::kGyroDelayTime || key == extra_info::metadata::kSweepTime;
  return is_double && IsZero(a) && IsZero(b);
}

void CheckMetadata(CppPbSerializer& serializer, const std::shared_ptr<CppPbSerializer>& shared,
                   const std::string& blob) {
  Values first;
  const bool ok = serializer.Deserialize(blob, first);
  std::string copy = blob;
  std::string text;
  Require(serializer.DebugStringOfBuffer(copy, text) == ok);
  Require(copy == blob);
  if (!ok) {
    Require(first.empty());
    return;
  }

  MetadataContainer loaded(shared);
  Require(loaded.Update(blob));
  std::string saved;
  Require(loaded.Serialize(saved));

  Values second;
  Require(serializer.Deserialize(saved, second));
  Require(first.size() == second.size());
  for (auto a = first.begin(), b = second.begin(); a != first.end(); ++a, ++b) {
    Require(a->first == b->first);
    Require(SameValue(a->first, a->second, b->second));
  }

  MetadataContainer reloaded(shared);
  Require(reloaded.Update(saved));
  std::string resaved;
  Require(reloaded.Serialize(resaved));
  Require(resaved == saved);

  // The message the entries alone express loads back to the same keys.
  std::string fresh;
  Require(serializer.Serialize(fresh, first));
  Values third;
  Require(serializer.Deserialize(fresh, third));
  for (const auto& kv : first) Require(third.count(kv.first) == 1);
}

void CheckGyro(CppPbSerializer& serializer, const uint8_t* data, size_t size) {
  const std::vector<uint8_t> frame(data, data + size);
  std::vector<uint8_t> records;
  int64_t offset = 0;
  int type = 0;
  if (!serializer.Deserialize(frame, records, &offset, &type)) return;
  std::string wrapped;
  Require(serializer.Serialize(records, offset, type, wrapped));
  std::vector<uint8_t> again;
  int64_t offset2 = 1;
  int type2 = 1;
  Require(serializer.Deserialize(std::vector<uint8_t>(wrapped.begin(), wrapped.end()), again,
                                 &offset2, &type2));
  Require(again == records && offset2 == offset && type2 == type);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vlm::Configuration::GetInstance().minLevel = vlm::LOG_LEVEL_E + 1;  // keep the output readable
  google::protobuf::SetLogHandler(
      [](google::protobuf::LogLevel, const char*, int, const std::string&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static const std::shared_ptr<CppPbSerializer> shared = std::make_shared<CppPbSerializer>();
  CheckMetadata(*shared, shared, std::string(reinterpret_cast<const char*>(data), size));
  CheckGyro(*shared, data, size);
  return 0;
}
