// The JSON metadata form of older cameras (every version-2 trailer, and version-3 metadata frames
// whose version byte is not 1):
//   {"version":1,"fileType":"...","info":{"serialNumber":"...","gps":{"latitude":...},...},
//    "extraData":{"filter":"...","euler":{"pitch":...,"yaw":...,"roll":...},...}}
// Only the members that map onto metadata keys are read and written.
#pragma once

#include <map>
#include <string>

#include "extra_info/metadata_container.h"

namespace extra_info {

class CppJsonSerializer : public MetadataSerializer {
 public:
  // Reads the text up to its first NUL. Text that is not JSON, or a listed member of another
  // type or lacking one of its numbers, logs one error line and answers false with the map
  // untouched.
  bool Deserialize(const std::string& blob, std::map<std::string, MetadataValue>& values) override;
  // Compact JSON of the entries that have a member; false (blob unchanged) only when a text
  // value is not UTF-8, which JSON cannot carry.
  bool Serialize(std::string& blob, const std::map<std::string, MetadataValue>& values) override;
  // The JSON is its own readable form: text becomes a copy of blob.
  bool DebugStringOfBuffer(std::string& blob, std::string& text) override;
};

}  // namespace extra_info
