// The byte sources every read of the media library goes through, and the FFmpeg-backed one at
// the bottom of each stack.
//
// Results follow FFmpeg's convention: a count or position (>= 0), or a negative AVERROR code;
// AVERROR_EOF ends the data and AVERROR_EXIT answers everything after Interrupt. Sources never
// throw.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/dict.h>
}

namespace vlm {

// Fill report of a read-ahead buffer; -1, -1, -1.0 for a source without one.
struct IOSourceState {
  int64_t buffered_bytes = -1;
  int64_t buffer_size = -1;
  double buffered_percent = -1.0;
};

class IOSource {
 public:
  // A wrapper interrupts its inner source before releasing it.
  virtual ~IOSource() = default;
  virtual bool Seekable() = 0;
  virtual bool Writable() = 0;
  virtual int Read(uint8_t* buffer, int size) = 0;
  virtual int Write(uint8_t* buffer, int size) = 0;
  // FFmpeg's seek-callback contract: SEEK_SET, SEEK_CUR or SEEK_END, AVSEEK_FORCE masked off,
  // AVSEEK_SIZE asks for the total size without moving.
  virtual int64_t Seek(int64_t offset, int whence) = 0;
  // From any thread: blocked and later operations end with AVERROR_EXIT.
  virtual void Interrupt() = 0;
  virtual void Dispose() = 0;
  virtual IOSourceState GetIOSourceState() = 0;
  virtual int64_t GetFileSize() = 0;
  virtual int GetError() = 0;
};

// Seek callback for an AVIOContext reading from the IOSource that `opaque` points to.
int64_t IOSourceSeekWrap(void* opaque, int64_t offset, int whence);

// A source over one FFmpeg AVIOContext: local files and every protocol of the FFmpeg build.
// Opened on first use; an open failure or a read error (other than end of data) is kept and
// returned by every later operation.
class AVIOSource : public IOSource {
 public:
  AVIOSource(const std::string& uri, bool read_partial);
  ~AVIOSource() override;
  AVIOSource(const AVIOSource&) = delete;
  AVIOSource& operator=(const AVIOSource&) = delete;

  // Set by the maker right after construction, before any other call.
  void set_network_id(int64_t network_id) { network_id_ = network_id; }
  void set_reconnect(bool reconnect) { reconnect_ = reconnect; }

  // FFmpeg's interrupt callback: the interrupted flag of the source in `opaque`.
  static int check_interrupt(void* opaque);

  bool Seekable() override;
  bool Writable() override;
  int Read(uint8_t* buffer, int size) override;
  int Write(uint8_t* buffer, int size) override;
  int64_t Seek(int64_t offset, int whence) override;
  void Interrupt() override;
  void Dispose() override {}
  IOSourceState GetIOSourceState() override { return IOSourceState(); }
  int64_t GetFileSize() override;
  int GetError() override { return error_; }

 private:
  int EnsureOpened();  // 0 or the stored error
  int64_t SizeOfSource();

  std::string uri_;
  bool read_partial_;
  int avio_flags_ = AVIO_FLAG_READ;
  std::atomic<bool> interrupted_{false};
  AVIOContext* context_ = nullptr;
  AVIOInterruptCB interrupt_callback_;
  int error_ = 0;
  bool opened_ = false;
  std::optional<int64_t> file_size_;
  int64_t network_id_ = INT32_MIN;
  bool reconnect_ = false;
};

// The options AVIOSource hands to avio_open2; the caller frees them with av_dict_free.
AVDictionary* NewAVIOOpenOptions(bool reconnect, int64_t network_id);

}  // namespace vlm
