/*
 * Converts between video time and capture time by treating the frame number as an index into the
 * timelapse records. The scale between raw timestamps and ms starts at 1, so the creator must set
 * it before querying records in other units. Searching back from capture time needs ascending
 * timestamps. The two conversions share a mutex, and both return their input when there are no
 * records.
 */
#include "Stabilization/FixedTimelapseRawData.h"

#include <algorithm>
#include <cmath>

#include "logging/llog.h"

namespace zelrender {

FixedTimelapseRawData::FixedTimelapseRawData(double frameRate,
                                             std::shared_ptr<RawDataMemBuffer> buffer)
    : TimelapseRawData(frameRate), buffer_(std::move(buffer)) {
  LCHECK(buffer_ != nullptr);
  LCHECK_EQ(buffer_->ItemSize(), sizeof(RawTimelapseItem));
}

std::shared_ptr<FixedTimelapseRawData> FixedTimelapseRawData::Make(
    double frameRate, std::shared_ptr<RawDataMemBuffer> buffer) {
  if (!buffer || buffer->ItemSize() != sizeof(RawTimelapseItem) || buffer->Count() == 0) {
    LLOG(E) << "timelapse data without a whole item";
    return nullptr;
  }
  return std::make_shared<FixedTimelapseRawData>(frameRate, std::move(buffer));
}

bool FixedTimelapseRawData::Timestamp(size_t index, double* ts) const {
  RawTimelapseItem item{};
  if (!buffer_->Read(&item, index)) return false;
  *ts = static_cast<double>(item.timestamp);
  return true;
}

double FixedTimelapseRawData::SystemTimestampFromVideoPts(double videoMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t size = Size();
  if (size == 0) return videoMs;
  const double rate = FrameRate();
  double k = 0.0;
  // These two rates use the NTSC frame length of 1001/30 ms. The added 0.1 lets a slightly early
  // time reach its frame: 33 ms is 0.989 frames, which floor alone would turn into 0.
  if (rate == 1.0 || rate == 30.0) {
    if (rate == 1.0) LLOG(I) << "fix frame rate to 30.0";
    k = std::floor(videoMs / 33.36666666666667 + 0.1);
  } else {
    k = std::round(videoMs / 1000.0 * rate);
  }
  if (!FitsInt32(k)) return videoMs;  // NaN, infinite or beyond any frame
  // Negative frames are raised to 0 before the conversion to size_t, where they would wrap to huge
  // indices; frames past the end use the last record.
  const size_t i = std::min(static_cast<size_t>(std::max(0, static_cast<int32_t>(k))), size - 1);
  double ts = 0.0;
  return Timestamp(i, &ts) ? ts / timestampScale_ : videoMs;
}

double FixedTimelapseRawData::SystemTimestampToVideoPts(double systemMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t count = buffer_->Count();
  if (count == 0) return systemMs;
  const double target = systemMs * timestampScale_;
  size_t elementIdx = LowerBound<RawTimelapseItem>(
      *buffer_, target, [](const RawTimelapseItem& it) { return static_cast<double>(it.timestamp); });
  if (elementIdx == count) elementIdx = count - 1;
  LCHECK(elementIdx < buffer_->Count());
  size_t frame = 0;
  if (elementIdx > 0) {
    double a = 0.0;
    double b = 0.0;
    if (!Timestamp(elementIdx - 1, &a) || !Timestamp(elementIdx, &b)) return systemMs;
    // The nearer neighbour wins and a tie goes to the later: between 1000 and 2000, a target of
    // 1400 takes the earlier record and 1500 the later.
    frame = (b - target) > (target - a) ? elementIdx - 1 : elementIdx;
  }
  // A nominal 30 uses the same NTSC rate as the forward conversion, so frame 30 lands at 1001 ms,
  // not 1000.
  const double r = FrameRate() == 30.0 ? 29.97002997002997 : FrameRate();
  return static_cast<double>(frame) * 1000.0 / r;
}

std::vector<double> FixedTimelapseRawData::TimeList() const {
  std::vector<double> list(Size(), 0.0);
  for (size_t i = 0; i < list.size(); ++i) {
    double ts = 0.0;
    // A failed read leaves 0 in its slot, so list positions still match record indices.
    if (Timestamp(i, &ts)) list[i] = ts / timestampScale_;
  }
  return list;
}

// The gap between the two middle records stands for the whole recording: with ten records, it is
// that between indices 4 and 5. At scale 1000, a gap of 500000 gives 0.5 seconds. Without a
// readable pair the answer is 1 second.
double FixedTimelapseRawData::Interval() const {
  const size_t size = Size();
  if (size < 2) return 1.0;
  const size_t m = size / 2;
  double a = 0.0;
  double b = 0.0;
  if (!Timestamp(m - 1, &a) || !Timestamp(m, &b)) return 1.0;
  return (b - a) / (timestampScale_ * 1000.0);
}

}  // namespace zelrender
