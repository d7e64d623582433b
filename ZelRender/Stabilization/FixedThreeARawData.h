// 3A records: the render library reads their timestamp (ms) and ISO value.
#pragma once

#include <memory>

#include "Source/RawDataBuffer.h"
#include "Stabilization/RawDataItems.h"

namespace zelrender {

class ThreeARawData {
 public:
  virtual ~ThreeARawData() = default;
  virtual bool GetItem(double ms, RawThreeAItem& item) = 0;
  virtual unsigned GetISOValue(double ms) = 0;
  virtual bool IsStream() = 0;
};

class FixedThreeARawData final : public ThreeARawData {
 public:
  FixedThreeARawData(double timeOffsetMs, std::shared_ptr<RawDataMemBuffer> buffer);
  // Null without a buffer of 48-byte items.
  static std::shared_ptr<FixedThreeARawData> Make(double timeOffsetMs,
                                                  std::shared_ptr<RawDataMemBuffer> buffer);

  bool GetItem(double ms, RawThreeAItem& item) override;
  // Interpolated between the records around the time; 0 without records.
  unsigned GetISOValue(double ms) override;
  bool IsStream() override { return buffer_->IsStream(); }

 private:
  size_t IndexAt(double target);

  std::shared_ptr<RawDataMemBuffer> buffer_;
  double timeOffset_;
};

}  // namespace zelrender
