// Random access by index to the fixed-size records of one trailer frame while they stay in the
// file: each record or batch is read through a buffered (and, with a cache directory,
// disk-cached) IO source, so a caller can bisect thousands of records with small reads.
//
// One thread owns a buffer; InterruptIO may come from another.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "Source/ExtraInfoIOParam.h"
#include "cache/IOSourceFactory.h"
#include "logging/llog.h"

namespace zelrender {

template <typename T>
class RawDataBuffer {
 public:
  // (first record, record count, stop flag that comes in false).
  using Callback = std::function<void(T*, size_t, bool&)>;

  virtual ~RawDataBuffer() = default;
  virtual bool Read(T* item, uint64_t index) = 0;
  virtual bool ReadBatch(uint64_t index, uint64_t count, std::vector<T>& items) = 0;
  virtual bool Consume(uint64_t count, const Callback& callback) = 0;
  virtual bool ConsumeClear(uint64_t count, const Callback& callback, bool clear) = 0;
  virtual bool SeekToIndex(uint64_t index) = 0;
  virtual uint64_t CurrentIndex() const = 0;
  virtual uint64_t Count() const = 0;
  virtual void InterruptIO() = 0;
  virtual bool IsStream() const = 0;
};

template <typename T>
class MemCachedFileBuffer : public RawDataBuffer<T> {
  static_assert(std::is_trivially_copyable<T>::value, "records are copied byte for byte");

 public:
  using typename RawDataBuffer<T>::Callback;

  // The byte range [start, end) of the file or URL at path.
  MemCachedFileBuffer(const std::string& path, int64_t start, int64_t end,
                      const std::string& cacheDir)
      : start_(start),
        end_(std::max(start, end)),
        source_(vlm::IOSourceFactory::Create(ExtraInfoIOSourceParam(path, cacheDir))) {
    failed_ = start_ < 0 || !SeekToRegionStart(*source_, start_, "MemCachedFileBuffer");
  }
  ~MemCachedFileBuffer() override = default;
  MemCachedFileBuffer(const MemCachedFileBuffer&) = delete;
  MemCachedFileBuffer& operator=(const MemCachedFileBuffer&) = delete;

  bool Read(T* item, uint64_t index) override {
    if (failed_ || !SeekToIndex(index)) return false;
    if (!ReadBytes(item, sizeof(T))) return false;
    ++current_;
    return true;
  }

  // The vector holds count records afterwards, whatever the read gave, once the source is
  // positioned.
  bool ReadBatch(uint64_t index, uint64_t count, std::vector<T>& items) override {
    if (failed_) return false;
    if (index > Count() || count > Count() - index || count > kMaxBatch) return false;
    if (!SeekToIndex(index)) return false;
    items.assign(count, T{});
    if (count == 0) return true;
    if (!ReadBytes(items.data(), count * sizeof(T))) return false;
    current_ += count;
    return true;
  }

  bool Consume(uint64_t count, const Callback& callback) override {
    return ConsumeClear(count, callback, true);
  }

  bool ConsumeClear(uint64_t count, const Callback& callback, bool clear) override {
    LCHECK(static_cast<bool>(callback));
    const uint64_t total = Count();
    const uint64_t batch = (count > 0 && count <= total) ? count : total;
    uint64_t consumed = 0;
    bool result = true;
    std::vector<T> items;
    while (consumed < total) {
      const uint64_t n = std::min(batch, total - consumed);
      if (!ReadBatch(consumed, n, items)) {
        result = false;
        break;
      }
      bool stop = false;
      callback(items.data(), items.size(), stop);
      consumed += n;
      if (stop) break;
    }
    if (clear) {
      current_ = 0;
      start_ = end_;
      return result;
    }
    if (SeekToRegionStart(*source_, start_, "ConsumeClear")) {
      current_ = 0;
    } else {
      current_ = Count();
      failed_ = true;
    }
    return result;
  }

  bool SeekToIndex(uint64_t index) override {
    if (failed_) return false;
    if (index == current_ && index < Count()) return true;
    if (index >= Count()) return false;
    const int64_t position = start_ + static_cast<int64_t>(index * sizeof(T));
    if (source_->Seek(position, SEEK_SET) == position) {
      current_ = index;
      return true;
    }
    current_ = Count();
    return false;
  }

  uint64_t CurrentIndex() const override { return current_; }
  uint64_t Count() const override { return static_cast<uint64_t>(end_ - start_) / sizeof(T); }

  void InterruptIO() override {
    std::shared_ptr<vlm::IOSource> source = source_;
    source->Interrupt();
  }

  bool IsStream() const override { return true; }

 private:
  // One read is at most 2,147,483,647 bytes.
  static constexpr uint64_t kMaxBatch =
      static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) / sizeof(T);

  bool ReadBytes(void* dst, uint64_t bytes) {
    const int want = static_cast<int>(bytes);
    if (source_->Read(static_cast<uint8_t*>(dst), want) == want) return true;
    current_ = Count();  // the source stands somewhere inside the batch: seek next time
    return false;
  }

  int64_t start_;
  int64_t end_;
  uint64_t current_ = 0;
  const std::shared_ptr<vlm::IOSource> source_;
  bool failed_ = false;
};

}  // namespace zelrender
