/*
 * Puts a ring buffer between a slow inner source and its reader, filled ahead of time by a
 * background thread. Reads drain the ring; seeks are answered inside it when the target is still
 * held, and are otherwise posted to the thread, which empties the ring and moves the inner source.
 * One mutex guards the ring and the state flags, and one condition variable carries the wake-ups
 * in both directions. The thread releases the mutex around inner reads and seeks, so buffered data
 * stays available during slow I/O. Part of the ring is kept unfilled so that bytes already read
 * survive for short backward seeks.
 */
#include "iosource/buffered_io_source.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "iosource/media_error.h"
#include "logging/llog.h"

extern "C" {
#include <libavutil/error.h>
}

namespace vlm {

// ---------------------------------------------------------------------------------------------
// CircleBuffer

CircleBuffer::CircleBuffer(int capacity, int read_back_size)
    : data_(nullptr), size_(capacity), read_back_size_(read_back_size) {
  LCHECK_OP(read_back_size_, size_, <);
  LCHECK_GE(read_back_size_, 0);
  data_ = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size_)));
  LCHECK(data_ != nullptr) << "malloc ring buffer of " << size_ << " bytes failed";
}

CircleBuffer::~CircleBuffer() {
  std::memset(data_, 0, static_cast<size_t>(size_));
  std::free(data_);
}

// Equal positions mean an empty ring. Adding size_ before the second modulo handles a writer that
// has wrapped: with size 10, write 2 and read 7, -5 becomes 5.
int CircleBuffer::ReadableBytes() const {
  return ((write_pos_ - read_pos_) % size_ + size_) % size_;
}

// One byte stays unused, or a full ring would look empty. With size 10, write 2 and read 7 this
// gives 4, which with the 5 readable bytes makes 9.
int CircleBuffer::FreeBytes() const {
  return ((read_pos_ - write_pos_ - 1) % size_ + size_) % size_;
}

// Until the writer first wraps, only the bytes from 0 to read_pos_ were ever written. After that
// the whole free area holds old data that can be read again.
int CircleBuffer::BackReadableBytes() const { return filled_ ? FreeBytes() : read_pos_; }

// Copies in up to two pieces: with size 10, read_pos_ 8 and 5 bytes wanted, 2 come from the end
// and 3 from the start. A null dst moves the position without copying, which Seek uses to skip
// forward.
int CircleBuffer::Read(uint8_t* dst, int n) {
  const int count = std::min(n, ReadableBytes());
  if (count <= 0) return 0;
  const int first = std::min(count, size_ - read_pos_);
  if (dst != nullptr) std::memcpy(dst, data_ + read_pos_, static_cast<size_t>(first));
  read_pos_ += first;
  if (read_pos_ == size_) read_pos_ = 0;
  const int second = count - first;
  if (second > 0) {
    if (dst != nullptr) std::memcpy(dst + first, data_, static_cast<size_t>(second));
    read_pos_ = second;
  }
  return count;
}

// Stops at the free space, so unread bytes are not overwritten, but it may overwrite bytes kept
// for stepping back. Leaving room for those is the caller's job.
int CircleBuffer::Write(const uint8_t* src, int n) {
  const int count = std::min(n, FreeBytes());
  if (count <= 0) return 0;
  const int first = std::min(count, size_ - write_pos_);
  std::memcpy(data_ + write_pos_, src, static_cast<size_t>(first));
  write_pos_ += first;
  if (write_pos_ == size_) {
    write_pos_ = 0;
    filled_ = true;
  }
  const int second = count - first;
  if (second > 0) {
    std::memcpy(data_, src + first, static_cast<size_t>(second));
    write_pos_ = second;
    filled_ = true;
  }
  return count;
}

// Makes bytes that were already read readable again. Asking for more than BackReadableBytes()
// fails the check, so callers must test first.
void CircleBuffer::ReadPosBack(int size) {
  LCHECK_OP(size, 0, >);
  LCHECK_OP(size, BackReadableBytes(), <=);
  const int old_readable = ReadableBytes();
  read_pos_ = ((read_pos_ - size) % size_ + size_) % size_;
  const int new_readable = ReadableBytes();
  LCHECK(new_readable == old_readable + size)
      << "new_readable: " << new_readable << ", old_readable: " << old_readable
      << "size: " << size_ << ", read pos: " << read_pos_ << ", write pos: " << write_pos_
      << ", back read size: " << read_back_size_ << ", filled: " << filled_
      << ", read back size: " << size;
}

// The old bytes stay in memory, but with filled_ false and both positions at 0 they can no longer
// be reached by stepping back.
void CircleBuffer::Reset() {
  read_pos_ = 0;
  write_pos_ = 0;
  filled_ = false;
}

// ---------------------------------------------------------------------------------------------
// BufferedIOSource

BufferedIOSource::BufferedIOSource(std::shared_ptr<IOSource> inner, int buffer_size,
                                   int back_read_size, bool allow_partial_read)
    : inner_(std::move(inner)),
      buffer_size_(buffer_size),
      back_read_size_(back_read_size),
      allow_partial_read_(allow_partial_read),
      buffer_(std::make_shared<CircleBuffer>(buffer_size, back_read_size)) {
  // Started in the body, after the initializers have created the ring that the thread uses.
  thread_ = std::thread(&BufferedIOSource::entry, this);
}

BufferedIOSource::~BufferedIOSource() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

void BufferedIOSource::Stop() {
  inner_->Interrupt();
  {
    // Setting the flag under the mutex keeps a waiter from testing it, missing the change and then
    // sleeping through the notification. Nothing here clears it again, so an interrupted source
    // stays stopped.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_.exchange(true);
  }
  cond_.notify_all();
}

void BufferedIOSource::Interrupt() { Stop(); }

void BufferedIOSource::entry() {
  try {
    ReadAhead();
  } catch (const std::exception& e) {
    LLOG(E) << "read-ahead thread failed: " << e.what();
    // An exception leaving the thread function would end the process. Unwinding has already
    // released the lock held in ReadAhead, so it can be taken here, and the flags below free
    // callers waiting for the file information or for a seek.
    std::lock_guard<std::mutex> lock(mutex_);
    if (error_ == 0) error_ = AVERROR_UNKNOWN;
    info_ready_ = true;
    thread_ended_ = true;
    cond_.notify_all();
  }
}

void BufferedIOSource::ReadAhead() {
  const int64_t initial_size = inner_->Seek(0, AVSEEK_SIZE);
  const bool seekable = inner_->Seekable();
  std::unique_lock<std::mutex> lock(mutex_);
  file_size_.store(initial_size);
  seekable_ = seekable;
  info_ready_ = true;
  cond_.notify_all();

  const int stage_size = std::min<int>(buffer_size_, 16384);
  std::vector<uint8_t> stage(static_cast<size_t>(stage_size), 0);
  int iobuf_rpos = 0;
  int iobuf_wpos = 0;

  for (;;) {
    // Filling stops after a failed seek as well: the inner position is then unknown, and only
    // the next seek request says where the data continues.
    cond_.wait(lock, [&] {
      // A stop or a seek request wakes the thread in any state; filling also needs no error, no
      // end of data and more free space than the back area.
      return stop_.load() || seek_requested_ ||
             (buffer_ && error_ == 0 && !eof_ && buffer_->FreeBytes() > back_read_size_);
    });
    if (stop_.load()) {
      error_ = AVERROR_EXIT;
      cond_.notify_all();
      return;
    }

    if (seek_requested_) {
      const int64_t target = seek_target_;
      buffer_->Reset();
      eof_ = false;
      if (error_ != 0) {
        LLOG(W) << "recover source last error: " << error_ << " " << FFmpegErrorToString(error_);
        error_ = 0;
      }
      // Seeking to the end needs no inner seek: there is nothing to read there.
      const bool to_end = initial_size >= 0 && target == initial_size;
      // The inner seek can be slow, so it runs without the mutex. seek_requested_ stays true
      // meanwhile, which keeps Seek waiting.
      lock.unlock();
      const int64_t ret = to_end ? target : inner_->Seek(target, SEEK_SET);
      lock.lock();
      if (ret != target) {
        LLOG(E) << "seek fail, pos: " << target
                << ", ret: " << FFmpegErrorToString(static_cast<int>(ret));
        // A negative result is kept as the error code; landing on some other position counts as an
        // I/O error.
        error_ = ret < 0 ? static_cast<int32_t>(ret) : AVERROR(EIO);
      }
      if (to_end) eof_ = true;
      // Cleared only after error_ and eof_ hold the outcome, since Seek reads them once it sees
      // the request gone. Staged bytes belong to the old position and are dropped below.
      seek_requested_ = false;
      iobuf_rpos = 0;
      iobuf_wpos = 0;
      cond_.notify_all();
      continue;
    }

    if (iobuf_wpos > iobuf_rpos) {
      // With a ring of 1000, a back size of 200 and 850 bytes staged, an empty ring has 999 free,
      // so 799 are written and 51 stay staged. Free space is then exactly 200, and the thread
      // waits until the reader makes room.
      const int room = std::max(0, buffer_->FreeBytes() - back_read_size_);
      const int count = std::min(room, iobuf_wpos - iobuf_rpos);
      buffer_->Write(stage.data() + iobuf_rpos, count);
      cond_.notify_all();
      iobuf_rpos += count;
      if (iobuf_rpos == iobuf_wpos) {
        iobuf_rpos = 0;
        iobuf_wpos = 0;
      }
      if (buffer_->FreeBytes() <= back_read_size_) continue;  // wait for the reader
    }

    // Free space above the back size means the copy was not cut short, so the stage is empty and
    // may be overwritten.
    LCHECK_EQ(iobuf_wpos, 0);
    LCHECK_EQ(iobuf_rpos, 0);
    lock.unlock();
    const int ret = inner_->Read(stage.data(), stage_size);
    lock.lock();
    if (ret == AVERROR_EOF) {
      // The end of data does not end the thread: it waits, and a later seek can start filling
      // again.
      eof_ = true;
      cond_.notify_all();
    } else if (ret < 0) {
      error_ = ret;
      // After a read error no one is left to serve seek requests, so this flag keeps Seek from
      // waiting forever. Bytes already in the ring can still be read.
      thread_ended_ = true;
      cond_.notify_all();
      return;
    } else {
      iobuf_wpos = ret;
    }
  }
}

int BufferedIOSource::ReadPartion(uint8_t* buffer, int size) {
  if (size <= 0) return 0;
  std::unique_lock<std::mutex> lock(mutex_);
  cond_.wait(lock, [&] {
    return stop_.load() || buffer_->ReadableBytes() > 0 || error_ != 0 || eof_;
  });
  if (stop_.load()) return AVERROR_EXIT;
  // Buffered bytes are handed out before any error or end of data is reported, so the reader gets
  // everything that arrived ahead of it.
  const int readable = buffer_->ReadableBytes();
  if (readable > 0) {
    const int count = buffer_->Read(buffer, std::min(size, readable));
    position_ += count;
    cond_.notify_all();
    return count;
  }
  return eof_ ? AVERROR_EOF : error_;
}

int BufferedIOSource::Read(uint8_t* buffer, int size) {
  if (size <= 0) return 0;
  if (allow_partial_read_) return ReadPartion(buffer, size);
  int done = 0;
  while (done < size) {
    const int ret = ReadPartion(buffer + done, size - done);
    // In full-read mode the end shows as a short count: asking for 100 bytes with 60 left returns
    // 60, and the next call returns 0.
    if (ret == AVERROR_EOF) return done;
    if (ret <= 0) return ret;
    done += ret;
  }
  return size;
}

int BufferedIOSource::Write(uint8_t* /*buffer*/, int /*size*/) { return AVERROR(EINVAL); }

int64_t BufferedIOSource::Seek(int64_t offset, int whence) {
  std::unique_lock<std::mutex> lock(mutex_);
  cond_.wait(lock, [&] { return info_ready_ || stop_.load(); });
  if (stop_.load()) return AVERROR_EXIT;

  whence &= ~AVSEEK_FORCE;
  const int64_t file_size = file_size_.load();
  if (whence & AVSEEK_SIZE) return file_size;
  int64_t target = 0;
  switch (whence) {
    case SEEK_SET:
      target = offset;
      break;
    case SEEK_CUR:
      target = position_ + offset;
      break;
    case SEEK_END:
      if (file_size < 0) return AVERROR(ENOSYS);
      target = file_size + offset;
      break;
    default:
      errno = AVERROR(EINVAL);
      return -1;
  }

  const int64_t back = buffer_->BackReadableBytes();
  const int64_t ahead = buffer_->ReadableBytes();
  // With position 500, 200 bytes behind and 300 ahead, targets 300 to 499 step back, 500 to 799
  // skip forward, and 800 goes to the thread.
  if (target >= position_ - back && target < position_) {
    buffer_->ReadPosBack(static_cast<int>(position_ - target));
    position_ = target;
    return target;
  }
  if (target >= position_ && target < position_ + ahead) {
    buffer_->Read(nullptr, static_cast<int>(target - position_));
    position_ = target;
    // Skipping forward frees space in the ring, so the thread may fill again; stepping back frees
    // none and needs no wake-up.
    cond_.notify_all();
    return target;
  }

  seek_target_ = target;
  seek_requested_ = true;
  cond_.notify_all();
  // Wait for this request itself: an error left by an earlier failed seek is cleared by the
  // thread when it takes this one.
  cond_.wait(lock, [&] { return !seek_requested_ || stop_.load() || thread_ended_; });
  if (stop_.load()) return AVERROR_EXIT;
  if (seek_requested_) {  // the thread has ended after a read error
    seek_requested_ = false;
    return error_;
  }
  if (error_ != 0) return error_;
  // The position moves only once the seek has succeeded.
  position_ = target;
  return target;
}

bool BufferedIOSource::Seekable() {
  std::unique_lock<std::mutex> lock(mutex_);
  cond_.wait(lock, [&] { return info_ready_ || stop_.load(); });
  if (stop_.load()) return false;
  return seekable_;
}

// A known size is returned without taking the mutex. A negative one may only mean that the thread
// has not asked yet, so the call waits for its answer, which can itself be negative.
int64_t BufferedIOSource::GetFileSize() {
  const int64_t known = file_size_.load();
  if (known >= 0) return known;
  std::unique_lock<std::mutex> lock(mutex_);
  cond_.wait(lock, [&] { return info_ready_ || stop_.load(); });
  if (stop_.load()) return AVERROR_EXIT;
  return file_size_.load();
}

int BufferedIOSource::GetError() {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

IOSourceState BufferedIOSource::GetIOSourceState() {
  IOSourceState state;
  state.buffer_size = buffer_size_;
  std::lock_guard<std::mutex> lock(mutex_);
  if (stop_.load() || !buffer_ || error_ != 0) {
    state.buffered_bytes = -1;
    // Negative values mark a stopped or failed source, as opposed to an empty buffer, which
    // reports 0.
    state.buffered_percent = -1.0;
  } else if (!seek_requested_ && eof_) {
    // At the end of data nothing more can be loaded, so the buffer counts as full however little
    // it holds. During a pending seek eof_ may belong to the old position and is ignored.
    state.buffered_bytes = buffer_size_;
    state.buffered_percent = 100.0;
  } else {
    const int readable = buffer_->ReadableBytes();
    state.buffered_bytes = readable;
    // Measured against the part that filling may use: with 1000 and a back size of 200, 400
    // readable bytes are 50 percent.
    state.buffered_percent = readable * 100.0 / (buffer_size_ - back_read_size_);
  }
  return state;
}

}  // namespace vlm
