// Arbitrary bytes as a cutscene cache file: read back as the cacher reads it and, when the reader
// accepts it, decoded with the header's size and range as playback does.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cache/ClipFrameCacher.h"
#include "cache/CutscenesDecoder.h"
#include "logging/llog.h"

extern "C" {
#include <libavutil/log.h>
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    av_log_set_level(AV_LOG_QUIET);
    vlm::Configuration::GetInstance().minLevel = vlm::LOG_LEVEL_E + 1;
    return "/tmp/cutscene_file_fuzzer_" + std::to_string(getpid());
  }();
  if (size > 1 << 20) return 0;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  const bool written = std::fwrite(data, 1, size, file) == size;
  std::fclose(file);
  if (!written) return 0;
  vlm::ClipFrameCacher::CacheSample cached;
  auto error = vlm::ClipFrameCacher::ReadFileToSample(path, 0, &cached);
  unlink(path.c_str());
  if (error) return 0;
  if (!cached.sample || !cached.sample->packet) __builtin_trap();
  vlm::CutscenesDecoder decoder("mjpeg", "fuzz");
  std::vector<std::shared_ptr<vlm::MediaSample>> out;
  if (!decoder.Decode(cached.sample, cached.width, cached.height, cached.fullRange, nullptr, 0,
                      out)) {
    decoder.SendEOF(out);
  }
  return 0;
}
