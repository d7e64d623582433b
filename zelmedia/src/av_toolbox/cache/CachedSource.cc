/*
 * Serves reads of a URL from a cache first and fetches what is lacking from an inner source,
 * storing it in the cache on the way. IOSourceFactory stacks the sources by the parameters;
 * CachedSource gets its cache from a manager, while CachedSource2 is given one. Both keep a
 * requested and an inner position: Seek moves only the requested one, and the inner source is
 * moved when a read misses the cache. Size and seekability are looked up on first need, and
 * failures kept in error_ are returned by later reads and seeks. mutex_ guards this state, but
 * Interrupt works without it.
 */
#include "cache/CachedSource.h"

#include <algorithm>

#include "cache/IOSourceFactory.h"
#include "cache/RebuildSourceWrapper.h"
#include "cache/file_cacher_manager.h"
#include "iosource/buffered_io_source.h"
#include "iosource/media_error.h"
#include "logging/llog.h"

extern "C" {
#include <libavutil/error.h>
}

namespace vlm {
namespace {

// FFERRTAG yields a negative number, so checks for `< 0` catch this code like the AVERROR ones.
constexpr int kSizeMismatchError = FFERRTAG('C', 'M', 'I', 'S');

std::shared_ptr<IOSource> MakeAVIOSource(const IOSourceParam& param) {
  auto source = std::make_shared<AVIOSource>(param.uri, param.allow_partial_read);
  source->set_network_id(param.network_id);
  source->set_reconnect(param.enable_reconnect);
  return source;
}

// The requested position a seek asks for, or a negative code; the shared rule of both sources.
int64_t SeekTarget(void* self, const std::string& url, int64_t file_size, int64_t req_pos,
                   int64_t offset, int whence, int32_t* stored_whence) {
  // AVSEEK_FORCE is a flag combined with whence, so it is masked off before the mode is compared.
  const int plain = whence & ~AVSEEK_FORCE;
  if (plain == AVSEEK_SIZE) {
    if (file_size == 0) {
      LLOG(W) << self << " !!AVSEEK_SIZE url: " << UrlForLog(url) << " can't get filesize";
    }
    return file_size;
  }
  int64_t target = 0;
  switch (plain) {
    case SEEK_SET:
      // The whence is stored unmasked, so an AVSEEK_FORCE flag travels on to the inner source's
      // Seek.
      target = offset;
      *stored_whence = whence;
      break;
    case SEEK_CUR:
      // The sum is an absolute position, so the stored whence becomes 0, which is SEEK_SET. At
      // position 1000 an offset of 24 gives 1024.
      target = offset + req_pos;
      *stored_whence = 0;
      break;
    case SEEK_END:
      // Also absolute from here on: with a size of 5000, an offset of -100 gives 4900.
      target = offset + file_size;
      *stored_whence = 0;
      break;
    default:
      LLOG(E) << self << " unknown seek whence: " << whence;
      return AVERROR(EINVAL);
  }
  // The end itself is a valid target: in a file of 5000 bytes 5000 is accepted, and the next read
  // reports the end, while 5001 is refused here.
  if (target > file_size) return AVERROR_EOF;
  return target;
}

}  // namespace

// The order of the tests is a precedence: the file cache wins over dispose, and dispose over
// buffering. The sources above clear their own flags before calling back in here, which keeps the
// recursion finite.
std::shared_ptr<IOSource> IOSourceFactory::Create(const IOSourceParam& param) {
  if (param.enable_file_cache) return std::make_shared<CachedSource>(param);
  if (param.enable_dispose) return std::make_shared<RebuildSourceWrapper>(param, nullptr);
  auto source = MakeAVIOSource(param);
  if (param.enable_buffering) {
    return std::make_shared<BufferedIOSource>(source, param.buffer_size, param.back_read_size,
                                              param.allow_partial_read);
  }
  return source;
}

// Without the parse cache option, or with a null cache, this falls back to the plain stack.
std::shared_ptr<IOSource> IOSourceFactory::Create(const IOSourceParam& param,
                                                  std::shared_ptr<AbstractSourceCache> cache) {
  if (!param.enable_format_parse_cache || !cache) return Create(param);
  if (param.enable_dispose) return std::make_shared<RebuildSourceWrapper>(param, cache);
  return std::make_shared<CachedSource2>(param, cache);
}

// ---- CachedSource

CachedSource::CachedSource(IOSourceParam param)
    : cache_setting_(param.cache_setting),
      param_(std::move(param)),
      url_(param_.uri),
      partial_(param_.allow_partial_read) {
  // SureInitSource passes param_ to the factory; with these flags still set it would build another
  // CachedSource or a wrapper instead of the source that does the reading.
  param_.enable_file_cache = false;
  param_.enable_dispose = false;
}

CachedSource::~CachedSource() {
  interrupted_ = true;
  if (source_) source_->Interrupt();
  source_.reset();
  cache_.reset();
}

// Null until a cache miss or a size lookup has called for the inner source.
std::shared_ptr<IOSource> CachedSource::inner_source() {
  std::lock_guard<std::mutex> lock(mutex_);
  return source_;
}

// Call with mutex_ held. Creation waits for the first need, so a file whose metainfo and data all
// come from the cache gets no inner source.
void CachedSource::SureInitSource() {
  if (source_) return;
  // Interrupt reads the pointer without the lock.
  std::atomic_store(&source_, IOSourceFactory::Create(param_));
  LCHECK(source_ != nullptr);
}

// Call with mutex_ held. Runs once, as the flag is set before the work; a failed lookup is
// therefore not retried but stays in error_. Metainfo in the cache supplies size and seekability
// without an inner source.
void CachedSource::SureInitCache() {
  if (cache_initialised_) return;
  cache_initialised_ = true;
  FileCacherMananger* manager = FileCacherMananger::Inst(cache_setting_);
  cache_ = manager->GetCache(url_);
  if (cache_ && cache_->metainfo()) {
    file_size_ = cache_->metainfo()->filesize;
    seekable_ = cache_->metainfo()->seekable;
    return;
  }
  // A cache without metainfo cannot tell the file size, so it is let go and the source is asked.
  cache_.reset();
  SureInitSource();
  file_size_ = source_->GetFileSize();
  seekable_ = source_->Seekable() ? 1 : 0;
  if (file_size_ < 0) {
    error_ = static_cast<int32_t>(file_size_);
    LLOG(E) << static_cast<void*>(this) << " url: " << UrlForLog(url_)
            << " get filesize failed, ret:" << file_size_ << " "
            << FFmpegErrorToString(static_cast<int>(file_size_));
    return;
  }
  // If this gives no cache, error_ stays clear and reads go straight to the source.
  cache_ = manager->GetOrCreateCache(url_, FileCacheCreateParam{file_size_, seekable_});
  if (!cache_) {
    LLOG(E) << static_cast<void*>(this) << " create cache failed for url:" << UrlForLog(url_);
  }
}

int CachedSource::Read(uint8_t* buffer, int size) { return Read2(buffer, size, nullptr); }

// Fills the front of the buffer from the cache and the rest from the inner source; fromCache
// receives the cached share. If 100 bytes are wanted and the cache has 60, a partial read returns
// 60, otherwise 40 more are read to buffer + 60.
int CachedSource::Read2(uint8_t* buffer, int size, int64_t* fromCache) {
  if (fromCache != nullptr) *fromCache = 0;
  if (interrupted_) return AVERROR_EXIT;
  std::lock_guard<std::mutex> lock(mutex_);
  SureInitCache();
  if (error_ < 0) return error_;
  const int64_t remaining = file_size_ - req_pos_;
  // The end of the file takes precedence: a zero-sized read gives AVERROR_EOF there and 0 before
  // it.
  if (remaining <= 0 || size <= 0) return remaining <= 0 ? AVERROR_EOF : 0;
  const int n = static_cast<int>(std::min<int64_t>(size, remaining));
  const int64_t start_pos = req_pos_;

  int cached = 0;
  if (cache_) {
    int64_t count = n;
    // count goes in as the wanted length and comes back as the length found. A failure, nothing
    // found or a count above n is treated as a miss, which keeps the later arithmetic inside the
    // buffer.
    if (cache_->ReadData(req_pos_, buffer, &count) == 0 && count > 0 && count <= n) {
      cached = static_cast<int>(count);
      if (fromCache != nullptr) *fromCache = cached;
      req_pos_ += cached;
      if (partial_ || cached == n) return cached;
    }
  }

  SureInitSource();
  // Consecutive misses advance both positions alike and need no seek. After 60 bytes from the
  // cache at the start of a file, the requested position is 60 and the inner one 0, so the source
  // has to be moved.
  if (req_pos_ != inner_pos_ || req_whence_ != inner_whence_) {
    // Interrupt does not wait for the lock, so the flag can rise during this call and is tested
    // again before the inner seek and read.
    if (interrupted_) return AVERROR_EXIT;
    // Compared once per object, at the first inner seek. Sizes of zero or below count as unknown
    // and are not compared.
    if (check_size_once_) {
      check_size_once_ = false;
      const int64_t source_size = source_->GetFileSize();
      if (file_size_ > 0 && source_size > 0 && file_size_ != source_size) {
        LLOG(E) << static_cast<void*>(this) << " filesize not match. filesize: " << file_size_
                << " sourceFileSize:" << source_size << " uri: " << UrlForLog(url_);
        // The cache described another file: let go of it first so that it is deleted now,
        // and go on with the source's view of the file.
        cache_.reset();
        FileCacherMananger::Inst(cache_setting_)->RemoveCache(url_, false);
        file_size_ = source_size;
        seekable_ = source_->Seekable() ? 1 : 0;
        // Takes back the step over the cached bytes, which belonged to the other file. error_ is
        // left clear, so the next read starts again at the same position, now without a cache.
        req_pos_ = start_pos;
        if (fromCache != nullptr) *fromCache = 0;
        return kSizeMismatchError;
      }
    }
    const int64_t ret = source_->Seek(req_pos_, req_whence_);
    if (ret < 0) {
      error_ = static_cast<int32_t>(ret);
      LLOG(E) << static_cast<void*>(this) << " seek failed, offset: " << req_pos_
              << " whence: " << req_whence_ << " filesize:" << file_size_
              << " error: " << FFmpegErrorToString(static_cast<int>(ret))
              << " url:" << UrlForLog(url_);
      return error_;
    }
    // Recorded only after the seek succeeded, so the inner position keeps matching the source.
    inner_pos_ = req_pos_;
    inner_whence_ = req_whence_;
  }
  if (interrupted_) return AVERROR_EXIT;
  const int ret = source_->Read(buffer + cached, n - cached);
  if (ret < 0) {
    // Bytes already taken from the cache are delivered before the end is reported. The end is not
    // stored in error_, so a seek back can still be followed by reads.
    if (ret == AVERROR_EOF) return cached > 0 ? cached : AVERROR_EOF;
    error_ = ret;
    LLOG(E) << "source read failed with " << ret;
    return ret;
  }
  // Must come before the advance below: req_pos_ is still where these bytes begin in the file.
  if (cache_ && ret > 0) cache_->WriteData(req_pos_, buffer + cached, ret);
  req_pos_ += ret;
  inner_pos_ += ret;
  const int total = ret + cached;
  // An inner read of 0 bytes with nothing cached is reported as the end, so callers do not see 0
  // here.
  return total > 0 ? total : AVERROR_EOF;
}

// Does not touch the inner source's position, so seeks between cached ranges cost no inner seek. A
// negative result or a size query leaves the requested position as it was.
int64_t CachedSource::Seek(int64_t offset, int whence) {
  std::lock_guard<std::mutex> lock(mutex_);
  SureInitCache();
  if (error_ < 0) return error_;
  int32_t stored = req_whence_;
  const int64_t target = SeekTarget(this, url_, file_size_, req_pos_, offset, whence, &stored);
  if (target < 0 || (whence & ~AVSEEK_FORCE) == AVSEEK_SIZE) return target;
  req_pos_ = target;
  req_whence_ = stored;
  return target;
}

bool CachedSource::Seekable() {
  // Tested before the lock, so an interrupted caller does not wait behind a read in progress.
  if (interrupted_) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  SureInitCache();
  return seekable_ > 0;
}

// Any stored error replaces the size, including one from an earlier read or seek.
int64_t CachedSource::GetFileSize() {
  std::lock_guard<std::mutex> lock(mutex_);
  SureInitCache();
  const int32_t error = error_;
  return error < 0 ? error : file_size_;
}

int CachedSource::Write(uint8_t*, int) { return AVERROR(ENOSYS); }

void CachedSource::Interrupt() {
  // Raised before the pointer is loaded: a Read2 that creates its source too late to be
  // interrupted below still meets the flag before its inner read.
  interrupted_ = true;
  // The inner pointer is set once under the lock and then kept; a reader may hold the lock.
  std::shared_ptr<IOSource> source = std::atomic_load(&source_);
  if (source) source->Interrupt();
}

// ---- CachedSource2

CachedSource2::CachedSource2(IOSourceParam param, std::shared_ptr<AbstractSourceCache> cache)
    : param_(std::move(param)),
      url_(param_.uri),
      cache_(std::move(cache)),
      partial_(param_.allow_partial_read) {
  // Only dispose is cleared. With enable_file_cache set, the inner source is itself a
  // CachedSource.
  param_.enable_dispose = false;
  // Created here rather than on demand, so Interrupt can use source_ without the lock or a null
  // check.
  source_ = IOSourceFactory::Create(param_);
  LCHECK(source_ != nullptr);
}

CachedSource2::~CachedSource2() {
  interrupted_.exchange(true);
  source_->Interrupt();
  cache_.reset();
  source_.reset();
}

// Call with mutex_ held. Asks the cache first, then the source. Unlike CachedSource's lookup it
// has no run-once flag: a size of 0 or below counts as unknown and is asked for again at the next
// call.
void CachedSource2::SureInitBasicSourceInfo() {
  if (file_size_ > 0 && seekable_ >= 0) return;
  if (cache_ && cache_->IsEnabled()) {
    BasicSourceInfo info;
    cache_->GetSourceInfo(&info);
    file_size_ = info.filesize;
    seekable_ = info.seekable;
  }
  // Tested again because the cache may have no usable values yet, for example a size of 0.
  if (file_size_ > 0 && seekable_ >= 0) return;
  seekable_ = source_->Seekable() ? 1 : 0;
  file_size_ = source_->GetFileSize();
  if (file_size_ < 0) {
    error_ = source_->GetError();
  } else if (cache_ && cache_->IsEnabled()) {
    // Stores the answer under the cache that was asked above.
    cache_->SetSourceInfo(BasicSourceInfo{file_size_, seekable_});
  }
}

// Takes the same path as CachedSource::Read2, but asks IsEnabled before each use of the cache, so
// one that is disabled midway is bypassed from then on.
int CachedSource2::Read(uint8_t* buffer, int size) {
  if (interrupted_) return AVERROR_EXIT;
  std::lock_guard<std::mutex> lock(mutex_);
  SureInitBasicSourceInfo();
  if (error_ < 0) return error_;
  const int64_t remaining = file_size_ - req_pos_;
  if (remaining <= 0 || size <= 0) return remaining <= 0 ? AVERROR_EOF : 0;
  const int n = static_cast<int>(std::min<int64_t>(size, remaining));

  int cached = 0;
  if (cache_ && cache_->IsEnabled()) {
    size_t count = 0;
    if (cache_->ReadData(req_pos_, rtc::ArrayView<uint8_t>(buffer, static_cast<size_t>(n)),
                         &count) == 0 &&
        count > 0 && count <= static_cast<size_t>(n)) {
      // The requested position moves past the cached bytes, so the comparison below sends the
      // source to the first missing byte.
      cached = static_cast<int>(count);
      req_pos_ += cached;
      if (partial_ || cached == n) return cached;
    }
  }

  if (req_pos_ != inner_pos_ || req_whence_ != inner_whence_) {
    if (interrupted_) return AVERROR_EXIT;
    if (check_size_once_) {
      check_size_once_ = false;
      const int64_t source_size = source_->GetFileSize();
      if (file_size_ > 0 && source_size > 0 && file_size_ != source_size) {
        LLOG(E) << static_cast<void*>(this) << " filesize not match. filesize: " << file_size_
                << " sourceFileSize:" << source_size << " uri: " << UrlForLog(url_);
        // This cache was handed in by the caller, so it is told of the mismatch instead of being
        // removed.
        if (cache_) cache_->SetSourceError(kSizeMismatchError);
        return kSizeMismatchError;
      }
    }
    const int64_t ret = source_->Seek(req_pos_, req_whence_);
    if (ret < 0) {
      error_ = static_cast<int32_t>(ret);
      LLOG(E) << static_cast<void*>(this) << " seek failed, offset: " << req_pos_
              << " whence: " << req_whence_ << " filesize:" << file_size_ << " error: " << ret
              << " " << FFmpegErrorToString(static_cast<int>(ret)) << " url:" << UrlForLog(url_);
      return error_;
    }
    inner_pos_ = req_pos_;
    inner_whence_ = req_whence_;
  }
  if (interrupted_) return AVERROR_EXIT;
  const int ret = source_->Read(buffer + cached, n - cached);
  if (ret < 0) {
    if (ret == AVERROR_EOF) return cached > 0 ? cached : AVERROR_EOF;
    error_ = ret;
    LLOG(E) << "source read failed with " << ret;
    return ret;
  }
  if (cache_ && cache_->IsEnabled() && ret > 0) {
    // Stored at req_pos_ before it advances, as the bytes just read begin there.
    cache_->WriteData(req_pos_, rtc::ArrayView<const uint8_t>(buffer + cached,
                                                              static_cast<size_t>(ret)));
  }
  req_pos_ += ret;
  inner_pos_ += ret;
  const int total = ret + cached;
  return total > 0 ? total : AVERROR_EOF;
}

// The inner source follows at the next cache miss; the size lookup runs first because SEEK_END and
// the end check depend on it.
int64_t CachedSource2::Seek(int64_t offset, int whence) {
  std::lock_guard<std::mutex> lock(mutex_);
  SureInitBasicSourceInfo();
  if (error_ < 0) return error_;
  int32_t stored = req_whence_;
  const int64_t target = SeekTarget(this, url_, file_size_, req_pos_, offset, whence, &stored);
  if (target < 0 || (whence & ~AVSEEK_FORCE) == AVSEEK_SIZE) return target;
  req_pos_ = target;
  req_whence_ = stored;
  return target;
}

bool CachedSource2::Seekable() {
  if (interrupted_) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  SureInitBasicSourceInfo();
  return seekable_ > 0;
}

int64_t CachedSource2::GetFileSize() {
  std::lock_guard<std::mutex> lock(mutex_);
  SureInitBasicSourceInfo();
  return file_size_;
}

int CachedSource2::Write(uint8_t*, int) { return AVERROR(ENOSYS); }

// Takes no lock, since a reader may hold it while blocked in the inner source.
void CachedSource2::Interrupt() {
  interrupted_.exchange(true);
  source_->Interrupt();
}

}  // namespace vlm
