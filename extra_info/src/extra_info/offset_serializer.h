// The lens offset text of the metadata: "N_v1_..._v6[_v1_..._v6 per lens]_width_height_type".
//   2_1.000_2.000_3.000_4.000_5.000_6.000_7.000_8.000_9.000_10.000_11.000_12.000_3040_1520_5
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace extra_info {

struct CameraOffset {
  std::vector<std::array<float, 6>> lenses;
  uint32_t lens_type = 0;  // positive when set
  uint32_t width = 0;
  uint32_t height = 0;
};

// The fixed-layout offset record of first-generation camera data (80 bytes, two lenses).
#pragma pack(push, 1)
struct media_offset_s {
  uint16_t width;
  uint16_t height;
  uint32_t lens_type;
  uint8_t lens_count;
  uint8_t reserved[7];
  int32_t lenses[2][8];  // thousandths; only the first six of each lens are used
};
#pragma pack(pop)
static_assert(sizeof(media_offset_s) == 80, "media_offset_s is an 80-byte record");

class OffsetSerializer {
 public:
  // Lens counts outside 1..kMaxLenses are refused.
  static constexpr uint64_t kMaxLenses = 8;

  // On failure the fields read so far stay in out.
  bool Parse(const std::string& text, CameraOffset& out);
  // Standard Base64, then Parse.
  bool ParseBase64Encoded(const std::string& text, CameraOffset& out);
  // The lens values in fixed notation with precision decimals.
  std::string Serialize(const CameraOffset& offset, int precision);
  // Whether text parses; logs "Check Offset String failed!" when not.
  static bool CheckOffsetString(const std::string& text);
};

// The offset text of a first-generation record, values with three decimals. A lens count beyond
// the record's two lenses gives the empty text.
std::string SerializeMediaOffset(const media_offset_s& offset);

}  // namespace extra_info
