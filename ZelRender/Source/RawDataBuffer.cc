/*
 * Reads fixed-size items by index from a memory block or from a byte region of a file or URL, and
 * hands whole runs to a callback in batches. In the file variant the first read, seek or consume
 * opens the source, and reads then pass through SeekToIndex, which moves the source only when
 * currentIndex_ does not already name the wanted item. After a failed read or a moved region
 * start, currentIndex_ is set to Count(), which no valid index equals, so the next read has to
 * seek.
 */
#include "Source/RawDataBuffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "Source/ExtraInfoIOParam.h"
#include "cache/IOSourceFactory.h"
#include "logging/llog.h"

namespace zelrender {
namespace {

constexpr size_t kMaxBatchBytes = static_cast<size_t>(std::numeric_limits<int32_t>::max());

// With 10 items, a limit of 4 gives batches of 4, 4 and 2, while a limit of 0 or 11 gives one
// batch of 10.
size_t BatchOf(size_t limit, size_t count) { return (limit == 0 || limit > count) ? count : limit; }

// count items starting at first lie within total items.
bool InRange(size_t first, size_t count, size_t total) {
  // Subtracting after the first test avoids first + count, which could wrap. With 10 items, first
  // 8 and count 3 fail because 3 > 2, and first 10 with count 0 passes.
  return first <= total && count <= total - first;
}

// A run without a whole item has no last item; answering so touches no IO.
bool ReadLast(RawDataBufferBase& buffer, void* dst) {
  const size_t count = buffer.Count();
  return count != 0 && buffer.Read(dst, count - 1);
}

}  // namespace

vlm::IOSourceParam ExtraInfoIOSourceParam(const std::string& uri, const std::string& cacheDir,
                                          int64_t networkId) {
  vlm::IOSourceParam param;
  param.uri = uri;
  param.allow_partial_read = false;
  param.enable_dispose = false;
  param.enable_buffering = true;
  param.buffer_size = 1048576;
  param.back_read_size = 0;
  param.enable_format_parse_cache = false;
  param.network_id = networkId;
  param.EnableFileCache(vlm::DiskCacheSetting(cacheDir, vlm::DiskCacheSetting::kExtraInfoCache));
  return param;
}

bool SeekToRegionStart(vlm::IOSource& source, int64_t start, const char* function) {
  if (source.Seek(start, SEEK_SET) == start) return true;
  vlm::LLogMessage("RawDataBuffer", function, __LINE__, vlm::LOG_LEVEL_E).stream()
      << "failed seek to: " << start;
  return false;
}

// ---- memory ----

RawDataMemBuffer::RawDataMemBuffer(kerfa::WritableBufferRef buffer, size_t itemSize)
    : buffer_(std::move(buffer)), elementSize_(itemSize) {
  LCHECK(elementSize_ != 0);
}

size_t RawDataMemBuffer::Count() const {
  // A negative size is raised to 0 first, since the cast would turn it into a huge count. Bytes
  // after the last whole item are not counted.
  return static_cast<size_t>(std::max(buffer_.Size(), 0)) / elementSize_;
}

bool RawDataMemBuffer::Read(void* dst, size_t index) {
  if (index >= Count()) return false;
  std::memcpy(dst, buffer_.Data() + index * elementSize_, elementSize_);
  currentIndex_ = index + 1;
  return true;
}

bool RawDataMemBuffer::ReadBatch(size_t first, size_t count, void* dst) {
  if (!InRange(first, count, Count())) return false;
  if (count > 0) std::memcpy(dst, buffer_.Data() + first * elementSize_, count * elementSize_);
  currentIndex_ = first + count;
  return true;
}

bool RawDataMemBuffer::Consume(size_t batchLimit, const Callback& callback) {
  return ConsumeClear(batchLimit, callback, true);
}

bool RawDataMemBuffer::ConsumeClear(size_t batchLimit, const Callback& callback, bool clear) {
  LCHECK(static_cast<bool>(callback));
  const size_t count = Count();
  const size_t batch = BatchOf(batchLimit, count);
  // Stopping early still counts as success, and with clear set the items not yet handed out are
  // dropped too.
  for (size_t done = 0; done < count;) {
    const size_t n = std::min(batch, count - done);
    bool stop = false;
    callback(buffer_.WritableData() + done * elementSize_, n, stop);
    done += n;
    if (stop) break;
  }
  if (clear) {
    currentIndex_ = 0;
    buffer_.Free();
  }
  return true;
}

bool RawDataMemBuffer::LastItem(void* dst) { return ReadLast(*this, dst); }

bool RawDataMemBuffer::SetStartOffset(size_t) { return false; }

// This moves only the reported index, as Read and ReadBatch take their position from their
// arguments.
bool RawDataMemBuffer::SeekToIndex(size_t index) {
  if (index >= Count()) return false;
  currentIndex_ = index;
  return true;
}

// ---- file ----

RawDataFileBuffer::RawDataFileBuffer(std::string path, size_t startOffset, size_t endOffset,
                                     size_t itemSize, std::string cacheDir)
    : path_(std::move(path)),
      startOffset_(startOffset),
      endOffset_(std::max(startOffset, endOffset)),
      itemSize_(itemSize),
      cacheDir_(std::move(cacheDir)) {
  LCHECK(itemSize_ != 0);
}

// Pairs with the atomic store in Init. The returned copy keeps the source alive while another
// thread interrupts it, even if a retried Init replaces the member meanwhile.
std::shared_ptr<vlm::IOSource> RawDataFileBuffer::Source() const {
  return std::atomic_load(&source_);
}

void RawDataFileBuffer::Init() {
  auto source = vlm::IOSourceFactory::Create(ExtraInfoIOSourceParam(path_, cacheDir_));
  // Stored before the seek, so InterruptIO can already reach the source while that seek runs.
  std::atomic_store(&source_, source);
  // An offset above the int64_t maximum would turn negative in the cast below. Returning here
  // leaves initialized_ false.
  if (startOffset_ > static_cast<size_t>(std::numeric_limits<int64_t>::max())) {
    LLOG(E) << "failed seek to: " << startOffset_;
    return;
  }
  initialized_ = SeekToRegionStart(*source, static_cast<int64_t>(startOffset_), "Init");
}

// A source that never reached the region start reads nothing: its position is unknown.
bool RawDataFileBuffer::EnsureInit() {
  if (!initialized_) Init();
  return initialized_;
}

// The constructor and SetStartOffset keep startOffset_ at or below endOffset_, so the difference
// cannot wrap. A region of 100 bytes with 24-byte items holds 4, and the last 4 bytes are ignored.
size_t RawDataFileBuffer::Count() const { return (endOffset_ - startOffset_) / itemSize_; }

bool RawDataFileBuffer::SeekToIndex(size_t index) {
  if (!EnsureInit()) return false;
  const size_t count = Count();
  if (index >= count) return false;
  // Reading items in order takes this path and needs no seek. The range test comes first, so the
  // Count() mark never matches here.
  if (index == currentIndex_) return true;
  // With a region start of 1000 and 24-byte items, index 3 lies at byte 1072.
  const int64_t position = static_cast<int64_t>(startOffset_ + index * itemSize_);
  if (source_->Seek(position, SEEK_SET) == position) {
    currentIndex_ = index;
    return true;
  }
  currentIndex_ = count;
  return false;
}

bool RawDataFileBuffer::Read(void* dst, size_t index) {
  if (!SeekToIndex(index)) return false;
  const int want = static_cast<int>(itemSize_);
  // The size test runs before the read, so a narrowed want is never passed to the source.
  if (itemSize_ > kMaxBatchBytes ||
      source_->Read(static_cast<uint8_t*>(dst), want) != want) {
    currentIndex_ = Count();  // the source stands somewhere inside the item: seek next time
    return false;
  }
  ++currentIndex_;
  return true;
}

bool RawDataFileBuffer::ReadBatch(size_t first, size_t count, void* dst) {
  if (!EnsureInit()) return false;
  if (!InRange(first, count, Count())) return false;
  // Dividing the limit avoids overflow in count * itemSize_, and the product below then fits an
  // int.
  if (count > kMaxBatchBytes / itemSize_) return false;
  if (!SeekToIndex(first)) return false;
  if (count == 0) return true;
  const int want = static_cast<int>(count * itemSize_);
  if (source_->Read(static_cast<uint8_t*>(dst), want) != want) {
    currentIndex_ = Count();
    return false;
  }
  currentIndex_ += count;
  return true;
}

bool RawDataFileBuffer::Consume(size_t batchLimit, const Callback& callback) {
  return ConsumeClear(batchLimit, callback, true);
}

bool RawDataFileBuffer::ConsumeClear(size_t batchLimit, const Callback& callback, bool clear) {
  LCHECK(static_cast<bool>(callback));
  EnsureInit();
  const size_t count = Count();
  const size_t batch = BatchOf(batchLimit, count);
  // The whole batch goes through one 32-bit read: refuse it before allocating.
  if (batch > kMaxBatchBytes / itemSize_) {
    LLOG(E) << "batch of " << batch << " items exceeds one read";
    return false;
  }
  std::vector<uint8_t> scratch(batch * itemSize_, 0);
  size_t done = 0;
  bool result = true;
  while (done < count) {
    const size_t n = std::min(batch, count - done);
    if (!ReadBatch(done, n, scratch.data())) {
      result = false;
      break;
    }
    bool stop = false;
    callback(scratch.data(), n, stop);
    done += n;
    if (stop) break;
  }
  if (clear) {
    currentIndex_ = 0;
    // Makes Count() 0, even after a failed batch or an early stop.
    startOffset_ = endOffset_;
    return result;
  }
  // A failed rewind returns false even if the callback has received every item.
  if (!source_ || !SeekToRegionStart(*source_, static_cast<int64_t>(startOffset_),
                                     "ConsumeClear")) {
    currentIndex_ = Count();
    return false;
  }
  currentIndex_ = 0;  // where the source now stands
  return result;
}

bool RawDataFileBuffer::LastItem(void* dst) { return ReadLast(*this, dst); }

bool RawDataFileBuffer::SetStartOffset(size_t byteDelta) {
  // A delta equal to the remaining length is accepted and leaves an empty region.
  if (byteDelta > endOffset_ - startOffset_) return false;
  startOffset_ += byteDelta;
  // Indices now count from the new start: the source's position no longer names one.
  currentIndex_ = Count();
  return true;
}

void RawDataFileBuffer::InterruptIO() const {
  // Before the first operation has opened a source there is nothing to interrupt, and the call
  // does nothing.
  if (auto source = Source()) source->Interrupt();
}

}  // namespace zelrender
