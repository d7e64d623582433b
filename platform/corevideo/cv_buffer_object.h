// Inside the CoreVideo library: the object behind a CVPixelBufferRef.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/corevideo/cv_pixel_buffer.h"

struct CVPlane {
  uint8_t* base = nullptr;
  size_t width = 0;
  size_t height = 0;
  size_t bytes_per_row = 0;
};

class CVPixelBufferObject : public __CVBuffer {
 public:
  CVPixelBufferObject(OSType format, size_t width, size_t height, bool planar,
                      std::vector<CVPlane> planes, uint8_t* data, size_t data_size,
                      std::function<void()> release_memory, bool metal_compatible)
      : format_(format), width_(width), height_(height), planar_(planar),
        planes_(std::move(planes)), data_(data), data_size_(data_size),
        release_memory_(std::move(release_memory)), metal_compatible_(metal_compatible) {}

  // nullptr for anything that is not a pixel buffer.
  static CVPixelBufferObject* From(CVPixelBufferRef buffer) {
    return dynamic_cast<CVPixelBufferObject*>(buffer);
  }

  OSType format() const { return format_; }
  size_t width() const { return width_; }
  size_t height() const { return height_; }
  bool planar() const { return planar_; }
  const std::vector<CVPlane>& planes() const { return planes_; }
  uint8_t* data() const { return data_; }
  size_t data_size() const { return data_size_; }
  bool metal_compatible() const { return metal_compatible_; }

  void Lock(bool read_only) {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++(read_only ? read_locks_ : write_locks_);
      hook = lock_hook_;
    }
    if (hook) hook();
  }
  // Run by every lock, outside the buffer's mutex: a GPU texture that mirrors the buffer copies
  // itself in. An empty function removes it.
  void SetLockHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    lock_hook_ = std::move(hook);
  }
  bool io_surface() const { return io_surface_; }
  void set_io_surface(bool value) { io_surface_ = value; }
  // Run by every write unlock, outside the buffer's mutex: a mirroring GPU texture takes the
  // pixels written. An empty function removes it.
  void SetWriteUnlockHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    write_unlock_hook_ = std::move(hook);
  }
  bool Unlock(bool read_only) {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      int& count = read_only ? read_locks_ : write_locks_;
      if (count == 0) return false;
      --count;
      if (!read_only) hook = write_unlock_hook_;
    }
    if (hook) hook();
    return true;
  }

 protected:
  ~CVPixelBufferObject() override {
    if (release_memory_) release_memory_();
  }

 private:
  OSType format_;
  size_t width_;
  size_t height_;
  bool planar_;
  std::vector<CVPlane> planes_;
  uint8_t* data_;
  size_t data_size_;
  std::function<void()> release_memory_;
  bool metal_compatible_;
  std::mutex mutex_;
  int read_locks_ = 0;
  int write_locks_ = 0;
  std::function<void()> lock_hook_;
  std::function<void()> write_unlock_hook_;
  bool io_surface_ = false;
};
