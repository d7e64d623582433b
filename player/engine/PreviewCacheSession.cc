/*
 * Holds a short, mutex-guarded list of packet storages that one reader gives up and a later one
 * can pick up again. Add appends at the back and evicts from the front, so position in the list
 * stands for age. Take asks the storages of one key whether they hold a wanted packet, then moves
 * the best match out and erases its item, so two callers cannot receive the same list entry.
 */
#include "PreviewCacheSession.h"

#include <chrono>
#include <limits>
#include <optional>
#include <utility>

#include "iosource/CommonDef.h"
#include "logging/llog.h"

namespace vlm {

PreviewCacheSession::PreviewCacheSession(std::string cacheDir) : cacheDir_(std::move(cacheDir)) {
  if (!cacheDir_.empty()) LLOG(I) << "set Previewer cacheDir:" << cacheDir_;
}

void PreviewCacheSession::Add(const std::string& uri, const std::string& key,
                              std::shared_ptr<PacketDataStorage> storage) {
  PacketDataStorage* pcq = storage.get();
  LCHECK(pcq != nullptr);
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  std::shared_ptr<PacketDataStorage> dropped;  // freed after the lock
  // Locals are destroyed in reverse order, so `dropped`, declared before the lock, outlives it;
  // swapping the two would run a storage's destructor with the mutex held.
  std::lock_guard<std::mutex> lock(mutex_);
  items_.push_back(StoredItem{now, key, uri, std::move(storage)});
  // Each call adds one item, so one pop restores the limit: a fifth storage evicts the first.
  if (items_.size() > kMaxStorages) {
    dropped = std::move(items_.front().storage);
    items_.pop_front();
  }
}

std::shared_ptr<PacketDataStorage> PreviewCacheSession::Take(const std::string& uri,
                                                             const std::string& key,
                                                             const PacketTimeEntry& entry,
                                                             PacketSeekOption option) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!entry.IsValid()) {
    LogTakeFailLocked(uri, true);
    return nullptr;
  }
  auto chosen = items_.end();
  int32_t smallest = std::numeric_limits<int32_t>::max();
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->key != key) continue;
    std::optional<PacketDataStorage::MatchResult> match = it->storage->Match(entry, option);
    // Strictly less keeps the earlier item on a tie: starts of 5, 2 and 2 choose the second item.
    if (match && match->start < smallest) {
      chosen = it;
      smallest = match->start;
    }
  }
  std::shared_ptr<PacketDataStorage> storage;
  if (chosen != items_.end()) {
    storage = std::move(chosen->storage);
    items_.erase(chosen);
  }
  LogTakeFailLocked(uri, storage == nullptr);
  return storage;
}

void PreviewCacheSession::LogTakeFailIfNeed(const std::string& uri, bool failed) {
  std::lock_guard<std::mutex> lock(mutex_);
  LogTakeFailLocked(uri, failed);
}

// The caller must hold mutex_: Take logs while it owns the lock, and a std::mutex cannot be locked
// twice by one thread.
void PreviewCacheSession::LogTakeFailLocked(const std::string& uri, bool failed) {
  if (logTakeFail_.load() && failed) {
    // A signed URL's query is a credential: the Documents log keeps only the rest.
    LLOG(W) << "Take uri:" << UrlForLog(uri) << " failed, list: " << items_.size();
  }
}

bool PreviewCacheSession::IsBackDataCacheEnabled() {
  std::lock_guard<std::mutex> lock(mutex_);
  return backDataCacheEnabled_;
}

void PreviewCacheSession::SetBackDataCacheEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  backDataCacheEnabled_ = enabled;
}

size_t PreviewCacheSession::StorageCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return items_.size();
}

}  // namespace vlm
