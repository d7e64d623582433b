// Byte streams the DNG reader and writer work on: a file on disk or bytes in memory.
// Every read is checked against the stream's length; a read past the end raises
// dng_error_end_of_file, so no caller ever sees bytes that are not there.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/dng/dng_core.h"

class dng_stream {
 public:
  virtual ~dng_stream() = default;
  dng_stream(const dng_stream&) = delete;
  dng_stream& operator=(const dng_stream&) = delete;

  uint64_t Length() { return DoLength(); }
  uint64_t Position() const { return position_; }
  void SetReadPosition(uint64_t offset) { position_ = offset; }
  void SetWritePosition(uint64_t offset) { position_ = offset; }

  // TIFF byte order of the multi-byte Get_ functions; little-endian by default.
  void SetBigEndian(bool big) { big_endian_ = big; }
  bool BigEndian() const { return big_endian_; }

  // Exactly `count` bytes at the position, or dng_error_end_of_file.
  void Get(void* data, uint64_t count);
  // Up to `count` bytes; returns how many were there.
  uint64_t GetSome(void* data, uint64_t count);
  uint8_t Get_uint8();
  uint16_t Get_uint16();
  uint32_t Get_uint32();
  void Put(const void* data, uint64_t count);
  virtual void Flush() {}

  // The file behind the stream, or empty for a memory stream.
  virtual std::string FilePath() const { return std::string(); }
  // The bytes of a memory stream, or null.
  virtual const uint8_t* MemoryData() const { return nullptr; }

 protected:
  dng_stream() = default;
  virtual uint64_t DoLength() = 0;
  virtual uint64_t DoRead(void* data, uint64_t count, uint64_t offset) = 0;
  virtual void DoWrite(const void* data, uint64_t count, uint64_t offset) = 0;

 private:
  uint64_t position_ = 0;
  bool big_endian_ = false;
};

// A file. For reading it opens the path itself. For writing it writes a temporary file in
// the same folder and moves it over the path in Close, so a failed write never leaves a
// half-written file under the final name.
class dng_file_stream : public dng_stream {
 public:
  dng_file_stream(const std::string& path, bool output = false, uint32_t buffer_size = 8192);
  ~dng_file_stream() override;

  void Flush() override;
  // Output: flushes and moves the file into place; dng_error_write_file on failure.
  void Close();
  std::string FilePath() const override { return path_; }

 protected:
  uint64_t DoLength() override;
  uint64_t DoRead(void* data, uint64_t count, uint64_t offset) override;
  void DoWrite(const void* data, uint64_t count, uint64_t offset) override;

 private:
  std::string path_;
  std::string temp_path_;
  bool output_;
  FILE* file_ = nullptr;
  std::vector<char> buffer_;
  uint64_t length_ = 0;
  bool have_length_ = false;
};

// Read-only bytes in memory; the caller keeps them alive.
class dng_memory_stream : public dng_stream {
 public:
  dng_memory_stream(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
  const uint8_t* MemoryData() const override { return data_; }

 protected:
  uint64_t DoLength() override { return size_; }
  uint64_t DoRead(void* data, uint64_t count, uint64_t offset) override;
  void DoWrite(const void* data, uint64_t count, uint64_t offset) override;

 private:
  const uint8_t* data_;
  uint64_t size_;
};
