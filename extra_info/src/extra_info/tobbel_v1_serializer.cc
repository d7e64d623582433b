#include "extra_info/tobbel_v1_serializer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "extra_info/gyro_data_parser.h"
#include "extra_info/metadata_keys.h"
#include "extra_info/offset_serializer.h"
#include "logging/llog.h"

namespace extra_info {
namespace {

constexpr size_t kOffsetAt = 16;
constexpr size_t kPhotoGyroAt = 96;
constexpr size_t kPhotoSerialAt = 136;
constexpr size_t kVideoGpsAt = 96;
constexpr size_t kVideoGpsSize = 24;
constexpr size_t kVideoSerialAt = 160;

// The serial number text from at up to its NUL; false when the record ends first.
bool ReadSerial(const std::string& record, size_t at, std::string& serial) {
  if (record.size() < at) return false;
  const size_t nul = record.find('\0', at);
  if (nul == std::string::npos) return false;
  serial = record.substr(at, nul - at);
  return true;
}

std::string ReadOffsetText(const std::string& record) {
  media_offset_s offset;
  std::memcpy(&offset, record.data() + kOffsetAt, sizeof(offset));
  return SerializeMediaOffset(offset);
}

float ReadFloat(const std::string& record, size_t at) {
  float v;
  std::memcpy(&v, record.data() + at, sizeof(v));
  return v;
}

}  // namespace

bool TobbelV1PhotoSerializer::Deserialize(const std::string& blob,
                                          std::map<std::string, MetadataValue>& values) {
  std::string serial;
  if (!ReadSerial(blob, kPhotoSerialAt, serial)) {
    LLOG(E) << "first-generation photo record too short: " << blob.size() << " bytes";
    return false;
  }
  MotionItem gyro{};
  for (int i = 0; i < 3; ++i) {
    gyro.values[i] = ReadFloat(blob, kPhotoGyroAt + 12 + 4 * i);
    gyro.values[3 + i] = ReadFloat(blob, kPhotoGyroAt + 4 * i);
  }
  values[metadata::kOffset] = MetadataValue(ReadOffsetText(blob));
  values[metadata::kGyro] = MetadataValue::Of(gyro);
  values[metadata::kSerialNumber] = MetadataValue(serial);
  return true;
}

bool TobbelV1PhotoSerializer::Serialize(std::string&, const std::map<std::string, MetadataValue>&) {
  return false;
}

bool TobbelV1PhotoSerializer::DebugStringOfBuffer(std::string&, std::string&) { return false; }

bool TobbelV1VideoSerializer::Deserialize(const std::string& blob,
                                          std::map<std::string, MetadataValue>& values) {
  std::string serial;
  if (!ReadSerial(blob, kVideoSerialAt, serial)) {
    LLOG(E) << "first-generation video record too short: " << blob.size() << " bytes";
    return false;
  }
  values[metadata::kOffset] = MetadataValue(ReadOffsetText(blob));
  values[metadata::kGps] = MetadataValue(blob.data() + kVideoGpsAt, kVideoGpsSize);
  values[metadata::kSerialNumber] = MetadataValue(serial);
  return true;
}

bool TobbelV1VideoSerializer::Serialize(std::string&, const std::map<std::string, MetadataValue>&) {
  return false;
}

bool TobbelV1VideoSerializer::DebugStringOfBuffer(std::string&, std::string&) { return false; }

}  // namespace extra_info
