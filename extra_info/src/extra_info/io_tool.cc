/*
 * Ties one byte source to a reader, a writer and the frame index they share. ReadHeader detects
 * the version of an existing trailer, while SetupNewFrameInfo starts an empty one; either must
 * succeed before frames are read or written. After that the calls are passed to the reader or
 * writer of that version, and their codes are returned unchanged.
 */
#include "extra_info/io_tool.h"

#include "logging/llog.h"

namespace extra_info {

IOTool::IOTool(IOSource* source) : source_(source) {}

IOTool::~IOTool() {
  info_.reset();
  writer_.reset();
  reader_.reset();
}

int IOTool::ReadHeader() {
  int version = 0;
  // When neither probe succeeds, the function returns before touching info_, so a trailer opened
  // earlier stays usable.
  if (V3Reader::Probe(source_) == 0) {
    version = Version3;
  } else if (V2Reader::Probe(source_) == 0) {
    version = Version2;
  } else {
    return kErrNoTrailer;
  }
  // The reader and writer are built on the raw pointer from info_, so both must be rebuilt
  // whenever info_ is replaced.
  info_.reset(new ExtraInfo());
  info_->version = version;
  SetupReader(version);
  SetupWriter(version);
  const int rc = reader_->ReadHeader();
  if (rc == 0) return kOk;
  // The index may be half built here, so all three go and Version() reports 0 again.
  info_.reset();
  reader_.reset();
  writer_.reset();
  return rc;
}

int IOTool::SetupNewFrameInfo(int version) {
  int64_t size = 0;
  const int rc = source_->GetSize(&size);
  if (rc != 0) return rc;
  info_.reset(new ExtraInfo());
  info_->version = version;
  // The new trailer begins at the current end of the source, so the existing content stays in
  // front of it.
  info_->start = size;
  SetupWriter(version);
  const int setup = writer_->SetupHeader();
  SetupReader(version);
  return setup;
}

void IOTool::SetupReader(int version) {
  LCHECK(version == (int)extra_info::EExtraInfoVersion::Version2 ||
         (int)version == extra_info::EExtraInfoVersion::Version3);
  if (version == Version3) {
    reader_.reset(new V3Reader(source_, info_.get()));
  } else {
    reader_.reset(new V2Reader(source_, info_.get()));
  }
}

void IOTool::SetupWriter(int version) {
  LCHECK(version == (int)extra_info::EExtraInfoVersion::Version2 ||
         version == (int)extra_info::EExtraInfoVersion::Version3);
  if (version == Version3) {
    writer_.reset(new V3Writer(source_, info_.get()));
  } else {
    writer_.reset(new V2Writer(source_, info_.get()));
  }
}

int IOTool::ReadFrame(uint8_t type, uint8_t* buf, int len, int offset) {
  LCHECK(!!reader_);
  return reader_->ReadFrame(type, buf, len, offset);
}

int IOTool::ReadFrame(const FrameInfo& info, uint8_t* buf, int len, int offset) {
  LCHECK(!!reader_);
  return reader_->ReadFrame(info, buf, len, offset);
}

int IOTool::ReadFrameInfo(uint8_t type, FrameInfo& out) {
  if (!info_) return kErrFrame;
  const auto found = FindLastFrame(info_->frames, type);
  if (found == info_->frames.end()) return kErrFrame;
  out = *found;
  return kOk;
}

int IOTool::WriteFrame(FrameInfo& info, const uint8_t* data, int len) {
  // This test comes first, so an empty frame succeeds even before a writer exists.
  if (len == 0) return kOk;
  if (!writer_) return kErrFrame;
  return writer_->WriteFrame(info, data, len);
}

int IOTool::UpdateFrame(FrameInfo& info, const uint8_t* data, int len) {
  if (!writer_) return kErrFrame;
  // Refuse before erasing: a replacement the writer cannot take must not cost the old frame.
  int rc = writer_->CheckFrame(info, data, len);
  if (rc != 0) return rc;
  // Erasing comes before writing because EraseFrames goes by type and would also remove a
  // replacement already written.
  rc = writer_->EraseFrames(info.type);
  if (rc != 0) return rc;
  return writer_->WriteFrame(info, data, len);
}

int IOTool::Version() const { return info_ ? info_->version : 0; }

int64_t IOTool::ExtraInfoStartPos() const { return info_ ? info_->start : 0; }

}  // namespace extra_info
