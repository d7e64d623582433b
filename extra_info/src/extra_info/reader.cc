/*
 * Locates the trailer at the end of a source, builds an index of its frames and answers reads from
 * that index. ReadHeader has to run first: it decodes the fixed-size tail, sets info_->start and
 * info_->size and fills info_->frames. The frame reads then look a frame up there and turn its
 * trailer-relative offset into a source position. Version 3 walks its frame records backwards from
 * the tail, while version 2 knows at most two frames, the metadata and a gyro block in front of
 * it.
 */
#include "extra_info/reader.h"

#include <cstring>

#include "extra_info/byte_order.h"
#include "logging/llog.h"

namespace extra_info {

namespace {

// Reads the last n bytes of the source into buf; stores the source size.
int ReadTail(IOSource* source, uint8_t* buf, int n, int64_t* size) {
  int rc = source->GetSize(size);
  if (rc != 0) return rc;
  return source->Read(buf, n, *size - n);
}

// The tail carries the total trailer size at byte 32, the version at 36 and the magic at 40, with
// little-endian integers. Magic and version must both match.
bool IsTailV3(const uint8_t* tail) {
  return std::memcmp(tail + 40, kExtraInfoMagic, kMagicSize) == 0 &&
         LoadLE<uint32_t>(tail + 36) == static_cast<uint32_t>(Version3);
}

// Here the metadata length sits at byte 0, the version at 4 and the magic at 8.
bool IsTailV2(const uint8_t* tail) {
  return std::memcmp(tail + 8, kExtraInfoMagic, kMagicSize) == 0 &&
         LoadLE<uint32_t>(tail + 4) == static_cast<uint32_t>(Version2);
}

}  // namespace

const FrameInfo* IReader::FindLast(uint8_t type) const {
  // The result points into info_->frames, so it is valid only while that element stays in the
  // index.
  const auto it = FindLastFrame(info_->frames, type);
  return it == info_->frames.end() ? nullptr : &*it;
}

int IReader::ReadInside(const FrameInfo& frame, uint8_t* buf, int len, int offset) {
  // The sum is widened to 64 bits so that a large offset plus len cannot wrap around. For a frame
  // of 100 bytes, offset 90 with len 10 passes and len 11 is refused.
  if (offset < 0 || len < 0 || static_cast<int64_t>(offset) + len > frame.length) {
    LLOG(E) << "read frame out of range.";
    return kErrFrame;
  }
  return source_->Read(buf, len, info_->start + frame.offset + offset);
}

// ---- version 3 -------------------------------------------------------------------------------

int V3Reader::Probe(IOSource* source) {
  uint8_t tail[kTailSizeV3];
  int64_t size = 0;
  const int rc = ReadTail(source, tail, kTailSizeV3, &size);
  if (rc != 0) return rc;
  // Only magic and version count here; a tail with a total of zero passes Probe and is refused by
  // ReadHeader.
  return IsTailV3(tail) ? kOk : kErrDamagedTail;
}

int V3Reader::ReadHeader() {
  uint8_t tail[kTailSizeV3];
  int64_t file_size = 0;
  int rc = ReadTail(source_, tail, kTailSizeV3, &file_size);
  if (rc != 0) return rc;
  const int64_t total = LoadLE<uint32_t>(tail + 32);
  if (!IsTailV3(tail) || total == 0) return kErrDamagedTail;
  // The trailer must hold its own tail, fit in the file and in the 32-bit layout.
  if (total < kTailSizeV3 || total > file_size || total > kMaxTrailerSize) return kErrDamagedTail;

  info_->start = file_size - total;
  info_->size = static_cast<int32_t>(total);
  // p marks the end of the part not yet walked; it starts where the tail begins and moves towards
  // info_->start.
  int64_t p = file_size - kTailSizeV3;
  while (p > info_->start) {
    // Each record and its data must lie inside the trailer; a damaged record ends the walk and
    // keeps the frames found behind it.
    if (info_->frames.size() >= kMaxFrames) return kOk;
    if (p - kFrameRecordSizeV3 < info_->start) return kOk;
    p -= kFrameRecordSizeV3;
    uint8_t record[kFrameRecordSizeV3];
    rc = source_->Read(record, kFrameRecordSizeV3, p);
    if (rc != 0) return rc;
    const int32_t length = LoadLE<int32_t>(record + 2);
    // A negative length would move p forwards again, so it ends the walk before it is used.
    if (length < 0 || length > total) return kOk;
    if (p - length < info_->start) return kOk;
    FrameInfo frame;
    frame.type = record[1];
    frame.version = record[0];
    // The data lies directly in front of its record. With start 800, p 900 and length 60, the
    // offset is 40 and the walk goes on at 840.
    frame.offset = static_cast<int32_t>(p - length - info_->start);
    frame.length = length;
    // The walk meets the last frame first, so pushing to the front leaves the index in file order,
    // which FindLast relies on.
    info_->frames.push_front(frame);
    p -= length;
  }
  return kOk;
}

int V3Reader::ReadFrame(uint8_t type, uint8_t* buf, int len, int offset) {
  const FrameInfo* frame = FindLast(type);
  if (frame == nullptr) {
    LLOG(E) << "no frame found. type: " << static_cast<char>(type);
    return kErrFrame;
  }
  return ReadInside(*frame, buf, len, offset);
}

int V3Reader::ReadFrame(const FrameInfo& info, uint8_t* buf, int len, int offset) {
  for (const FrameInfo& frame : info_->frames) {
    // Type and offset together pick one of several frames of a type; the range check then uses the
    // indexed length, not info.length.
    if (frame.type == info.type && frame.offset == info.offset) {
      return ReadInside(frame, buf, len, offset);
    }
  }
  LLOG(E) << "no frame found. type: " << static_cast<char>(info.type) << " offset: " << info.offset;
  return kErrFrame;
}

int V3Reader::ReadFrame(uint8_t type, std::istream* stream) {
  const FrameInfo* frame = FindLast(type);
  if (frame == nullptr) {
    LLOG(E) << "no frame found. type: " << static_cast<char>(type);
    return kErrFrame;
  }
  if (stream == nullptr) return kErrFrame;
  stream->seekg(info_->start + frame->offset);
  return kOk;
}

int V3Reader::ReadExtraInfo(uint8_t* buf, uint8_t len) {
  return source_->Read(buf, len, info_->start);
}

// ---- version 2 -------------------------------------------------------------------------------

int V2Reader::Probe(IOSource* source) {
  uint8_t tail[kTailSizeV2];
  int64_t size = 0;
  const int rc = ReadTail(source, tail, kTailSizeV2, &size);
  if (rc != 0) return rc;
  return IsTailV2(tail) ? kOk : kErrDamagedTail;
}

int V2Reader::ReadHeader() {
  uint8_t tail[kTailSizeV2];
  int64_t file_size = 0;
  const int rc = ReadTail(source_, tail, kTailSizeV2, &file_size);
  if (rc != 0) return rc;
  if (!IsTailV2(tail)) return kErrDamagedTail;
  const int64_t metadata_length = LoadLE<int32_t>(tail);
  // Computed in 64 bits, since a length near the 32-bit maximum plus the tail would overflow an
  // int.
  const int64_t size = metadata_length + kTailSizeV2;
  // The metadata must lie inside the file and the 32-bit layout.
  if (metadata_length < 0 || size > file_size || size > kMaxTrailerSize) return kErrDamagedTail;

  info_->size = static_cast<int32_t>(size);
  info_->start = file_size - size;
  FrameInfo metadata;
  metadata.type = FrameTypeMetadata;
  metadata.version = 2;
  metadata.offset = 0;
  metadata.length = static_cast<int32_t>(metadata_length);
  info_->frames.push_back(metadata);

  if (info_->start < kGyroBlockTailSizeV2) return kOk;
  uint8_t gyro_tail[kGyroBlockTailSizeV2];
  // The gyro block is optional, so a failed read or a different magic leaves a valid index with
  // metadata alone.
  if (source_->Read(gyro_tail, kGyroBlockTailSizeV2, info_->start - kGyroBlockTailSizeV2) != 0 ||
      std::memcmp(gyro_tail + 12, kGyroBlockMagic, kMagicSize) != 0) {
    return kOk;
  }
  const int64_t gyro_length = LoadLE<int32_t>(gyro_tail);
  // A gyro length that does not fit in front of the metadata is no gyro block.
  const int64_t block = gyro_length + kGyroBlockTailSizeV2;
  if (gyro_length <= 0 || block > info_->start || size + block > kMaxTrailerSize) return kOk;

  // The trailer grows forwards to take in the block. With a file of 1000, size 100 and block 300,
  // start moves from 900 to 600, and the metadata offset becomes 300 to keep naming the same
  // bytes.
  info_->size = static_cast<int32_t>(size + block);
  info_->start = file_size - info_->size;
  info_->frames.back().offset = static_cast<int32_t>(block);
  FrameInfo gyro;
  gyro.type = FrameTypeGyro;
  gyro.version = 1;
  gyro.offset = 0;
  gyro.length = static_cast<int32_t>(gyro_length);
  info_->frames.push_front(gyro);
  return kOk;
}

int V2Reader::ReadFrame(uint8_t type, uint8_t* buf, int len, int offset) {
  const FrameInfo* frame = FindLast(type);
  if (frame == nullptr) {
    LLOG(E) << "no frame found. type: " << static_cast<char>(type);
    return kErrFrame;
  }
  return ReadInside(*frame, buf, len, offset);
}

int V2Reader::ReadFrame(const FrameInfo& info, uint8_t* buf, int len, int offset) {
  return ReadFrame(info.type, buf, len, offset);
}

int V2Reader::ReadFrame(uint8_t type, std::istream* stream) {
  const FrameInfo* frame = FindLast(type);
  if (frame == nullptr) {
    LLOG(I) << "no frame found. type: " << static_cast<char>(type);
    return kErrFrame;
  }
  if (stream == nullptr) return kErrFrame;
  stream->seekg(info_->start + frame->offset);
  return kOk;
}

int V2Reader::ReadExtraInfo(uint8_t* buf, uint8_t len) {
  return source_->Read(buf, len, info_->start);
}

}  // namespace extra_info
