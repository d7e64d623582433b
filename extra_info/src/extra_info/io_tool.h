// The trailer tool: the one entry point to open, read, write and update the metadata trailer of a
// camera file over a byte source that the caller owns (it must outlive the tool).
//
//   extra_info::FileSource source(path);
//   extra_info::IOTool tool(&source);
//   if (tool.ReadHeader() == 0 && tool.ReadFrameInfo(extra_info::FrameTypeMetadata, info) == 0)
//     tool.ReadFrame(info, buf.data(), info.length, 0);
//
// Codes: 0 success, -5000 no trailer, -50000 damaged tail, -1 no such frame / read outside a
// frame / unsupported, anything else the byte source's own failure.
#pragma once

#include <cstdint>
#include <memory>

#include "extra_info/extra_info_format.h"
#include "extra_info/io_source.h"
#include "extra_info/reader.h"
#include "extra_info/writer.h"

namespace extra_info {

class IOTool {
 public:
  explicit IOTool(IOSource* source);
  virtual ~IOTool();

  IOTool(const IOTool&) = delete;
  IOTool& operator=(const IOTool&) = delete;

  // Probes for a version-3 tail, then a version-2 tail, and builds the frame index.
  int ReadHeader();
  // Starts an empty trailer of version (2 or 3) at the end of the source.
  int SetupNewFrameInfo(int version);
  void SetupReader(int version);
  void SetupWriter(int version);

  int ReadFrame(uint8_t type, uint8_t* buf, int len, int offset);
  int ReadFrame(const FrameInfo& info, uint8_t* buf, int len, int offset);
  // The index entry of the last frame of type; -1 when there is none.
  int ReadFrameInfo(uint8_t type, FrameInfo& out);
  // 0 without writing anything when len is 0.
  int WriteFrame(FrameInfo& info, const uint8_t* data, int len);
  // Erases every frame of info.type, then writes the new one.
  int UpdateFrame(FrameInfo& info, const uint8_t* data, int len);

  int Version() const;                // 0 without a trailer
  int64_t ExtraInfoStartPos() const;  // 0 without a trailer

 private:
  IOSource* source_;
  std::unique_ptr<IReader> reader_;
  std::unique_ptr<IWriter> writer_;
  std::unique_ptr<ExtraInfo> info_;
};

}  // namespace extra_info
