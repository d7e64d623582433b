// Trailer readers: build the frame index of a trailer from its source and serve frame reads.
// Both hold the trailer tool's source and index and own neither.
#pragma once

#include <cstdint>
#include <istream>

#include "extra_info/extra_info_format.h"
#include "extra_info/io_source.h"

namespace extra_info {

class IReader {
 public:
  IReader(IOSource* source, ExtraInfo* info) : source_(source), info_(info) {}
  virtual ~IReader() = default;

  IReader(const IReader&) = delete;
  IReader& operator=(const IReader&) = delete;

  virtual int Version() = 0;
  virtual int ReadHeader() = 0;
  // Reads len bytes from offset inside the last frame of type.
  virtual int ReadFrame(uint8_t type, uint8_t* buf, int len, int offset) = 0;
  // Reads len bytes from offset inside the frame that info names.
  virtual int ReadFrame(const FrameInfo& info, uint8_t* buf, int len, int offset) = 0;
  // Seeks stream (over the same bytes as the source) to the first byte of the last frame of type.
  virtual int ReadFrame(uint8_t type, std::istream* stream) = 0;
  // len bytes from the trailer start.
  virtual int ReadExtraInfo(uint8_t* buf, uint8_t len) = 0;

 protected:
  // The last frame of type in the index (the one nearest the end of the file), or null.
  const FrameInfo* FindLast(uint8_t type) const;
  // Reads len bytes at offset inside frame, after checking that the range lies inside it.
  int ReadInside(const FrameInfo& frame, uint8_t* buf, int len, int offset);

  IOSource* source_;
  ExtraInfo* info_;
};

class V3Reader : public IReader {
 public:
  using IReader::IReader;

  // 0 when the source ends with a version-3 tail, -50000 when not, or the source's code.
  static int Probe(IOSource* source);

  int Version() override { return Version3; }
  int ReadHeader() override;
  int ReadFrame(uint8_t type, uint8_t* buf, int len, int offset) override;
  int ReadFrame(const FrameInfo& info, uint8_t* buf, int len, int offset) override;
  int ReadFrame(uint8_t type, std::istream* stream) override;
  int ReadExtraInfo(uint8_t* buf, uint8_t len) override;

  // A hostile trailer could list millions of empty frames; real ones hold a few dozen.
  static constexpr size_t kMaxFrames = 4096;
};

class V2Reader : public IReader {
 public:
  using IReader::IReader;

  // 0 when the source ends with a version-2 tail, -50000 when not, or the source's code.
  static int Probe(IOSource* source);

  int Version() override { return Version2; }
  int ReadHeader() override;
  int ReadFrame(uint8_t type, uint8_t* buf, int len, int offset) override;
  // Version 2 holds one frame per type: info.offset is not consulted.
  int ReadFrame(const FrameInfo& info, uint8_t* buf, int len, int offset) override;
  int ReadFrame(uint8_t type, std::istream* stream) override;
  int ReadExtraInfo(uint8_t* buf, uint8_t len) override;
};

}  // namespace extra_info
