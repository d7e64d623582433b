// Decoders that finished clips left behind, keyed by URL and stream identity ("v:0", "a:0"),
// so that the next clip of the same stream takes one over instead of opening its own. Those
// no longer wanted are released on the pool's own "JobWeaver" threads, so the engine's thread
// never waits for a decoder to close.
//
//   auto pool = std::make_shared<DecoderPool>();      // must be owned by a shared_ptr
//   pool->AddDecoder(uri, "v:0", output);
//   auto reused = pool->TakeDecoder(uri, "v:0");
//   pool->ClearAllCannotReuseWith({{uri, "v:0"}});
//
// itemsMutex_ and releaseJobsMutex_ are never held together.
#pragma once

#include <atomic>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cache/MediaAssetReaderFrameOutput.h"
#include "kerfabase/job.h"

namespace vlm {

class DecoderPool : public std::enable_shared_from_this<DecoderPool> {
 public:
  struct DecoderItemInfo {
    std::string uri;
    std::string streamIdentity;
  };
  struct DecoderItem {
    std::string uri;
    std::string streamIdentity;
    std::shared_ptr<MediaAssetReaderFrameOutput> decoder;
  };

  DecoderPool();
  ~DecoderPool();
  DecoderPool(const DecoderPool&) = delete;
  DecoderPool& operator=(const DecoderPool&) = delete;

  void AddDecoder(const std::string& uri, const std::string& streamIdentity,
                  std::shared_ptr<MediaAssetReaderFrameOutput> decoder);
  // Removed from the pool; empty when none is pooled under the key.
  std::shared_ptr<MediaAssetReaderFrameOutput> TakeDecoder(const std::string& uri,
                                                           const std::string& streamIdentity);
  // Keeps one pooled item per wanted info (in the order of `wanted`), releases the rest.
  void ClearAllCannotReuseWith(const std::vector<DecoderItemInfo>& wanted);
  // Waits for the release jobs started so far.
  void WaitUselessDecodersReleased();
  // The same wait on a new thread. Throws std::bad_weak_ptr when not owned by a shared_ptr.
  std::future<void> WaitUselessDecodersReleasedAsync();

  size_t Size();
  size_t PendingReleaseJobs();

 private:
  std::vector<std::shared_ptr<DecoderItem>> items_;
  std::mutex itemsMutex_;
  std::mutex releaseJobsMutex_;
  std::list<std::shared_ptr<kerfa::Job>> releaseJobs_;
  kerfa::JobWeaver releaseWeaver_;

 public:
  // Written by the engine's video track reader; read by the frame output adapters.
  std::atomic<bool> sharingActive_{false};
};

}  // namespace vlm
