// Sources that put a cache in front of an inner source built by IOSourceFactory: CachedSource
// over the disk slice cache of the URL, CachedSource2 over a probe cache. Both serve what the
// cache holds, fetch the rest, store what they fetched, and compare the cached file size with
// the source's once per object.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "cache/file_cacher.h"
#include "cache/source_cache.h"
#include "iosource/CommonDef.h"
#include "iosource/io_source.h"

namespace vlm {

class CachedSource : public IOSource {
 public:
  explicit CachedSource(IOSourceParam param);
  ~CachedSource() override;
  CachedSource(const CachedSource&) = delete;
  CachedSource& operator=(const CachedSource&) = delete;

  bool Seekable() override;
  bool Writable() override { return false; }
  int Read(uint8_t* buffer, int size) override;
  // fromCache, when given, receives the bytes of this call that came from the disk cache.
  int Read2(uint8_t* buffer, int size, int64_t* fromCache);
  int Write(uint8_t* buffer, int size) override;
  int64_t Seek(int64_t offset, int whence) override;
  void Interrupt() override;
  void Dispose() override {}
  IOSourceState GetIOSourceState() override { return IOSourceState(); }
  int64_t GetFileSize() override;
  int GetError() override { return error_; }

  // The inner source once made, else null.
  std::shared_ptr<IOSource> inner_source();

 private:
  void SureInitCache();
  void SureInitSource();

  const DiskCacheSetting cache_setting_;
  IOSourceParam param_;
  const std::string url_;
  int64_t file_size_ = 0;
  int32_t seekable_ = -1;
  std::atomic<bool> interrupted_{false};
  int64_t req_pos_ = 0;
  int32_t req_whence_ = 0;
  int64_t inner_pos_ = 0;
  int32_t inner_whence_ = 0;
  std::shared_ptr<IOSource> source_;
  std::shared_ptr<FileCacher> cache_;
  std::mutex mutex_;
  bool check_size_once_ = true;
  const bool partial_;
  std::atomic<int32_t> error_{0};
  bool cache_initialised_ = false;
};

class CachedSource2 : public IOSource {
 public:
  CachedSource2(IOSourceParam param, std::shared_ptr<AbstractSourceCache> cache);
  ~CachedSource2() override;
  CachedSource2(const CachedSource2&) = delete;
  CachedSource2& operator=(const CachedSource2&) = delete;

  bool Seekable() override;
  bool Writable() override { return false; }
  int Read(uint8_t* buffer, int size) override;
  int Write(uint8_t* buffer, int size) override;
  int64_t Seek(int64_t offset, int whence) override;
  void Interrupt() override;
  void Dispose() override {}
  IOSourceState GetIOSourceState() override { return IOSourceState(); }
  int64_t GetFileSize() override;
  int GetError() override { return error_; }

  std::shared_ptr<IOSource> inner_source() const { return source_; }

 private:
  void SureInitBasicSourceInfo();  // caller holds mutex_

  IOSourceParam param_;
  const std::string url_;
  int64_t file_size_ = 0;
  int32_t seekable_ = -1;
  std::atomic<bool> interrupted_{false};
  int64_t req_pos_ = 0;
  int32_t req_whence_ = 0;
  int64_t inner_pos_ = 0;
  int32_t inner_whence_ = 0;
  std::shared_ptr<IOSource> source_;
  std::shared_ptr<AbstractSourceCache> cache_;
  std::mutex mutex_;
  bool check_size_once_ = true;
  const bool partial_;
  std::atomic<int32_t> error_{0};
};

}  // namespace vlm
