// Runs of fixed-size sensor items addressed by index: held in memory, or left in the media file
// and read on demand through the media library's buffered, disk-cached IO sources. A buffer
// knows only the item size; the records that wrap it know the layout.
//
// One thread uses a buffer at a time; InterruptIO may come from another thread to end a read
// that blocks in the IO source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "iosource/io_source.h"
#include "kerfabase/buffer_ref.h"

namespace zelrender {

class RawDataBufferBase {
 public:
  // (first item, item count, stop flag that comes in false).
  using Callback = std::function<void(void*, size_t, bool&)>;

  virtual ~RawDataBufferBase() = default;
  virtual bool Read(void* dst, size_t index) = 0;
  virtual bool ReadBatch(size_t first, size_t count, void* dst) = 0;
  // ConsumeClear with clear set.
  virtual bool Consume(size_t batchLimit, const Callback& callback) = 0;
  // Every item from index 0 in batches of at most batchLimit (0: one batch); with clear the
  // buffer is empty afterwards.
  virtual bool ConsumeClear(size_t batchLimit, const Callback& callback, bool clear) = 0;
  virtual bool LastItem(void* dst) = 0;
  virtual bool SetStartOffset(size_t byteDelta) = 0;
  virtual bool SeekToIndex(size_t index) = 0;
  virtual size_t CurrentIndex() const = 0;
  virtual size_t Count() const = 0;
  virtual void InterruptIO() const = 0;
  virtual bool IsStream() const = 0;
  virtual size_t ItemSize() const = 0;
};

class RawDataMemBuffer : public RawDataBufferBase {
 public:
  // itemSize must not be 0.
  RawDataMemBuffer(kerfa::WritableBufferRef buffer, size_t itemSize);

  bool Read(void* dst, size_t index) override;
  bool ReadBatch(size_t first, size_t count, void* dst) override;
  bool Consume(size_t batchLimit, const Callback& callback) override;
  // The callback works on the buffer's own bytes and may change them.
  bool ConsumeClear(size_t batchLimit, const Callback& callback, bool clear) override;
  bool LastItem(void* dst) override;
  bool SetStartOffset(size_t byteDelta) override;  // false: memory runs have no file region
  bool SeekToIndex(size_t index) override;
  size_t CurrentIndex() const override { return currentIndex_; }
  size_t Count() const override;
  void InterruptIO() const override {}
  bool IsStream() const override { return false; }
  size_t ItemSize() const override { return elementSize_; }

 private:
  kerfa::WritableBufferRef buffer_;
  size_t elementSize_;
  size_t currentIndex_ = 0;
};

class RawDataFileBuffer : public RawDataBufferBase {
 public:
  // The byte region [startOffset, endOffset) of a local file or URL; opens nothing yet.
  RawDataFileBuffer(std::string path, size_t startOffset, size_t endOffset, size_t itemSize,
                    std::string cacheDir);

  bool Read(void* dst, size_t index) override;
  // One batch is at most 2,147,483,647 bytes.
  bool ReadBatch(size_t first, size_t count, void* dst) override;
  bool Consume(size_t batchLimit, const Callback& callback) override;
  // The callback sees a scratch copy; without clear the buffer rewinds to its region start.
  bool ConsumeClear(size_t batchLimit, const Callback& callback, bool clear) override;
  bool LastItem(void* dst) override;
  // Drops the first bytes of the region; false past its end.
  bool SetStartOffset(size_t byteDelta) override;
  bool SeekToIndex(size_t index) override;
  size_t CurrentIndex() const override { return currentIndex_; }
  size_t Count() const override;
  void InterruptIO() const override;
  bool IsStream() const override { return true; }
  size_t ItemSize() const override { return itemSize_; }

 private:
  // Opens the source at the region start; a failure is retried by the next operation.
  void Init();
  bool EnsureInit();
  std::shared_ptr<vlm::IOSource> Source() const;

  std::string path_;
  size_t startOffset_;
  size_t endOffset_;
  size_t itemSize_;
  size_t currentIndex_ = 0;
  // Read by InterruptIO on another thread: always exchanged atomically.
  std::shared_ptr<vlm::IOSource> source_;
  bool initialized_ = false;
  std::string cacheDir_;
};

}  // namespace zelrender
