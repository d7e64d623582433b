// Exposure records: one per captured video frame, with its system timestamp and shutter time.
// They map a frame's video time to the system time it was exposed at.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "av_toolbox/MediaPosition.h"
#include "Source/RawDataBuffer.h"
#include "Stabilization/RawDataItems.h"

namespace zelrender {

class ExposureRawData {
 public:
  explicit ExposureRawData(double timeOffsetMs) : exposureTimeOffsets_{timeOffsetMs} {}
  explicit ExposureRawData(std::vector<double> timeOffsetsMs)
      : exposureTimeOffsets_(std::move(timeOffsetsMs)) {}

  // Seconds of shutter at system time t (ms).
  virtual double GetShutterSpeed(double systemMs) = 0;
  virtual size_t Size() const = 0;
  virtual void InterruptIO() = 0;
  virtual std::shared_ptr<RawDataMemBuffer> GetRawBuffer() const = 0;
  // System time (ms) of the frame at a video time; NaN when the time is no frame position.
  virtual double SystemTimestampMsFromVideoPts(const vlm::IdxTimed& frame) const = 0;

  std::vector<double> GetExposureTimeOffsetListMs() const { return exposureTimeOffsets_; }
  // The nominal rate; stored as the real (NTSC) rate. Required before video-time queries.
  void SetFrameRate(double fps);

 protected:
  ~ExposureRawData() = default;

  std::optional<double> frameRate_;
  std::vector<double> exposureTimeOffsets_;
};

class FixedExposureRawData final : public ExposureRawData {
 public:
  // The buffer must hold at least one 16-byte item (a fatal check otherwise; see Make).
  FixedExposureRawData(double timeOffsetMs, std::shared_ptr<RawDataMemBuffer> buffer,
                       double timestampScale);
  FixedExposureRawData(std::vector<double> timeOffsetsMs,
                       std::shared_ptr<RawDataMemBuffer> buffer, double timestampScale);

  // Null for camera data that cannot make a record: no buffer, another item size, no item.
  static std::shared_ptr<FixedExposureRawData> Make(std::vector<double> timeOffsetsMs,
                                                    std::shared_ptr<RawDataMemBuffer> buffer,
                                                    double timestampScale);

  double GetShutterSpeed(double systemMs) override;
  size_t Size() const override { return buffer_->Count(); }
  void InterruptIO() override { buffer_->InterruptIO(); }
  std::shared_ptr<RawDataMemBuffer> GetRawBuffer() const override { return buffer_; }
  double SystemTimestampMsFromVideoPts(const vlm::IdxTimed& frame) const override;

  // Index of the item whose timestamp (raw units) is nearest v; a tie goes to the later one.
  static int32_t NearestIndexToExposureTimeOffset(double v, RawDataBufferBase& buffer);
  const std::vector<int32_t>& FirstFrameIndexOffsets() const { return firstFrameIndexOffset_; }

 private:
  void FindFirstFrameIdxOffset();
  bool ReadItem(size_t index, RawExposureItem* item) const;

  std::shared_ptr<RawDataMemBuffer> buffer_;
  double timestampScale_;
  std::vector<int32_t> firstFrameIndexOffset_;
  std::mutex mutex_;
};

}  // namespace zelrender
