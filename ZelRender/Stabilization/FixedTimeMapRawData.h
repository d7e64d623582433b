// The time map of re-timed footage: source times mapped back to origin times.
#pragma once

#include <memory>

#include "Source/RawDataBuffer.h"
#include "Stabilization/RawDataItems.h"
#include "kerfabase/buffer_ref.h"

namespace zelrender {

class TimeMapRawData {
 public:
  virtual ~TimeMapRawData() = default;
  virtual const uint8_t* Data() const = 0;  // first byte of the whole frame
  virtual double MapToOriginSrcTimeMs(double ms) = 0;
  virtual void ParseHeader() = 0;
};

class FixedTimeMapRawData final : public TimeMapRawData {
 public:
  // The frame must hold a valid header and at least one map item (fatal checks; see Make).
  explicit FixedTimeMapRawData(kerfa::ReadOnlyBufferRef&& frame);
  // Null for a frame whose header sizes disagree, that is shorter than its items, or that has
  // no map item.
  static std::shared_ptr<FixedTimeMapRawData> Make(kerfa::ReadOnlyBufferRef frame);

  const uint8_t* Data() const override { return frame_.Data(); }
  double MapToOriginSrcTimeMs(double ms) override;
  void ParseHeader() override;

 private:
  RawTimeMapHeader header_{};
  std::shared_ptr<RawDataMemBuffer> timeMapBuffer_;
  kerfa::ReadOnlyBufferRef frame_;
};

}  // namespace zelrender
