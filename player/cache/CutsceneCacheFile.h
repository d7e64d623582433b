// The cutscene cache file: a packed little-endian header of 1045 bytes, then one encoded
// picture. And the one way this cache writes a file: to `path` + ".temp", then renamed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "iosource/media_error.h"

namespace vlm {

// The domain of the cutscene cache's errors (and the clip sources'): prefix + ".kfx.preview2".
extern const char kCutsceneErrorDomain[];

struct CutsceneCacheHeader {
  static constexpr size_t kSize = 1045;
  static constexpr size_t kExtradataCapacity = 1024;
  static constexpr int32_t kVersion = 1;

  int32_t version = kVersion;
  int32_t width = 0;
  int32_t height = 0;
  uint8_t fullRange = 0;  // 1: the sample values are full range
  int32_t totalSize = 0;  // kSize + payload: the length of the whole file
  std::array<uint8_t, kExtradataCapacity> extradata{};
  int32_t extradataSize = 0;

  std::array<uint8_t, kSize> Pack() const;
  // `bytes` holds at least kSize bytes; fields are taken as they stand, unchecked.
  static CutsceneCacheHeader Unpack(const uint8_t* bytes);
};

enum class CutsceneWriteResult { kOk, kOpenFailed, kWriteFailed };

// Writes the parts in order to `path` + ".temp" and renames it to `path`; on any failure the
// temporary file is removed and `path` is left as it was. `sync`: flush to the disk before the
// rename (for files whose loss would cost more than the file). `errorText` gets the system's
// text of a failed open.
CutsceneWriteResult WriteCutsceneFileThroughTemp(
    const std::string& path, const std::vector<std::pair<const void*, size_t>>& parts, bool sync,
    std::string* errorText);

}  // namespace vlm
