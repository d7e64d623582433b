// Byte sources and fixtures for the demuxer tests.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <cstdio>
#include <string>
#include <vector>

#include "iosource/io_source.h"
#include "iosource/test/media_test_support.h"

extern "C" {
#include <libavutil/error.h>
}

namespace vlm {
namespace test {

// A source over bytes in memory, with the faults a test may ask for.
class MemorySource : public IOSource {
 public:
  MemorySource(std::vector<uint8_t> bytes, bool seekable)
      : bytes_(std::move(bytes)), seekable_(seekable) {}

  // At most this many bytes per Read (0: no limit).
  int max_read = 0;
  // The read with this number (counted from 1) fails with fail_error; 0: never.
  int fail_read = 0;
  int fail_error = AVERROR(EIO);
  // Reads from this number on block until Interrupt; 0: never.
  std::atomic<int> block_from_read{0};
  // What GetError reports.
  int error = 0;
  std::atomic<int> reads{0};
  std::atomic<int> disposes{0};

  bool Seekable() override { return seekable_; }
  bool Writable() override { return false; }
  int Read(uint8_t* buffer, int size) override {
    const int n = ++reads;
    if (block_from_read != 0 && n >= block_from_read) {
      // A network read that hangs until Interrupt.
      std::unique_lock<std::mutex> lock(mutex_);
      blocked_ = true;
      cv_.notify_all();
      cv_.wait(lock, [this] { return interrupted_.load(); });
    }
    if (interrupted_) return AVERROR_EXIT;
    if (fail_read != 0 && n == fail_read) return fail_error;
    if (pos_ >= static_cast<int64_t>(bytes_.size())) return AVERROR_EOF;
    int count = static_cast<int>(std::min<int64_t>(size, bytes_.size() - pos_));
    if (max_read > 0) count = std::min(count, max_read);
    std::copy_n(bytes_.data() + pos_, count, buffer);
    pos_ += count;
    return count;
  }
  int Write(uint8_t*, int) override { return AVERROR(ENOSYS); }
  int64_t Seek(int64_t offset, int whence) override {
    whence &= ~AVSEEK_FORCE;
    const int64_t size = static_cast<int64_t>(bytes_.size());
    if (whence == AVSEEK_SIZE) return size;
    if (!seekable_) return AVERROR(ENOSYS);
    int64_t target = offset;
    if (whence == SEEK_CUR) target += pos_;
    if (whence == SEEK_END) target += size;
    if (target < 0) return AVERROR(EINVAL);
    pos_ = target;
    return target;
  }
  void Interrupt() override {
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted_ = true;
    cv_.notify_all();
  }
  // Waits until a read blocks (see block_from_read).
  void WaitUntilBlocked() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return blocked_; });
  }
  void Dispose() override { ++disposes; }
  IOSourceState GetIOSourceState() override { return IOSourceState(); }
  int64_t GetFileSize() override { return static_cast<int64_t>(bytes_.size()); }
  int GetError() override { return error; }

  int64_t pos() const { return pos_; }

 private:
  std::vector<uint8_t> bytes_;
  bool seekable_;
  int64_t pos_ = 0;
  std::atomic<bool> interrupted_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool blocked_ = false;
};

// A raw MJPEG stream of `frames` frames at 30 fps.
inline std::string MjpegStream(int frames = 90) {
  auto args = MediaFixtures::TestSource("160x120", "10");
  for (const char* a : {"-frames:v"}) args.push_back(a);
  args.push_back(std::to_string(frames));
  for (const char* a : {"-c:v", "mjpeg", "-f", "mjpeg"}) args.push_back(a);
  return MediaFixtures::Get().Make("stream" + std::to_string(frames) + ".mjpeg", args);
}

// One JPEG image.
inline std::string SingleJpeg() {
  auto args = MediaFixtures::TestSource("160x120", "1");
  for (const char* a : {"-frames:v", "1", "-c:v", "mjpeg", "-f", "image2"}) args.push_back(a);
  return MediaFixtures::Get().Make("single.jpg", args);
}

// The byte offsets of the JPEG start-of-image markers that begin each frame of a stream
// written by the ffmpeg tool (one image after the other, nothing between them).
inline std::vector<int64_t> JpegStarts(const std::vector<uint8_t>& bytes) {
  std::vector<int64_t> starts;
  for (size_t i = 0; i + 2 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xD8 && bytes[i + 2] == 0xFF &&
        (i == 0 || (bytes[i - 2] == 0xFF && bytes[i - 1] == 0xD9))) {
      starts.push_back(static_cast<int64_t>(i));
    }
  }
  return starts;
}

}  // namespace test
}  // namespace vlm
