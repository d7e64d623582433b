/*
 * Keeps a logical read position apart from the connection, so the connection can be dropped while
 * idle and reopened by a later call. Seek records the target and Read counts the bytes delivered
 * since; when Read finds no connection, it creates one through the factory and seeks it to the sum
 * of the two before reading. Seek, Read, Seekable and GetFileSize run one at a time under
 * op_mutex_, while source_mutex_ guards the source pointers. Interrupt is final: its flag is never
 * cleared, and later Seek and Read calls return AVERROR_EXIT.
 */
#include "cache/RebuildSourceWrapper.h"

#include "cache/IOSourceFactory.h"
#include "iosource/media_error.h"
#include "logging/llog.h"

extern "C" {
#include <libavutil/error.h>
}

namespace vlm {

RebuildSourceWrapper::RebuildSourceWrapper(IOSourceParam param,
                                           std::shared_ptr<AbstractSourceCache> cache)
    : uri_(param.uri),
      param_([&param] {
        IOSourceParam p = param;
        p.enable_dispose = false;  // rebuilding must not wrap again
        return p;
      }()),
      cache_(std::move(cache)) {
  LLOG(I) << "enable iosource dispose, uri: " << UrlForLog(uri_);
}

RebuildSourceWrapper::~RebuildSourceWrapper() { Interrupt(); }

std::shared_ptr<IOSource> RebuildSourceWrapper::EnsureSourceConnected() {
  if (!source_) source_ = IOSourceFactory::Create(param_, cache_);
  return source_;
}

std::shared_ptr<IOSource> RebuildSourceWrapper::current_source() {
  std::lock_guard<std::mutex> lock(source_mutex_);
  return source_;
}

int64_t RebuildSourceWrapper::Seek(int64_t offset, int whence) {
  std::lock_guard<std::mutex> op(op_mutex_);
  if (interrupted_) return AVERROR_EXIT;
  // AVSEEK_FORCE is a flag added to the whence value; AVSEEK_SIZE is greater than 2, so a size
  // query leaves the recorded position alone.
  const int plain = whence & ~AVSEEK_FORCE;
  if (plain <= 2) {
    seek_whence_ = whence;
    if (plain == SEEK_CUR) {
      seek_pos_ += offset + read_since_seek_;
    } else {
      seek_pos_ = offset;
    }
    read_since_seek_ = 0;
  }
  std::shared_ptr<IOSource> source;
  {
    // The lock ends before the call below, which may block; the local shared_ptr keeps the source
    // alive if Dispose clears source_ meanwhile.
    std::lock_guard<std::mutex> lock(source_mutex_);
    source = EnsureSourceConnected();
  }
  return source->Seek(offset, whence);
}

int RebuildSourceWrapper::Read(uint8_t* buffer, int size) {
  std::lock_guard<std::mutex> op(op_mutex_);
  if (interrupted_) return AVERROR_EXIT;
  std::shared_ptr<IOSource> source;
  bool was_connected = false;
  int64_t target = 0;
  {
    std::lock_guard<std::mutex> lock(source_mutex_);
    was_connected = source_ != nullptr;
    if (!was_connected) {
      LLOG(W) << static_cast<void*>(this) << " warn!! Seek is not called first after reconnected";
      // After a seek to 1000 and 300 bytes read, the new connection resumes at 1300; folding the
      // count into seek_pos_ keeps it from being added twice.
      target = seek_pos_ + read_since_seek_;
      seek_pos_ = target;
      read_since_seek_ = 0;
    }
    source = EnsureSourceConnected();
  }
  if (!was_connected) {
    // An Interrupt that ran before the source was stored found nothing to stop, so the flag is
    // checked again before the calls that may block.
    if (interrupted_) return AVERROR_EXIT;
    const int64_t ret = source->Seek(target, seek_whence_);
    if (ret < 0) {
      LLOG(E) << static_cast<void*>(this) << " warn!! BufferedIOSource seekPos: " << target
              << " whence: " << seek_whence_ << " failed!!! error: "
              << FFmpegErrorToString(static_cast<int>(ret)) << " url:" << UrlForLog(uri_);
      return static_cast<int>(ret);
    }
  }
  if (interrupted_) return AVERROR_EXIT;
  const int ret = source->Read(buffer, size);
  if (ret >= 0) read_since_seek_ += ret;
  return ret;
}

bool RebuildSourceWrapper::Seekable() {
  std::lock_guard<std::mutex> op(op_mutex_);
  std::shared_ptr<IOSource> source;
  {
    std::lock_guard<std::mutex> lock(source_mutex_);
    source = EnsureSourceConnected();
  }
  return source->Seekable();
}

int64_t RebuildSourceWrapper::GetFileSize() {
  if (interrupted_) return 0;
  std::lock_guard<std::mutex> op(op_mutex_);
  // A negative size is not kept as an answer, so the next call asks again.
  if (file_size_ >= 0) return file_size_;
  std::shared_ptr<IOSource> source;
  {
    std::lock_guard<std::mutex> lock(source_mutex_);
    source = EnsureSourceConnected();
  }
  file_size_ = source->GetFileSize();
  return file_size_;
}

int RebuildSourceWrapper::GetError() {
  std::lock_guard<std::mutex> lock(source_mutex_);
  return source_ ? source_->GetError() : 0;
}

IOSourceState RebuildSourceWrapper::GetIOSourceState() {
  if (interrupted_) return IOSourceState();
  std::lock_guard<std::mutex> lock(source_mutex_);
  return source_ ? source_->GetIOSourceState() : IOSourceState();
}

int RebuildSourceWrapper::Write(uint8_t*, int) { return AVERROR(EINVAL); }

void RebuildSourceWrapper::Dispose() {
  std::shared_ptr<IOSource> old;
  {
    std::lock_guard<std::mutex> lock(source_mutex_);
    if (!source_) return;
    // Clearing source_ makes the next operation reconnect; the weak pointer lets Interrupt still
    // reach the old source while an operation is finishing on it.
    old = std::move(source_);
    source_.reset();
    disposing_source_ = old;
  }
  std::lock_guard<std::mutex> op(op_mutex_);  // waits for an operation on the old connection
  old.reset();
  LLOG(V) << static_cast<void*>(this) << " dispose connection, uri: " << UrlForLog(uri_);
}

void RebuildSourceWrapper::Interrupt() {
  if (interrupted_.exchange(true)) return;
  std::lock_guard<std::mutex> lock(source_mutex_);
  if (source_) source_->Interrupt();
  if (auto disposing = disposing_source_.lock()) {
    disposing->Interrupt();
    LLOG(V) << "Interrupt source in disposing";
  }
}

}  // namespace vlm
