// Arbitrary bytes as the caches' files: the disk cache's database (with and without its digest
// frame) and the probe cache file of both builds. The readers must neither crash, hang nor let
// an exception out, and what they accept must be usable.
//
// The first byte picks the reader: 0 database text, 1 probe file (previewer), 2 probe file
// (player), 3 database file; a set high bit keeps the probe file's checksum as given instead of
// fixing it up, so that the reader's later checks are reached as well.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cache/FormatMemcache.h"
#include "cache/cache_format_util.h"
#include "cache/slice_cache.h"
#include "iosource/CommonDef.h"
#include "iosource/media_build.h"
#include "kerfabase/file_util.h"
#include "logging/llog.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

void Require(bool ok) {
  if (!ok) __builtin_trap();
}

// A loaded database: its pieces stay inside their slices and rebuild into a valid list.
void ExerciseDatabase(const std::shared_ptr<vlm::SimpleSliceCache>& cache) {
  const int64_t fileSize = cache->metainfo()->filesize.load();
  const int64_t sliceSize = cache->sliceDataSize();
  Require(fileSize > 0 && sliceSize > 0);
  for (const auto& [index, list] : cache->sliceMap()) {
    Require(index >= 0);
    for (const vlm::SimpleEntry& e : list->entries_) {
      Require(e.offset >= 0 && e.dataSize >= 0 && e.offset + e.dataSize <= sliceSize);
      int64_t size = e.dataSize;
      list->ReadData(e.offset, size);
    }
  }
  for (const vlm::SimpleEntry& e : cache->fileList()->entries_) {
    for (const vlm::SliceRange& r : cache->MapOriginalOffsetToSlice(e.offset, e.dataSize)) {
      Require(r.offsetInSlice >= 0 && r.dataSize > 0 && r.offsetInSlice + r.dataSize <= sliceSize);
    }
  }
  cache->BuildOriginalList();
  const auto& merged = cache->fileList()->entries_;
  for (size_t i = 0; i < merged.size(); ++i) {
    Require(merged[i].offset + merged[i].dataSize <= fileSize);
    if (i > 0) Require(merged[i].offset > merged[i - 1].offset + merged[i - 1].dataSize);
  }
}

void ExerciseProbe(const std::shared_ptr<vlm::FormatMemcache>& cache) {
  std::vector<uint8_t> out(4096);
  size_t read = 0;
  for (int64_t offset : {int64_t{0}, int64_t{1}, int64_t{4095}, int64_t{1} << 40}) {
    cache->ReadData(offset, rtc::ArrayView<uint8_t>(out.data(), out.size()), &read);
    Require(read <= out.size());
  }
  auto bytes = cache->SerializeToMemory();
  if (!vlm::IsPlayerBuild()) Require(bytes != nullptr);  // all the previewer needs was read
  if (bytes != nullptr) {
    vlm::FormatMemcache::CreateFromMemory(
        rtc::ArrayView<const uint8_t>(bytes->data(), bytes->size()));
  }
}

std::string TempPath() {
  return "/tmp/vlm_cache_fuzz_" + std::to_string(static_cast<long>(getpid())) + ".json";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    av_log_set_level(AV_LOG_QUIET);
    vlm::Configuration::GetInstance().minLevel = vlm::LOG_LEVEL_E + 1;
    return true;
  }();
  (void)quiet;
  if (size < 1 || size > (1u << 20)) return 0;
  const uint8_t mode = data[0];
  const std::vector<uint8_t> body(data + 1, data + size);
  switch (mode & 0x7f) {
    case 0: {
      const std::string text(body.begin(), body.end());
      try {
        if (auto cache = vlm::MetaPersistentUtil::ParseAll(text)) ExerciseDatabase(cache);
      } catch (const nlohmann::json::exception&) {
        // ParseAll lets the JSON library's errors pass; Deserialize catches them.
      }
      break;
    }
    case 1:
    case 2: {
      vlm::SetMediaBuild((mode & 0x7f) == 2 ? vlm::MediaBuild::kPlayer
                                            : vlm::MediaBuild::kPreviewer);
      std::vector<uint8_t> file = body;
      if (!(mode & 0x80) && file.size() >= 8) {
        vlm::cache_format::StoreLE64(file.data(),
                                     vlm::cache_format::Crc32(file.data() + 8, file.size() - 8));
      }
      auto cache = vlm::FormatMemcache::CreateFromMemory(
          rtc::ArrayView<const uint8_t>(file.data(), file.size()));
      if (cache != nullptr) ExerciseProbe(cache);
      vlm::SetMediaBuild(vlm::MediaBuild::kPreviewer);
      break;
    }
    case 3: {
      std::string text(body.begin(), body.end());
      text += vlm::GenerateMD5HashKey(text);
      static const std::string path = TempPath();
      if (kerfa::WriteFile(path, text.data(), static_cast<int64_t>(text.size()))) {
        if (auto cache = vlm::MetaPersistentUtil::Deserialize(path)) ExerciseDatabase(cache);
      }
      kerfa::DeletePath(path, false);
      break;
    }
    default:
      break;
  }
  return 0;
}
