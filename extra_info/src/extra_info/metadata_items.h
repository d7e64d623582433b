// The metadata key table: for each key, how its value is read out of an ExtraMetadata message
// and stored back. Used only by the protobuf serializer; the byte form of each key's value is
// what the render library decodes.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "extra_info/metadata_container.h"
#include "extra_info/metadata_schema.h"

namespace extra_info {

using MetadataValues = std::map<std::string, MetadataValue>;

struct MetadataItem {
  // Writes the keys this item produces, when their presence rule holds.
  std::function<void(const velmora::messages::ExtraMetadata&, MetadataValues&)> to_map;
  // Decodes one value into the field or fields of the key; never fails.
  std::function<void(const MetadataValue&, velmora::messages::ExtraMetadata&)> from_map;
  // Clears what from_map writes, so that a changed value can be stored over the message it was
  // read from without disturbing anything else.
  std::function<void(velmora::messages::ExtraMetadata&)> clear;
};

// Inserts the items into the table; an item already present stays. Runs once, from the first
// CppPbSerializer constructor.
void SetupItems();

// The key table, in byte-wise order of the key texts; read-only once built.
const std::map<std::string, MetadataItem>& MetadataItems();

}  // namespace extra_info
