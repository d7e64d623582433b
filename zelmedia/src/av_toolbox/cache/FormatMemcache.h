// The probe cache of one URL: the bytes FFmpeg reads while it probes a remote container, with
// the file's size and seekability, kept in memory so that the next open reads them from here.
//
//   auto cache = FormatCacheManager::Inst(root)->GetOrCreateCache(url);
//   auto proxy = std::make_shared<MemcacheProxy>(cache);  // handed to the IO source stack
//   ... open ...
//   proxy->enabled_.exchange(false);                       // playback reads bypass the cache
//   FormatCacheManager::Inst(root)->Commit(cache);         // or Remove on failure
//
// File form (little-endian): uint64 CRC-32 of bytes 8..end, int32 version (4; the player's
// build: 3), int32 JSON length J, int32 record count N, J bytes of JSON, then N records of
// int64 position, int32 length L and L bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cache/rtc_buffer.h"
#include "cache/source_cache.h"

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavutil/rational.h>
}

struct AVFormatContext;

namespace vlm {

class FormatCacheManager;

class FormatMemcache : public AbstractSourceCache {
 public:
  struct BufferItem {
    rtc::BufferT<uint8_t> data;
    int64_t offset = 0;  // position in the remote file of the first byte
  };
  // The player's build: one entry per stream of the container.
  struct StreamInfo {
    AVRational avg_frame_rate{0, 1};
    AVRational r_frame_rate{0, 1};
    std::shared_ptr<AVCodecParameters> codecpar;
  };

  static constexpr int64_t kMaxMemcacheSize = 3145728;  // bytes accepted before the purge

  // The key is the MD5 of the URL without its query when hashKey is empty.
  FormatMemcache(const std::string& url, const std::string& hashKey);
  FormatMemcache();  // empty, to be filled from a file
  ~FormatMemcache() override;
  FormatMemcache(const FormatMemcache&) = delete;
  FormatMemcache& operator=(const FormatMemcache&) = delete;

  int ReadData(int64_t offset, rtc::ArrayView<uint8_t> dst, size_t* read) override;
  int WriteData(int64_t offset, rtc::ArrayView<const uint8_t> data) override;
  void SetSourceInfo(BasicSourceInfo info) override;
  void GetSourceInfo(BasicSourceInfo* info) override;
  void SetSourceError(int error) override;
  int GetSourceError() const;

  std::string GetHashKey() const { return hashKey_; }
  std::string GetUrl() const { return url_; }

  // Sorts and merges the cached ranges; the caller holds mutex_.
  void ShrinkBufferList();

  // The player's build: the streams after FFmpeg's full probe, and whether the stored list
  // matches a context (then the demuxer skips the probe).
  void CopyStreamInfoFrom(AVFormatContext* fmtCtx);
  bool CopyStreamInfoTo(AVFormatContext* fmtCtx);
  bool HasStreamInfo() const;  // a stream list is stored

  // The file form.
  std::shared_ptr<rtc::BufferT<uint8_t>> SerializeToMemory();
  std::string SerializeToJson();
  static std::shared_ptr<FormatMemcache> CreateFromMemory(rtc::ArrayView<const uint8_t> bytes);
  bool DeserializeFromMemory(rtc::ArrayView<const uint8_t> bytes);
  bool DeserializeJson(rtc::ArrayView<const uint8_t> text);
  bool ParseJson(nlohmann::json& json);

  static int32_t FileVersion();  // 4, or 3 in the player's build

 private:
  friend class FormatCacheManager;  // reads and clears modified_ under mutex_

  bool ParseStreamList(const nlohmann::json& json);

  std::string url_;
  std::string hashKey_;
  mutable std::mutex mutex_;
  bool modified_ = false;
  int64_t filesize_ = 0;
  int32_t seekable_ = -1;
  std::vector<BufferItem> bufferList_;
  std::vector<StreamInfo> streamInfos_;
  int64_t totalSize_ = 0;
  std::atomic<int32_t> sourceError_{0};
};

// The switchable front of a probe cache handed to the IO source stack of one open.
class MemcacheProxy : public AbstractSourceCache {
 public:
  explicit MemcacheProxy(std::shared_ptr<AbstractSourceCache> cache);

  int ReadData(int64_t offset, rtc::ArrayView<uint8_t> dst, size_t* read) override;
  int WriteData(int64_t offset, rtc::ArrayView<const uint8_t> data) override;
  void SetSourceInfo(BasicSourceInfo info) override;
  void GetSourceInfo(BasicSourceInfo* info) override;
  bool IsEnabled() override;
  void SetSourceError(int error) override;

  std::shared_ptr<AbstractSourceCache> cache_;
  // Cleared once by the demuxer at the end of the open: from then on reads find nothing and
  // writes are dropped.
  std::atomic<bool> enabled_{true};
};

}  // namespace vlm
