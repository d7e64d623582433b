// The readers of the EXIF user comment: both time-stamp forms, the gyro record and Split.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "logging/llog.h"
#include "stitch/image_metadata.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vlm::Configuration::GetInstance().minLevel = vlm::LOG_LEVEL_E + 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 16)) return 0;
  const char delimiter = static_cast<char>(data[0]);
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  ParseCommentTimestamp(text);
  ParseDirectoryTimestamp(text);
  ParseCommentGyro(text);
  std::vector<std::string> pieces;
  Split(text, delimiter, pieces);
  size_t total = 0;
  for (const std::string& p : pieces) total += p.size() + 1;
  // Every piece and every delimiter but a trailing one comes from the text.
  if (total > text.size() + 1) abort();
  return 0;
}
