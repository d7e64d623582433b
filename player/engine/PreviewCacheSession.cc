#include "PreviewCacheSession.h"

#include <utility>

#include "iosource/CommonDef.h"
#include "logging/llog.h"

namespace vlm {

PreviewCacheSession::PreviewCacheSession(std::string cacheDir) : cacheDir_(std::move(cacheDir)) {}

void PreviewCacheSession::Add(const std::string& baseUrl, const std::string& cacheKey,
                              std::shared_ptr<PacketDataStorage> storage) {
  PacketDataStorage* pcq = storage.get();
  LCHECK(pcq != nullptr);
  std::shared_ptr<PacketDataStorage> dropped;
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back(
      Entry{baseUrl, cacheKey, std::chrono::steady_clock::now(), std::move(storage)});
  if (entries_.size() > kMaxStorages) {
    dropped = std::move(entries_.front().storage);
    entries_.pop_front();
  }
}

std::shared_ptr<PacketDataStorage> PreviewCacheSession::Take(const std::string& url,
                                                             const std::string& cacheKey,
                                                             const PacketTimeEntry& entry,
                                                             PacketSeekOption option) {
  if (!entry.IsValid()) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  auto best = entries_.end();
  int32_t bestStart = 0;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->cacheKey != cacheKey) continue;
    std::optional<PacketDataStorage::MatchResult> match = it->storage->Match(entry, option);
    if (!match) continue;
    if (best == entries_.end() || match->start < bestStart) {
      best = it;
      bestStart = match->start;
    }
  }
  if (best == entries_.end()) {
    if (logFailedTake_) {
      LLOG(W) << "Take uri:" << UrlForLog(url) << " failed, list: " << entries_.size();
    }
    return nullptr;
  }
  std::shared_ptr<PacketDataStorage> storage = std::move(best->storage);
  entries_.erase(best);
  return storage;
}

bool PreviewCacheSession::IsBackDataCacheEnabled() {
  std::lock_guard<std::mutex> lock(mutex_);
  return backDataCacheEnabled_;
}

void PreviewCacheSession::SetBackDataCacheEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  backDataCacheEnabled_ = enabled;
}

void PreviewCacheSession::SetLogFailedTake(bool enabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  logFailedTake_ = enabled;
}

size_t PreviewCacheSession::StorageCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

}  // namespace vlm
