// Feeds arbitrary bytes through the whole read sequence of a DNG record.
#include <cstddef>
#include <cstdint>

#include "platform/dng/dng_host.h"
#include "platform/dng/dng_info.h"
#include "platform/dng/dng_negative.h"
#include "platform/dng/dng_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    dng_memory_stream stream(data, size);
    dng_host host;
    dng_info info;
    info.Parse(host, stream);
    info.PostParse(host);
    if (!info.IsValidDNG()) return 0;
    // Lossless-JPEG pixels are decoded by libraw, whose decoder can take minutes on a hostile
    // frame header; the fuzzer stays with our own parser and the libtiff paths.
    if (info.fIFD[info.fMainIndex].compression == 7) return 0;
    auto negative = host.Make_dng_negative();
    negative->Parse(host, stream, info);
    negative->PostParse(host, stream, info);
    negative->ReadStage1Image(host, stream, info);
    if (info.fMaskIndex != -1) negative->ReadTransparencyMask(host, stream, info);
    negative->ValidateRawImageDigest(host);
    info.SkippedDamage();
  } catch (const dng_exception&) {
  }
  return 0;
}
