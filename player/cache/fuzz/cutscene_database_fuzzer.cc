// Arbitrary text as "database.json": the reader either refuses it as a whole or gives entries
// whose every path lies in the cache folder; what it accepts writes out and reads back alike.
// No playlist is fetched and nothing on disk is touched.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cache/CutscenesCacher.h"
#include "logging/llog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    vlm::Configuration::GetInstance().minLevel = vlm::LOG_LEVEL_E + 1;
    return true;
  }();
  (void)quiet;
  if (size > 1 << 20) return 0;
  const std::string folder = "/fuzz/cache/cscache";
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::shared_ptr<vlm::CacheItem>> items;
  std::string error;
  if (!vlm::CutscenesCacher::ParseDatabase(text, folder, &items, &error)) return 0;
  for (const auto& item : items) {
    for (const auto& group : item->sampleGroupList) {
      for (const auto& path : group.pathList) {
        if (!vlm::CutscenesCacher::IsInsideFolder(path, folder)) __builtin_trap();
      }
    }
  }
  const std::string written = vlm::CutscenesCacher::SerializeDatabase(items, folder);
  std::vector<std::shared_ptr<vlm::CacheItem>> again;
  if (!vlm::CutscenesCacher::ParseDatabase(written, folder, &again, &error)) __builtin_trap();
  if (again.size() != items.size()) __builtin_trap();
  if (vlm::CutscenesCacher::SerializeDatabase(again, folder) != written) __builtin_trap();
  return 0;
}
