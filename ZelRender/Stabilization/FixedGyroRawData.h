// Gyro records: one buffer of 56-byte motion items or 20-byte raw items per segment, handed to
// the stabiliser once, in batches.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "Source/RawDataBuffer.h"
#include "stabilizer/gyro_data.h"

namespace zelrender {

class GyroRawData {
 public:
  // (first item, item count, batch number across all buffers, stop flag).
  using Callback = std::function<void(void*, size_t, size_t, bool&)>;

  GyroRawData(vlm::Stabilizer::GYROTYPE type, double timeOffsetMs)
      : gyroType_(type), timeOffsets_{timeOffsetMs} {}
  GyroRawData(vlm::Stabilizer::GYROTYPE type, std::vector<double> timeOffsetsMs)
      : gyroType_(type), timeOffsets_(std::move(timeOffsetsMs)) {}
  virtual ~GyroRawData() = default;

  virtual bool Consume(size_t batchLimit, const Callback& callback) = 0;
  virtual size_t Size() = 0;
  virtual void InterruptIO() = 0;
  virtual bool IsStream() = 0;
  virtual std::vector<std::shared_ptr<RawDataBufferBase>> GetRawBuffer() const = 0;
  // Reserved; no caller reads it.
  virtual int Reserved() = 0;

  vlm::Stabilizer::GYROTYPE GyroType() const { return gyroType_; }
  const std::vector<double>& TimeOffsets() const { return timeOffsets_; }

 protected:
  vlm::Stabilizer::GYROTYPE gyroType_;
  std::vector<double> timeOffsets_;
};

class FixGyroData final : public GyroRawData {
 public:
  FixGyroData(vlm::Stabilizer::GYROTYPE type, double timeOffsetMs,
              std::shared_ptr<RawDataBufferBase> buffer);
  // Consecutive segments read as file regions lose the items that overlap the segment before.
  FixGyroData(vlm::Stabilizer::GYROTYPE type, std::vector<double> timeOffsetsMs,
              std::vector<std::shared_ptr<RawDataBufferBase>> buffers);

  // Null when a buffer holds items of neither gyro size.
  static std::shared_ptr<FixGyroData> Make(vlm::Stabilizer::GYROTYPE type,
                                           std::vector<double> timeOffsetsMs,
                                           std::vector<std::shared_ptr<RawDataBufferBase>> buffers);

  // Every item of every buffer, once: the buffers are empty afterwards.
  bool Consume(size_t batchLimit, const Callback& callback) override;
  size_t Size() override;
  void InterruptIO() override;
  bool IsStream() override;
  std::vector<std::shared_ptr<RawDataBufferBase>> GetRawBuffer() const override {
    return buffers_;
  }
  int Reserved() override { return 0; }

 private:
  void UpdateStreamBufOffset();

  std::vector<std::shared_ptr<RawDataBufferBase>> buffers_;
};

}  // namespace zelrender
