// Trailer writers: add, replace and remove frames in place through the trailer tool's source,
// keeping its index in step with the bytes. Both hold the source and the index and own neither.
//
// The index's size means, for version 3, the trailer bytes from the start including the 72-byte
// tail whenever one is in place; for version 2, the position from the start where the next block
// goes. Bytes that must move are read before anything is truncated.
#pragma once

#include <cstdint>
#include <istream>
#include <list>

#include "extra_info/extra_info_format.h"
#include "extra_info/io_source.h"

namespace extra_info {

class IWriter {
 public:
  IWriter(IOSource* source, ExtraInfo* info) : source_(source), info_(info) {}
  virtual ~IWriter() = default;

  IWriter(const IWriter&) = delete;
  IWriter& operator=(const IWriter&) = delete;

  virtual int Version() = 0;
  // Writes the empty trailer at the index's start.
  virtual int SetupHeader() = 0;
  // Adds a frame of info.type with version byte info.version; fills info.offset and length.
  virtual int WriteFrame(FrameInfo& info, const uint8_t* data, int len) = 0;
  // Not supported: -1.
  virtual int WriteFrame(FrameInfo& info, const std::istream* stream) = 0;
  // Removes the first frame of type (0 when there is none).
  virtual int EraseFrame(uint8_t type) = 0;
  // Removes frames of type until none is left or a removal fails.
  virtual int EraseFrames(uint8_t type) = 0;
  // 0 when WriteFrame would take this frame, else its error (logged). Lets a replacement fail
  // before the old frame is erased.
  virtual int CheckFrame(const FrameInfo& info, const uint8_t* data, int len) = 0;

 protected:
  IOSource* source_;
  ExtraInfo* info_;
};

class V3Writer : public IWriter {
 public:
  using IWriter::IWriter;

  int Version() override { return Version3; }
  int SetupHeader() override;
  int WriteFrame(FrameInfo& info, const uint8_t* data, int len) override;
  int WriteFrame(FrameInfo& info, const std::istream* stream) override;
  int EraseFrame(uint8_t type) override;
  int EraseFrames(uint8_t type) override;
  int CheckFrame(const FrameInfo& info, const uint8_t* data, int len) override;

  int EraseFrame(std::list<FrameInfo>::iterator frame);

 private:
  int AppendTail();
};

class V2Writer : public IWriter {
 public:
  using IWriter::IWriter;

  int Version() override { return Version2; }
  int SetupHeader() override;
  // Only the metadata frame (type 1) and the gyro frame (type 3).
  int WriteFrame(FrameInfo& info, const uint8_t* data, int len) override;
  int WriteFrame(FrameInfo& info, const std::istream* stream) override;
  int EraseFrame(uint8_t type) override;
  int EraseFrames(uint8_t type) override;
  int CheckFrame(const FrameInfo& info, const uint8_t* data, int len) override;

  int EraseFrame(std::list<FrameInfo>::iterator frame);
  int WriteMetadataFrame(FrameInfo& info, const uint8_t* data, int len);
  // Writes the gyro block and then the metadata again behind it, where the layout wants it.
  int WriteGyroFrame(FrameInfo& info, const uint8_t* data, int len);
};

}  // namespace extra_info
