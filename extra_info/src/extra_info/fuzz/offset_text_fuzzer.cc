// Fuzzes the offset text: plain, Base64 and the fixed-layout record. Besides memory errors it
// traps when a text that parsed does not parse again after being written out.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "extra_info/offset_serializer.h"
#include "logging/llog.h"

namespace {

using extra_info::CameraOffset;
using extra_info::OffsetSerializer;

void Require(bool ok) {
  if (!ok) __builtin_trap();
}

// Compares the lens count, dimensions and lens type; the values inside each lens may differ
// without a trap.
void RequireSame(const CameraOffset& a, const CameraOffset& b) {
  Require(a.lenses.size() == b.lenses.size());
  Require(a.width == b.width && a.height == b.height && a.lens_type == b.lens_type);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vlm::Configuration::GetInstance().minLevel = vlm::LOG_LEVEL_E + 1;  // keep the output readable
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  OffsetSerializer serializer;

  CameraOffset parsed;
  if (serializer.Parse(text, parsed)) {
    Require(!parsed.lenses.empty() && parsed.lenses.size() <= OffsetSerializer::kMaxLenses);
    // Only a parsed lens type of at least 1 is held to the round trip.
    if (parsed.lens_type >= 1) {
      CameraOffset again;
      Require(serializer.Parse(serializer.Serialize(parsed, 3), again));
      RequireSame(parsed, again);
    }
    // The first input byte picks an argument from 0 to 11, for example 27 gives 3; empty input
    // uses 0 because data[0] must not be read. The returned text is not checked.
    serializer.Serialize(parsed, size > 0 ? data[0] % 12 : 0);
  }
  CameraOffset decoded;
  // The results here are ignored, since arbitrary text may be rejected; the calls only have to
  // finish cleanly.
  serializer.ParseBase64Encoded(text, decoded);
  OffsetSerializer::CheckOffsetString(text);

  if (size >= sizeof(extra_info::media_offset_s)) {
    extra_info::media_offset_s record;
    // The input has no guaranteed alignment, so the record is copied instead of being read through
    // a cast pointer.
    std::memcpy(&record, data, sizeof(record));
    const std::string made = extra_info::SerializeMediaOffset(record);
    // Every record is serialized, but only one with 1 or 2 lenses and a type that fits a positive
    // 32-bit int must parse back.
    if (record.lens_count >= 1 && record.lens_count <= 2 && record.lens_type >= 1 &&
        record.lens_type <= 0x7fffffffu) {
      CameraOffset from_record;
      Require(serializer.Parse(made, from_record));
      Require(from_record.lenses.size() == record.lens_count);
    }
  }
  return 0;
}
