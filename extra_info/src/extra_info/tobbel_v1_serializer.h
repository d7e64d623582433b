// Readers of the fixed-layout records of first-generation camera files: the EXIF maker note of
// a photo and the first subtitle packet of a video. They read only; Serialize and
// DebugStringOfBuffer answer false.
#pragma once

#include <map>
#include <string>

#include "extra_info/metadata_container.h"

namespace extra_info {

// Bytes 16..95: media_offset_s; 96..107: gyro values 4 to 6 and 108..119: values 1 to 3, as
// float32; 136..: the serial number up to its NUL.
class TobbelV1PhotoSerializer : public MetadataSerializer {
 public:
  // Stores kOffset, kGyro and kSerialNumber; a record too short for its layout or without the
  // serial number's NUL stores nothing and answers false.
  bool Deserialize(const std::string& blob, std::map<std::string, MetadataValue>& values) override;
  bool Serialize(std::string& blob, const std::map<std::string, MetadataValue>& values) override;
  bool DebugStringOfBuffer(std::string& blob, std::string& text) override;
};

// Bytes 16..95: media_offset_s; 96..119: GPS as three float64; 160..: the serial number up to
// its NUL.
class TobbelV1VideoSerializer : public MetadataSerializer {
 public:
  // Stores kOffset, kGps and kSerialNumber; a short record stores nothing and answers false.
  bool Deserialize(const std::string& blob, std::map<std::string, MetadataValue>& values) override;
  bool Serialize(std::string& blob, const std::map<std::string, MetadataValue>& values) override;
  bool DebugStringOfBuffer(std::string& blob, std::string& text) override;
};

}  // namespace extra_info
