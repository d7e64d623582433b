/*
 * Turns the bytes of one gyro frame into records handed out one at a time. ParseFromBuffer stores
 * the run, unwrapped by the serializer or copied as it is, and counts its whole records; ReadNext
 * then copies the record at the cursor and advances. The raw flag fixes the record size at
 * construction, and a read for the other record kind fails without moving the cursor.
 */
#include "extra_info/gyro_data_parser.h"

#include <cstring>
#include <new>
#include <utility>

namespace extra_info {

GyroDataParser::GyroDataParser(bool raw, int64_t time_offset)
    : time_offset_(time_offset),
      raw_(raw),
      record_size_(raw ? sizeof(RawGyroItem) : sizeof(MotionItem)) {}

GyroDataParser::GyroDataParser(std::shared_ptr<GyroDataSerializer> serializer, bool raw)
    : serializer_(std::move(serializer)),
      raw_(raw),
      record_size_(raw ? sizeof(RawGyroItem) : sizeof(MotionItem)) {}

GyroDataParser::~GyroDataParser() = default;

bool GyroDataParser::ParseFromBuffer(const std::vector<uint8_t>&& frame) {
  try {
    if (serializer_) {
      if (!serializer_->Deserialize(frame, records_, &time_offset_, &gyro_type_)) return false;
      count_ = records_.size() / record_size_;
      return true;
    }
    records_ = frame;
  } catch (const std::bad_alloc&) {
    return false;
  }
  count_ = records_.size() / record_size_;
  // A zero offset counts as unset and becomes the first record's timestamp; count_ > 0 ensures
  // those eight bytes exist.
  if (time_offset_ == 0 && count_ > 0) std::memcpy(&time_offset_, records_.data(), sizeof(int64_t));
  return true;
}

std::vector<uint8_t>& GyroDataParser::TakeGyroBuffer() { return records_; }

bool GyroDataParser::ReadRecord(void* item, uint64_t item_size) {
  if (record_size_ != item_size || cursor_ < 0 || cursor_ == INT32_MAX) return false;
  // With cursor_ 2 and 56-byte records, end is 168 and the record starts at 112; a partial record
  // at the tail is refused.
  const uint64_t end = (static_cast<uint64_t>(cursor_) + 1) * record_size_;
  if (records_.size() < end) return false;
  const uint8_t* record = records_.data() + (end - record_size_);
  std::memcpy(item, record, record_size_);
  std::memcpy(&last_timestamp_, record, sizeof(int64_t));
  ++cursor_;
  return true;
}

bool GyroDataParser::ReadNext(MotionItem* item) { return ReadRecord(item, sizeof(MotionItem)); }

bool GyroDataParser::ReadNext(RawGyroItem* item) { return ReadRecord(item, sizeof(RawGyroItem)); }

}  // namespace extra_info
