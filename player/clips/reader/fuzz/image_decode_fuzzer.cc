// The image load step on arbitrary bytes: stb's decode with the pixel cap, the Exiv2 orientation
// and the I420 conversion. Errors are fine; crashes, leaks and undefined behaviour are not.
// Headers above 2^22 pixels are refused here: a few bytes can declare a picture of the full
// 2^28-pixel cap, whose decode is bounded but takes seconds and a gigabyte under the sanitizers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "reader/ImageClipReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  vlm::DecodeJobResult result = vlm::ImageClipReader::DecodeImageBytes(bytes, "fuzz", int64_t{1} << 22);
  if (result.error == nullptr && (result.sample == nullptr || result.sample->GetFrame() == nullptr)) {
    __builtin_trap();
  }
  vlm::ImageClipReader::GetRotateValue(bytes);
  return 0;
}
