/*
 * Keeps idle decoders in one list and closes unwanted ones on worker threads. Adding, taking and
 * clearing work on items_ under its own lock. Clearing turns each dropped item into a release job
 * and records it in releaseJobs_, where the two wait methods find it and remove it once it has
 * ended.
 */
#include "cache/DecoderPool.h"

#include <algorithm>
#include <exception>

#include "logging/llog.h"

namespace vlm {

DecoderPool::DecoderPool() : releaseWeaver_(6, "JobWeaver") {}

DecoderPool::~DecoderPool() {
  // An empty wanted list matches nothing, so every pooled decoder gets its release job before
  // Finish.
  ClearAllCannotReuseWith({});
  releaseWeaver_.Finish();
}

void DecoderPool::AddDecoder(const std::string& uri, const std::string& streamIdentity,
                             std::shared_ptr<MediaAssetReaderFrameOutput> decoder) {
  auto item = std::make_shared<DecoderItem>();
  item->uri = uri;
  item->streamIdentity = streamIdentity;
  item->decoder = std::move(decoder);
  std::lock_guard<std::mutex> lock(itemsMutex_);
  items_.push_back(std::move(item));
}

std::shared_ptr<MediaAssetReaderFrameOutput> DecoderPool::TakeDecoder(
    const std::string& uri, const std::string& streamIdentity) {
  std::lock_guard<std::mutex> lock(itemsMutex_);
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if ((*it)->uri == uri && (*it)->streamIdentity == streamIdentity) {
      auto decoder = std::move((*it)->decoder);
      items_.erase(it);
      return decoder;
    }
  }
  return nullptr;
}

void DecoderPool::ClearAllCannotReuseWith(const std::vector<DecoderItemInfo>& wanted) {
  std::list<std::shared_ptr<kerfa::Job>> started;
  {
    std::lock_guard<std::mutex> lock(itemsMutex_);
    // Each match is erased from this copy, so one pooled item serves one wanted entry: with three
    // items under a key wanted twice, two stay and one is released.
    std::vector<std::shared_ptr<DecoderItem>> rest = items_;
    std::vector<std::shared_ptr<DecoderItem>> kept;
    for (const auto& info : wanted) {
      auto it = std::find_if(rest.begin(), rest.end(), [&](const auto& item) {
        return item->uri == info.uri && item->streamIdentity == info.streamIdentity;
      });
      if (it == rest.end()) continue;
      kept.push_back(*it);
      rest.erase(it);
    }
    for (const auto& item : items_) {
      if (std::find(kept.begin(), kept.end(), item) != kept.end()) continue;
      auto job = kerfa::MakeJob(
          [item](kerfa::Job*) -> kerfa::Any {
            if (item->decoder) item->decoder->Reset();
            item->decoder.reset();
            return kerfa::Any();
          },
          nullptr);
      releaseWeaver_.AddJob(job);
      started.push_back(std::move(job));
    }
    items_ = std::move(kept);
  }
  std::lock_guard<std::mutex> lock(releaseJobsMutex_);
  releaseJobs_.splice(releaseJobs_.end(), started);
}

void DecoderPool::WaitUselessDecodersReleased() {
  std::list<std::shared_ptr<kerfa::Job>> jobs;
  {
    std::lock_guard<std::mutex> lock(releaseJobsMutex_);
    // A copy lets the waiting run unlocked, so clearing can add jobs meanwhile.
    jobs = releaseJobs_;
  }
  for (const auto& job : jobs) job->WaitEnd();
  std::lock_guard<std::mutex> lock(releaseJobsMutex_);
  for (const auto& job : jobs) {
    // Two waiters can hold the same job, so it may already be gone here.
    auto it = std::find(releaseJobs_.begin(), releaseJobs_.end(), job);
    if (it != releaseJobs_.end()) releaseJobs_.erase(it);
  }
}

std::future<void> DecoderPool::WaitUselessDecodersReleasedAsync() {
  std::weak_ptr<DecoderPool> weak = shared_from_this();
  // A std::async future blocks in its destructor, so discarding it waits on the spot.
  return std::async(std::launch::async, [weak] {
    if (auto pool = weak.lock()) pool->WaitUselessDecodersReleased();
  });
}

size_t DecoderPool::Size() {
  std::lock_guard<std::mutex> lock(itemsMutex_);
  return items_.size();
}

size_t DecoderPool::PendingReleaseJobs() {
  std::lock_guard<std::mutex> lock(releaseJobsMutex_);
  // Ended jobs still count until a wait removes them.
  return releaseJobs_.size();
}

}  // namespace vlm
