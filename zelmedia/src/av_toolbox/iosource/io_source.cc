#include "iosource/io_source.h"

#include <cstdio>

#include "iosource/CommonDef.h"
#include "iosource/media_error.h"
#include "logging/llog.h"

extern "C" {
#include <libavutil/error.h>
}

namespace vlm {

int64_t IOSourceSeekWrap(void* opaque, int64_t offset, int whence) {
  return static_cast<IOSource*>(opaque)->Seek(offset, whence);
}

AVDictionary* NewAVIOOpenOptions(bool reconnect, int64_t network_id) {
  AVDictionary* options = nullptr;
  if (reconnect) {
    av_dict_set(&options, "reconnect", "1", 0);
    av_dict_set(&options, "reconnect_delay_max", "1", 0);
    av_dict_set(&options, "timeout", "5000000", 0);
  } else {
    av_dict_set(&options, "timeout", "8000000", 0);
  }
  av_dict_set_int(&options, "network_id", network_id, 0);
  return options;
}

AVIOSource::AVIOSource(const std::string& uri, bool read_partial)
    : uri_(uri), read_partial_(read_partial) {
  interrupt_callback_.callback = &AVIOSource::check_interrupt;
  interrupt_callback_.opaque = this;
}

AVIOSource::~AVIOSource() {
  if (context_ != nullptr) avio_closep(&context_);
}

int AVIOSource::check_interrupt(void* opaque) {
  return static_cast<AVIOSource*>(opaque)->interrupted_.load() ? 1 : 0;
}

int AVIOSource::EnsureOpened() {
  if (!opened_) {
    opened_ = true;
    AVDictionary* options = NewAVIOOpenOptions(reconnect_, network_id_);
    error_ = avio_open2(&context_, uri_.c_str(), avio_flags_, &interrupt_callback_, &options);
    av_dict_free(&options);
    if (error_ > 0) error_ = 0;
  }
  return error_;
}

int64_t AVIOSource::SizeOfSource() {
  if (!file_size_) file_size_ = avio_size(context_);
  return *file_size_;
}

bool AVIOSource::Seekable() {
  if (EnsureOpened() != 0) return false;
  return context_->seekable != 0;
}

bool AVIOSource::Writable() { return (avio_flags_ & AVIO_FLAG_WRITE) != 0; }

int AVIOSource::Read(uint8_t* buffer, int size) {
  if (EnsureOpened() != 0) return error_;
  const int ret = read_partial_ ? avio_read_partial(context_, buffer, size)
                                : avio_read(context_, buffer, size);
  if (ret == AVERROR_EOF) {
    if (file_size_ && *file_size_ != context_->pos) {
      LLOG(W) << "!! avio maybe got unexpected EOF, avio->pos: " << context_->pos
              << " filesize: " << *file_size_ << " uri:" << UrlForLog(uri_);
    }
    return AVERROR_EOF;
  }
  if (ret < 0) {
    if (!interrupted_.load()) {
      LLOG(E) << "avio read fail, uri:" << UrlForLog(uri_) << " error: " << FFmpegErrorToString(ret);
    }
    error_ = ret;
    return ret;
  }
  return ret;
}

int AVIOSource::Write(uint8_t* buffer, int size) {
  if (EnsureOpened() != 0) return error_;
  // A context opened for reading has no writer: writing would overwrite its read buffer.
  if (!Writable()) return AVERROR(EINVAL);
  avio_write(context_, buffer, size);
  return size;
}

int64_t AVIOSource::Seek(int64_t offset, int whence) {
  if (EnsureOpened() != 0) return error_;
  whence &= ~AVSEEK_FORCE;
  if (whence == SEEK_END) {
    const int64_t size = SizeOfSource();
    if (size < 0) return size;
    offset += size;
    whence = SEEK_SET;
  }
  if (whence & AVSEEK_SIZE) return SizeOfSource();
  const int64_t ret = avio_seek(context_, offset, whence);
  if (ret < 0 && !(file_size_ && *file_size_ == offset)) {
    LLOG(E) << "avio seek fail, uri:" << UrlForLog(uri_) << " error: "
            << FFmpegErrorToString(static_cast<int>(ret)) << " offset: " << offset
            << " whence:" << whence;
  }
  return ret;
}

void AVIOSource::Interrupt() { interrupted_.exchange(true); }

int64_t AVIOSource::GetFileSize() {
  if (EnsureOpened() != 0) return error_;
  return SizeOfSource();
}

}  // namespace vlm
