// A source whose connection can be dropped with Dispose and is rebuilt on the next use, at the
// position the reader had reached. Lock order: op_mutex_ before source_mutex_; Interrupt takes
// only source_mutex_, so it reaches a connection blocked inside a read.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "cache/source_cache.h"
#include "iosource/CommonDef.h"
#include "iosource/io_source.h"

namespace vlm {

class RebuildSourceWrapper : public IOSource {
 public:
  RebuildSourceWrapper(IOSourceParam param, std::shared_ptr<AbstractSourceCache> cache);
  ~RebuildSourceWrapper() override;
  RebuildSourceWrapper(const RebuildSourceWrapper&) = delete;
  RebuildSourceWrapper& operator=(const RebuildSourceWrapper&) = delete;

  bool Seekable() override;
  bool Writable() override { return false; }
  int Read(uint8_t* buffer, int size) override;
  int Write(uint8_t* buffer, int size) override;
  int64_t Seek(int64_t offset, int whence) override;
  void Interrupt() override;
  void Dispose() override;
  IOSourceState GetIOSourceState() override;
  int64_t GetFileSize() override;
  int GetError() override;

  // The connected inner source, or null while disconnected.
  std::shared_ptr<IOSource> current_source();

 private:
  std::shared_ptr<IOSource> EnsureSourceConnected();  // caller holds source_mutex_

  const std::string uri_;
  const IOSourceParam param_;
  const std::shared_ptr<AbstractSourceCache> cache_;
  int64_t seek_pos_ = 0;
  int32_t seek_whence_ = 0;
  int64_t read_since_seek_ = 0;
  int64_t file_size_ = -1;
  std::atomic<bool> interrupted_{false};
  std::shared_ptr<IOSource> source_;
  std::weak_ptr<IOSource> disposing_source_;
  std::mutex source_mutex_;
  std::mutex op_mutex_;
};

}  // namespace vlm
