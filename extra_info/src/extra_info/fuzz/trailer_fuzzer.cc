// Fuzzes the trailer readers over a memory source, then the writers on what they read. Besides
// memory errors it traps when a listed frame lies outside the file or a successful update does
// not read back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "extra_info/io_tool.h"
#include "extra_info/memory_source.h"
#include "extra_info/reader.h"
#include "logging/llog.h"

namespace {

using extra_info::ExtraInfo;
using extra_info::FrameInfo;
using extra_info::IOTool;
using extra_info::MemorySource;

void Require(bool ok) {
  if (!ok) __builtin_trap();
}

std::vector<uint8_t> ReadFrameBytes(IOTool& tool, const FrameInfo& info) {
  std::vector<uint8_t> bytes(static_cast<size_t>(info.length));
  Require(tool.ReadFrame(info, bytes.data(), info.length, 0) == 0);
  return bytes;
}

// Every frame of the full index lies inside the file, and the tool reads it.
void CheckIndex(const uint8_t* data, size_t size, int version) {
  MemorySource source(data, static_cast<int>(size));
  ExtraInfo info;
  int rc;
  if (version == 3) {
    extra_info::V3Reader reader(&source, &info);
    rc = reader.ReadHeader();
  } else {
    extra_info::V2Reader reader(&source, &info);
    rc = reader.ReadHeader();
  }
  Require(rc == 0);
  Require(info.start >= 0 && info.start + info.size == static_cast<int64_t>(size));
  IOTool tool(&source);
  Require(tool.ReadHeader() == 0);
  for (const FrameInfo& frame : info.frames) {
    Require(frame.offset >= 0 && frame.length >= 0);
    Require(info.start + frame.offset + frame.length <= static_cast<int64_t>(size));
    ReadFrameBytes(tool, frame);
    uint8_t byte = 0;
    Require(tool.ReadFrame(frame, &byte, 1, frame.length) == -1);
  }
}

// Replaces the frame of type with new bytes; the trailer must then read back with the new frame
// and every other frame type unchanged.
void CheckUpdate(const uint8_t* data, size_t size, uint8_t type,
                 const std::vector<uint8_t>& bytes) {
  MemorySource source(data, static_cast<int>(size));
  IOTool tool(&source);
  Require(tool.ReadHeader() == 0);
  std::vector<std::vector<uint8_t>> before(256);
  std::vector<bool> had(256, false);
  for (int t = 0; t < 256; ++t) {
    FrameInfo info;
    if (t == type || tool.ReadFrameInfo(static_cast<uint8_t>(t), info) != 0) continue;
    had[t] = true;
    before[t] = ReadFrameBytes(tool, info);
  }
  FrameInfo info;
  info.type = type;
  info.version = 1;
  if (tool.UpdateFrame(info, bytes.data(), static_cast<int>(bytes.size())) != 0) return;

  IOTool fresh(&source);
  Require(fresh.ReadHeader() == 0);
  FrameInfo found;
  Require(fresh.ReadFrameInfo(type, found) == 0);
  Require(ReadFrameBytes(fresh, found) == bytes);
  for (int t = 0; t < 256; ++t) {
    if (!had[t]) continue;
    FrameInfo other;
    Require(fresh.ReadFrameInfo(static_cast<uint8_t>(t), other) == 0);
    Require(ReadFrameBytes(fresh, other) == before[t]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vlm::Configuration::GetInstance().minLevel = vlm::LOG_LEVEL_E + 1;  // keep the output readable
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  MemorySource source(data, static_cast<int>(size));
  IOTool tool(&source);
  if (tool.ReadHeader() != 0) {
    Require(tool.Version() == 0);
    return 0;
  }
  const int version = tool.Version();
  Require(version == 2 || version == 3);
  CheckIndex(data, size, version);

  // Reads at offsets and lengths taken from the input itself.
  if (size >= 9) {
    int32_t len = 0, offset = 0;
    std::memcpy(&len, data, 4);
    std::memcpy(&offset, data + 4, 4);
    FrameInfo info;
    if (tool.ReadFrameInfo(data[8], info) == 0 && len >= 0 && len <= info.length) {
      std::vector<uint8_t> buf(static_cast<size_t>(len));
      tool.ReadFrame(data[8], buf.data(), len, offset);
    }
  }

  // Writers: replace the metadata and the gyro frame with a slice of the input.
  const size_t n = 1 + size % 61;
  const std::vector<uint8_t> bytes(data, data + (n < size ? n : size));
  CheckUpdate(data, size, extra_info::FrameTypeMetadata, bytes);
  CheckUpdate(data, size, extra_info::FrameTypeGyro, bytes);
  if (version == 3) CheckUpdate(data, size, data[size / 2], bytes);
  return 0;
}
