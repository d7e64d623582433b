/*
 * Byte streams with a current position, over a file or a block of memory. The base class keeps the
 * position and byte order and turns Get and Put into DoRead and DoWrite calls with explicit
 * offsets. An output file is written under a temporary name and takes its real name in Close. A
 * stream destroyed before that removes the temporary file and leaves the target as it was.
 */
#include "platform/dng/dng_stream.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

void dng_stream::Get(void* data, uint64_t count) {
  // On a short read the position has already moved past the bytes that were there when this
  // throws.
  if (GetSome(data, count) != count) ThrowDngError(dng_error_end_of_file, "short read");
}

uint64_t dng_stream::GetSome(void* data, uint64_t count) {
  if (count == 0) return 0;
  const uint64_t length = Length();
  if (position_ >= length) return 0;
  // Subtracting instead of adding keeps a huge count from wrapping. At position 90 of 100, a
  // request for 20 reads 10.
  const uint64_t n = count < length - position_ ? count : length - position_;
  const uint64_t got = DoRead(data, n, position_);
  position_ += got;
  return got;
}

uint8_t dng_stream::Get_uint8() {
  uint8_t v;
  Get(&v, 1);
  return v;
}

uint16_t dng_stream::Get_uint16() {
  uint8_t b[2];
  Get(b, 2);
  return big_endian_ ? uint16_t((b[0] << 8) | b[1]) : uint16_t((b[1] << 8) | b[0]);
}

uint32_t dng_stream::Get_uint32() {
  uint8_t b[4];
  Get(b, 4);
  if (big_endian_) {
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  }
  return (uint32_t(b[3]) << 24) | (uint32_t(b[2]) << 16) | (uint32_t(b[1]) << 8) | b[0];
}

void dng_stream::Put(const void* data, uint64_t count) {
  if (count == 0) return;
  DoWrite(data, count, position_);
  position_ += count;
}

dng_file_stream::dng_file_stream(const std::string& path, bool output, uint32_t buffer_size)
    : path_(path), output_(output) {
  if (!output) {
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) ThrowDngError(dng_error_open_file, path.c_str());
    struct stat st;
    // Reading relies on a length and on seeking, so only regular files pass. The destructor does
    // not run when a constructor throws, hence the fclose here.
    if (fstat(fileno(file_), &st) != 0 || !S_ISREG(st.st_mode)) {
      std::fclose(file_);
      file_ = nullptr;
      ThrowDngError(dng_error_open_file, path.c_str());
    }
  } else {
    // The temporary file sits beside the target because rename works only within one filesystem.
    std::string pattern = path + ".XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd < 0) ThrowDngError(dng_error_open_file, path.c_str());
    // mkstemp makes the file 0600. A file that is replaced keeps its own mode (a private
    // preview stays private); a new one gets the usual mode.
    struct stat old;
    if (stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
      fchmod(fd, old.st_mode & 07777);
    } else {
      // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives a
      // new file 0644.
      const mode_t mask = umask(0);
      umask(mask);
      fchmod(fd, 0666 & ~mask);
    }
    file_ = fdopen(fd, "w+b");
    if (file_ == nullptr) {
      close(fd);
      unlink(pattern.c_str());
      ThrowDngError(dng_error_open_file, path.c_str());
    }
    temp_path_ = pattern;
  }
  if (buffer_size > 0) {
    buffer_.resize(buffer_size);
    // setvbuf has to come before the first transfer, and buffer_ must live until fclose, which the
    // destructor calls before members are destroyed.
    setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
  }
}

dng_file_stream::~dng_file_stream() {
  if (file_ != nullptr) std::fclose(file_);
  if (!temp_path_.empty()) unlink(temp_path_.c_str());
}

uint64_t dng_file_stream::DoLength() {
  // DoWrite tracks this length, since bytes still in the stdio buffer would not show in fstat.
  if (output_) return length_;
  if (!have_length_) {
    struct stat st;
    if (fstat(fileno(file_), &st) != 0) ThrowDngError(dng_error_read_file, path_.c_str());
    length_ = static_cast<uint64_t>(st.st_size);
    have_length_ = true;
  }
  return length_;
}

uint64_t dng_file_stream::DoRead(void* data, uint64_t count, uint64_t offset) {
  if (file_ == nullptr) ThrowDngError(dng_error_read_file, path_.c_str());
  // stdio also needs a seek or flush between writing and reading, so output streams can mix both.
  if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) {
    ThrowDngError(dng_error_read_file, path_.c_str());
  }
  const size_t got = std::fread(data, 1, count, file_);
  if (got != count && std::ferror(file_)) ThrowDngError(dng_error_read_file, path_.c_str());
  return got;
}

void dng_file_stream::DoWrite(const void* data, uint64_t count, uint64_t offset) {
  if (!output_ || file_ == nullptr) ThrowDngError(dng_error_write_file, path_.c_str());
  if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0 ||
      std::fwrite(data, 1, count, file_) != count) {
    ThrowDngError(dng_error_write_file, path_.c_str());
  }
  // Rewriting earlier bytes does not change the length: 4 bytes at offset 8 of a 100-byte file
  // leave it at 100.
  if (offset + count > length_) length_ = offset + count;
}

void dng_file_stream::Flush() {
  if (output_ && file_ != nullptr && std::fflush(file_) != 0) {
    ThrowDngError(dng_error_write_file, path_.c_str());
  }
}

void dng_file_stream::Close() {
  if (file_ == nullptr) return;
  if (!output_) {
    std::fclose(file_);
    file_ = nullptr;
    return;
  }
  // Data is synced before the rename, so the target name does not point at a half-written file. If
  // a step fails, temp_path_ stays set and the destructor removes the file.
  const bool flushed = std::fflush(file_) == 0 && fsync(fileno(file_)) == 0;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!flushed || !closed || std::rename(temp_path_.c_str(), path_.c_str()) != 0) {
    ThrowDngError(dng_error_write_file, path_.c_str());
  }
  temp_path_.clear();
}

uint64_t dng_memory_stream::DoRead(void* data, uint64_t count, uint64_t offset) {
  if (offset >= size_) return 0;
  const uint64_t n = count < size_ - offset ? count : size_ - offset;
  std::memcpy(data, data_ + offset, n);
  return n;
}

void dng_memory_stream::DoWrite(const void*, uint64_t, uint64_t) {
  ThrowDngError(dng_error_write_file, "read-only memory stream");
}
