// Timelapse records: the system timestamp of every captured timelapse frame, mapping video
// times to capture times and back.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "Source/RawDataBuffer.h"
#include "Stabilization/RawDataItems.h"

namespace zelrender {

class TimelapseRawData {
 public:
  explicit TimelapseRawData(double frameRate) : frameRate_(frameRate) {}
  virtual ~TimelapseRawData() = default;

  virtual double SystemTimestampFromVideoPts(double videoMs) = 0;
  virtual double SystemTimestampToVideoPts(double systemMs) = 0;
  virtual std::shared_ptr<RawDataMemBuffer> GetRawBuffer() const = 0;
  virtual size_t Size() const = 0;
  virtual std::vector<double> TimeList() const = 0;
  virtual double Interval() const = 0;  // seconds
  virtual void InterruptIO() = 0;

  double FrameRate() const { return frameRate_; }
  void SetFirstTimestamp(double ms) { firstTimestamp_ = ms; }
  double FirstTimestamp() const { return firstTimestamp_; }

 protected:
  double frameRate_;
  double firstTimestamp_ = -1.0;
};

class FixedTimelapseRawData final : public TimelapseRawData {
 public:
  // The buffer must hold 8-byte items (a fatal check otherwise; see Make).
  FixedTimelapseRawData(double frameRate, std::shared_ptr<RawDataMemBuffer> buffer);
  // Null without a buffer of at least one whole 8-byte item.
  static std::shared_ptr<FixedTimelapseRawData> Make(double frameRate,
                                                     std::shared_ptr<RawDataMemBuffer> buffer);

  // Answers the input when it names no record.
  double SystemTimestampFromVideoPts(double videoMs) override;
  double SystemTimestampToVideoPts(double systemMs) override;
  std::shared_ptr<RawDataMemBuffer> GetRawBuffer() const override { return buffer_; }
  size_t Size() const override { return buffer_->Count(); }
  std::vector<double> TimeList() const override;
  double Interval() const override;
  void InterruptIO() override { buffer_->InterruptIO(); }

  // Raw units per ms: 1000 for microsecond timestamps; set by the creator.
  void SetTimestampScale(double scale) { timestampScale_ = scale; }

 private:
  bool Timestamp(size_t index, double* ts) const;

  std::shared_ptr<RawDataMemBuffer> buffer_;
  double timestampScale_ = 1.0;
  std::mutex mutex_;
};

}  // namespace zelrender
