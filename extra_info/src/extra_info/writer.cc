#include "extra_info/writer.h"

#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include "extra_info/byte_order.h"
#include "logging/llog.h"

namespace extra_info {

namespace {

// Writes len bytes at pos (-1 appends); an empty write touches nothing.
int WriteAt(IOSource* source, const uint8_t* data, int64_t len, int64_t pos) {
  if (len == 0) return kOk;
  return source->Write(data, static_cast<int>(len), pos);
}

// Reads len bytes at pos into out, which is resized to len.
int ReadInto(IOSource* source, std::vector<uint8_t>* out, int64_t len, int64_t pos) {
  if (len < 0 || len > kMaxTrailerSize) return kErrFrame;
  try {
    out->resize(static_cast<size_t>(len));
  } catch (const std::bad_alloc&) {
    return kErrFrame;
  }
  if (len == 0) return kOk;
  return source->Read(out->data(), static_cast<int>(len), pos);
}

std::list<FrameInfo>::iterator FindFirst(std::list<FrameInfo>& frames, uint8_t type) {
  for (auto it = frames.begin(); it != frames.end(); ++it) {
    if (it->type == type) return it;
  }
  return frames.end();
}

}  // namespace

// ---- version 3 -------------------------------------------------------------------------------

int V3Writer::SetupHeader() {
  FrameInfo metadata;
  metadata.type = FrameTypeMetadata;
  metadata.version = 1;
  return WriteFrame(metadata, nullptr, 0);
}

int V3Writer::CheckFrame(const FrameInfo&, const uint8_t* data, int len) {
  if (len < 0 || (len > 0 && data == nullptr)) {
    LLOG(E) << "write frame error.";
    return kErrFrame;
  }
  return kOk;
}

int V3Writer::WriteFrame(FrameInfo& info, const uint8_t* data, int len) {
  int rc = CheckFrame(info, data, len);
  if (rc != 0) return rc;
  const int64_t frames_end = info_->size > 0 ? info_->size - kTailSizeV3 : info_->size;
  if (frames_end + len + kFrameRecordSizeV3 + kTailSizeV3 > kMaxTrailerSize) {
    LLOG(E) << "write frame error.";
    return kErrFrame;
  }
  if (info_->size > 0) {
    rc = source_->Truncate(info_->start + info_->size - kTailSizeV3);
    if (rc != 0) return rc;
    info_->size -= kTailSizeV3;
  }
  info.length = len;
  info.offset = info_->size;
  rc = WriteAt(source_, data, len, -1);
  if (rc != 0) return rc;
  info_->size += len + kFrameRecordSizeV3;
  uint8_t record[kFrameRecordSizeV3];
  record[0] = info.version;
  record[1] = info.type;
  StoreLE<int32_t>(record + 2, len);
  rc = WriteAt(source_, record, kFrameRecordSizeV3, -1);
  if (rc != 0) return rc;
  info_->frames.push_back(info);
  return AppendTail();
}

int V3Writer::WriteFrame(FrameInfo&, const std::istream*) { return kErrFrame; }

int V3Writer::AppendTail() {
  uint8_t tail[kTailSizeV3] = {};
  const int32_t total = info_->size + kTailSizeV3;
  StoreLE<uint32_t>(tail + 32, static_cast<uint32_t>(total));
  StoreLE<uint32_t>(tail + 36, static_cast<uint32_t>(Version3));
  std::memcpy(tail + 40, kExtraInfoMagic, kMagicSize);
  const int rc = WriteAt(source_, tail, kTailSizeV3, -1);
  if (rc == 0) info_->size = total;
  return rc;
}

int V3Writer::EraseFrame(uint8_t type) {
  auto it = FindFirst(info_->frames, type);
  if (it == info_->frames.end()) return kOk;
  return EraseFrame(it);
}

int V3Writer::EraseFrames(uint8_t type) {
  for (;;) {
    auto it = FindFirst(info_->frames, type);
    if (it == info_->frames.end()) return kOk;
    const int rc = EraseFrame(it);
    if (rc != 0) return rc;
  }
}

int V3Writer::EraseFrame(std::list<FrameInfo>::iterator frame) {
  // Later frames with their records move down over the removed one: read them all first.
  std::vector<uint8_t> moved;
  const auto next = std::next(frame);
  if (next != info_->frames.end()) {
    const FrameInfo& last = info_->frames.back();
    const int64_t from = next->offset;
    const int64_t to = static_cast<int64_t>(last.offset) + last.length + kFrameRecordSizeV3;
    const int rc = ReadInto(source_, &moved, to - from, info_->start + from);
    if (rc != 0) return rc;
  }
  const int32_t offset = frame->offset;
  const int32_t removed = frame->length + kFrameRecordSizeV3;
  int rc = source_->Truncate(info_->start + offset);
  if (rc != 0) return rc;
  auto later = info_->frames.erase(frame);
  info_->size = offset;
  if (!moved.empty()) {
    rc = WriteAt(source_, moved.data(), static_cast<int64_t>(moved.size()), info_->start + offset);
    if (rc != 0) return rc;
    info_->size += static_cast<int32_t>(moved.size());
    for (; later != info_->frames.end(); ++later) later->offset -= removed;
  }
  return AppendTail();
}

// ---- version 2 -------------------------------------------------------------------------------

int V2Writer::SetupHeader() {
  uint8_t tail[kTailSizeV2] = {};
  StoreLE<int32_t>(tail, 0);
  StoreLE<uint32_t>(tail + 4, static_cast<uint32_t>(Version2));
  std::memcpy(tail + 8, kExtraInfoMagic, kMagicSize);
  // size stays 0: the first metadata frame overwrites this empty tail.
  return WriteAt(source_, tail, kTailSizeV2, info_->start);
}

int V2Writer::CheckFrame(const FrameInfo& info, const uint8_t* data, int len) {
  if (data == nullptr || len <= 0) {
    LLOG(E) << "write frame error.";
    return kErrFrame;
  }
  if (info.type != FrameTypeGyro && info.type != FrameTypeMetadata) {
    LLOG(E) << "only support writing metadata and gyro";
    return kErrFrame;
  }
  return kOk;
}

int V2Writer::WriteFrame(FrameInfo& info, const uint8_t* data, int len) {
  const int rc = CheckFrame(info, data, len);
  if (rc != 0) return rc;
  if (info.type == FrameTypeGyro) return WriteGyroFrame(info, data, len);
  return WriteMetadataFrame(info, data, len);
}

int V2Writer::WriteFrame(FrameInfo&, const std::istream*) { return kErrFrame; }

int V2Writer::WriteMetadataFrame(FrameInfo& info, const uint8_t* data, int len) {
  if (len < 0 || (len > 0 && data == nullptr) ||
      static_cast<int64_t>(info_->size) + len + kTailSizeV2 > kMaxTrailerSize) {
    LLOG(E) << "write frame error.";
    return kErrFrame;
  }
  int rc = WriteAt(source_, data, len, info_->start + info_->size);
  if (rc != 0) return rc;
  info.length = len;
  info.offset = info_->size;
  info_->size += len;
  uint8_t tail[kTailSizeV2];
  StoreLE<int32_t>(tail, len);
  StoreLE<uint32_t>(tail + 4, static_cast<uint32_t>(Version2));
  std::memcpy(tail + 8, kExtraInfoMagic, kMagicSize);
  rc = WriteAt(source_, tail, kTailSizeV2, info_->start + info_->size);
  if (rc != 0) return rc;
  info_->size += kTailSizeV2;
  info_->frames.push_back(info);
  return kOk;
}

int V2Writer::WriteGyroFrame(FrameInfo& info, const uint8_t* data, int len) {
  if (len < 0 || (len > 0 && data == nullptr)) {
    LLOG(E) << "write frame error.";
    return kErrFrame;
  }
  // The metadata goes behind the new gyro block: keep its bytes before anything is written.
  auto metadata = FindLastFrame(info_->frames, FrameTypeMetadata);
  const bool has_metadata = metadata != info_->frames.end();
  std::vector<uint8_t> metadata_bytes;
  FrameInfo saved;
  if (has_metadata) {
    saved = *metadata;
    const int rc = ReadInto(source_, &metadata_bytes, saved.length, info_->start + saved.offset);
    if (rc != 0) return rc;
  }
  const int64_t needed = static_cast<int64_t>(info_->size) + len + kGyroBlockTailSizeV2 +
                         (has_metadata ? saved.length + kTailSizeV2 : 0);
  if (needed > kMaxTrailerSize) {
    LLOG(E) << "write frame error.";
    return kErrFrame;
  }
  if (has_metadata) info_->frames.erase(metadata);

  int rc = WriteAt(source_, data, len, info_->start + info_->size);
  if (rc != 0) return rc;
  info.length = len;
  info.offset = info_->size;
  info_->size += len;
  uint8_t gyro_tail[kGyroBlockTailSizeV2] = {};
  StoreLE<int32_t>(gyro_tail, len);
  std::memcpy(gyro_tail + 12, kGyroBlockMagic, kMagicSize);
  rc = WriteAt(source_, gyro_tail, kGyroBlockTailSizeV2, info_->start + info_->size);
  if (rc != 0) return rc;
  info_->size += kGyroBlockTailSizeV2;
  info_->frames.push_back(info);

  if (!has_metadata) return kOk;
  FrameInfo again;
  again.type = saved.type;
  again.version = saved.version;
  return WriteMetadataFrame(again, metadata_bytes.data(), static_cast<int>(metadata_bytes.size()));
}

int V2Writer::EraseFrame(uint8_t type) {
  auto it = FindFirst(info_->frames, type);
  if (it == info_->frames.end()) return kOk;
  return EraseFrame(it);
}

int V2Writer::EraseFrames(uint8_t type) {
  for (;;) {
    auto it = FindFirst(info_->frames, type);
    if (it == info_->frames.end()) return kOk;
    const int rc = EraseFrame(it);
    if (rc != 0) return rc;
  }
}

int V2Writer::EraseFrame(std::list<FrameInfo>::iterator frame) {
  // Removing the gyro block moves the metadata with its tail down: read them first.
  auto metadata = FindFirst(info_->frames, FrameTypeMetadata);
  std::vector<uint8_t> kept;
  if (frame->type == FrameTypeGyro && metadata != info_->frames.end()) {
    const int rc = ReadInto(source_, &kept, static_cast<int64_t>(metadata->length) + kTailSizeV2,
                            info_->start + metadata->offset);
    if (rc != 0) return rc;
  }
  const int32_t offset = frame->offset;
  int rc = source_->Truncate(info_->start + offset);
  if (rc != 0) return rc;
  info_->frames.erase(frame);
  info_->size = offset;
  if (!kept.empty()) {
    rc = WriteAt(source_, kept.data(), static_cast<int64_t>(kept.size()), info_->start + offset);
    if (rc != 0) return rc;
    info_->size += static_cast<int32_t>(kept.size());
    metadata->offset = offset;
  }
  return kOk;
}

}  // namespace extra_info
