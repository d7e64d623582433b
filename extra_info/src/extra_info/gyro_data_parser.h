// Gyro frames (type 3): a run of fixed-size records, carried as they are in version-3 trailers
// and wrapped in a PBExtraData message in version-2 trailers (a GyroDataSerializer unwraps it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace extra_info {

#pragma pack(push, 1)
// 56 bytes: timestamp, then six motion values carried unchanged.
struct MotionItem {
  int64_t timestamp;
  double values[6];
};
// 20 bytes: timestamp, then raw sensor values carried unchanged.
struct RawGyroItem {
  int64_t timestamp;
  uint8_t raw[12];
};
#pragma pack(pop)
static_assert(sizeof(MotionItem) == 56, "MotionItem is a 56-byte record");
static_assert(sizeof(RawGyroItem) == 20, "RawGyroItem is a 20-byte record");

class GyroDataSerializer {
 public:
  virtual ~GyroDataSerializer() = default;
  // Fills records with the run carried by frame and stores the message's time offset and type.
  virtual bool Deserialize(const std::vector<uint8_t>& frame, std::vector<uint8_t>& records,
                           int64_t* time_offset, int* gyro_type) = 0;
  // Wraps a run into frame bytes.
  virtual bool Serialize(const std::vector<uint8_t>& records, int64_t time_offset, int gyro_type,
                         std::string& frame) = 0;
};

// Made for one frame: constructed, given its bytes, read record by record or emptied.
class GyroDataParser {
 public:
  GyroDataParser(bool raw, int64_t time_offset);
  GyroDataParser(std::shared_ptr<GyroDataSerializer> serializer, bool raw);
  virtual ~GyroDataParser();

  // Takes in the frame bytes; fails only when the serializer does. A second call replaces the
  // run without resetting the cursor.
  bool ParseFromBuffer(const std::vector<uint8_t>&& frame);
  // The run itself; the caller may move it out.
  std::vector<uint8_t>& TakeGyroBuffer();
  // The record at the cursor; false at the end of the run or for the other record kind.
  bool ReadNext(MotionItem* item);
  bool ReadNext(RawGyroItem* item);

  uint64_t Count() const { return count_; }
  int64_t TimeOffset() const { return time_offset_; }
  int GyroType() const { return gyro_type_; }
  int64_t LastTimestamp() const { return last_timestamp_; }
  bool IsRaw() const { return raw_; }

 private:
  bool ReadRecord(void* item, uint64_t item_size);

  std::vector<uint8_t> records_;
  uint64_t count_ = 0;
  int64_t time_offset_ = 0;
  int32_t gyro_type_ = -1;
  int32_t cursor_ = 0;
  int64_t last_timestamp_ = 0;
  std::shared_ptr<GyroDataSerializer> serializer_;
  bool raw_ = false;
  uint64_t record_size_ = 56;
};

}  // namespace extra_info
