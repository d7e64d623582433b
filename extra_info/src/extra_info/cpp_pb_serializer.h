// The serializer of current cameras' metadata: a metadata frame holding a serialized
// velmora::messages::ExtraMetadata, turned into key/value entries through the key table and back,
// and the PBExtraData wrapper of version-2 gyro frames.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "extra_info/gyro_data_parser.h"
#include "extra_info/metadata_container.h"

namespace google {
namespace protobuf {
class Message;
}  // namespace protobuf
}  // namespace google

namespace extra_info {

class CppPbSerializer : public MetadataSerializer, public GyroDataSerializer {
 public:
  // The first construction in the process builds the key table.
  CppPbSerializer();
  ~CppPbSerializer() override;

  // Adds or replaces the keys the message produces; a blob that does not parse logs "failed to
  // parse pb metadata" and leaves the map untouched.
  bool Deserialize(const std::string& blob, std::map<std::string, MetadataValue>& values) override;
  // blob becomes the message the entries express (keys without an item are skipped).
  bool Serialize(std::string& blob, const std::map<std::string, MetadataValue>& values) override;
  // Stores only what changed against source, the frame the entries were read from, into the
  // message parsed from it: fields without a key and unknown fields stay as the camera wrote
  // them.
  bool SerializeOnto(const std::string& source, std::string& blob,
                     const std::map<std::string, MetadataValue>& values) override;
  // Appends the indented JSON rendering of the parsed blob to text.
  bool DebugStringOfBuffer(std::string& blob, std::string& text) override;

  // The records, time offset and gyro data type of a PBExtraData gyro frame.
  bool Deserialize(const std::vector<uint8_t>& frame, std::vector<uint8_t>& records,
                   int64_t* time_offset, int* type) override;
  // frame becomes a PBExtraData wrapping all of records.
  bool Serialize(const std::vector<uint8_t>& records, int64_t time_offset, int type,
                 std::string& frame) override;
};

// Turns every singular float and double that equals zero into positive zero, through all set
// sub-messages: a proto3 zero is then left out of the encoding whatever its sign.
void NormalizeSignedZeros(google::protobuf::Message* message);

}  // namespace extra_info
