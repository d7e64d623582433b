// A source that reads its inner source ahead on a thread of its own into a ring buffer.
//
// The ring keeps `back_read_size` already-read bytes, so short backward seeks (which demuxers
// make all the time) and forward seeks inside the buffered data cost no inner I/O; any other
// seek is carried out by the thread, which then refills from the new position.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "iosource/io_source.h"

namespace vlm {

// Byte ring; equal positions mean empty, so at most size - 1 bytes are readable. Not locked:
// its owner guards it.
class CircleBuffer {
 public:
  CircleBuffer(int capacity, int read_back_size);  // read_back_size < capacity, else fatal
  ~CircleBuffer();
  CircleBuffer(const CircleBuffer&) = delete;
  CircleBuffer& operator=(const CircleBuffer&) = delete;

  // Takes up to n readable bytes into dst (skips them when dst is null); returns the count.
  int Read(uint8_t* dst, int n);
  // Appends min(n, FreeBytes()) bytes; returns the count.
  int Write(const uint8_t* src, int n);
  // Moves the read position back over `size` bytes that were read and are still in the ring.
  void ReadPosBack(int size);
  void Reset();

  int ReadableBytes() const;
  int FreeBytes() const;
  int BackReadableBytes() const;
  int Size() const { return size_; }

 private:
  uint8_t* data_;
  int32_t size_;
  int32_t read_back_size_;
  int32_t read_pos_ = 0;
  int32_t write_pos_ = 0;
  bool filled_ = false;  // the writer wrapped since the last reset
};

class BufferedIOSource : public IOSource {
 public:
  // Starts the read-ahead thread, which opens and reads `inner` from here on.
  BufferedIOSource(std::shared_ptr<IOSource> inner, int buffer_size, int back_read_size,
                   bool allow_partial_read);
  ~BufferedIOSource() override;
  BufferedIOSource(const BufferedIOSource&) = delete;
  BufferedIOSource& operator=(const BufferedIOSource&) = delete;

  bool Seekable() override;
  bool Writable() override { return false; }
  int Read(uint8_t* buffer, int size) override;
  int Write(uint8_t* buffer, int size) override;
  int64_t Seek(int64_t offset, int whence) override;
  void Interrupt() override;
  void Dispose() override {}
  IOSourceState GetIOSourceState() override;
  int64_t GetFileSize() override;
  int GetError() override;

  // One read from the ring: waits until bytes are there or the data has ended.
  int ReadPartion(uint8_t* buffer, int size);

 private:
  void entry();
  void ReadAhead();
  void Stop();

  const std::shared_ptr<IOSource> inner_;
  const int32_t buffer_size_;
  const int32_t back_read_size_;
  const bool allow_partial_read_;

  std::mutex mutex_;
  std::condition_variable cond_;
  std::shared_ptr<CircleBuffer> buffer_;
  bool eof_ = false;
  std::atomic<bool> stop_{false};
  int32_t error_ = 0;
  int64_t position_ = 0;  // file position of the ring's read position
  std::atomic<int64_t> file_size_{-1};
  bool seekable_ = false;
  bool info_ready_ = false;
  bool seek_requested_ = false;
  int64_t seek_target_ = 0;
  bool thread_ended_ = false;  // the thread gave up after an inner read error
  std::thread thread_;
};

}  // namespace vlm
