// Arbitrary bytes through the checked image reader that filter assets, watermarks and stickers
// are decoded with: it either refuses them or hands back a picture of the promised size whose
// every byte can be read.
#include <cstddef>
#include <cstdint>

#include "Util/Image/ImageResource.h"
#include "logging/llog.h"

namespace {

// Small enough that a header claiming the largest picture allowed decodes quickly.
constexpr int kMaxSide = 1024;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Refusals are logged; the fuzzer only needs the answers.
  vlm::Configuration::GetInstance().minLevel = vlm::LOG_LEVEL_E + 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int channels = size > 0 && (data[size - 1] & 1) ? 4 : 3;
  zelrender::DecodedImage image;
  if (!zelrender::DecodeCheckedImage(data, size, channels, kMaxSide, &image)) {
    Require(image.pixels == nullptr);
    return 0;
  }
  Require(image.pixels != nullptr);
  Require(image.width > 0 && image.height > 0);
  Require(image.width <= kMaxSide && image.height <= kMaxSide);
  Require(image.channels == channels);
  const size_t bytes = size_t(image.width) * size_t(image.height) * size_t(channels);
  unsigned sum = 0;
  for (size_t i = 0; i < bytes; i += 61) sum += image.pixels.get()[i];
  sum += image.pixels.get()[bytes - 1];
  volatile unsigned sink = sum;
  (void)sink;
  return 0;
}
