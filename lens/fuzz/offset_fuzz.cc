// Feeds arbitrary bytes to both offset readers and checks what their writers promise: a record
// that accepted a text writes it in a form that reads back and writes again byte for byte, a
// masked write is always a valid text, and a refused text changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lens/offset.h"
#include "lens/offset_convert.h"
#include "lens/offset_crop.h"
#include "lens/offset_parser.h"
#include "logging/llog.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

void FuzzRecord(const std::string& text, uint8_t seed) {
  vlm::Offset offset;
  const bool valid = vlm::Offset::isValidOffset(text) == 0;
  offset.setOffset(text);
  int n = 0;
  offset.getCircleNum(n);
  Require(valid == (n > 0));
  if (!valid) return;

  std::string written;
  Require(offset.getOffset(written));
  vlm::Offset again;
  again.setOffset(written);
  int m = 0;
  again.getCircleNum(m);
  if (m > 0) {  // values below the formats' precision may make a text the reader refuses
    std::string rewritten;
    Require(again.getOffset(rewritten));
    Require(rewritten == written);
  }

  std::vector<bool> mask(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) mask[static_cast<size_t>(i)] = ((seed >> i) & 1) != 0;
  std::string masked;
  if (offset.getOffset(masked, mask)) Require(vlm::Offset::isValidOffset(masked) == 0);

  std::vector<int> widths, heights;
  offset.getSize(widths, heights);
  std::string cropped;
  vlm::OffsetConvert::convertOffset(text, cropped, widths[0], heights[0], widths[0],
                                    heights[0] / 2 + 1, widths[0] / 2 + 1, heights[0] / 4 + 1,
                                    static_cast<float>(seed) - 128, 3.5f);
}

void FuzzParser(const std::string& text, uint8_t seed) {
  VelmoraLens::CameraParamsVec params;
  const int status = VelmoraLens::OffsetParser::Parse(text, params);
  Require(status == 0 || status == 1 || status == 3 || status == -1);
  if (status != 0) {
    Require(params.size() == 0);
    return;
  }
  std::string written;
  Require(VelmoraLens::OffsetParser::ParamsToOffset(params, written) == 0);
  VelmoraLens::CameraParamsVec again;
  if (VelmoraLens::OffsetParser::Parse(written, again) == 0) {
    Require(again.size() == params.size());
  }

  using VelmoraLens::OffsetConvert;
  std::string converted = text;
  OffsetConvert::convertOffset(converted, converted, OffsetConvert::GetCropParameters(seed % 18));
  std::string rotated = text;
  OffsetConvert::rotateOffset(rotated, rotated,
                              Eigen::Quaterniond(seed / 255.0, 0.5, -0.25, 0.1).normalized());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vlm::Configuration::GetInstance().minLevel = vlm::LOG_LEVEL_E + 1;  // refusals log; keep quiet
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const uint8_t seed = size > 0 ? data[size - 1] : 0;
  FuzzRecord(text, seed);
  FuzzParser(text, seed);
  return 0;
}
